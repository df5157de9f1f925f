/*
 * Registers Print( and SetPrintTo(, plus Sleep( when no other builtin already serves it. Each is
 * an operation bound to its argument slots, run against the line's output or wake-up path.
 */
#include "linebuiltins/PrintBuiltins.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "engine/EngineBuiltins.h"
#include "engine/Keyword.h"
#include "engine/TagTelBasic.h"
#include "platform/Platform.h"
#include "runtime/StdOut.h"
#include "runtime/ZsCall.h"

namespace {

class TagPrint : public TagOper {
public:
  TagPrint(TagTelBasic *root, TagVar *value) : root_(root), value_(value) {}
  int32_t Execute() override {
    // The line's output is looked up on the first run and reused after that.
    if (!out_) out_ = &LineStdOut(root_->LineNo());
    // Strings are printed as their bytes; other values go through ToText(true).
    if (value_->Type() == VT_STR) return out_->Print(root_->LineNo(), value_->Bytes());
    return out_->Print(root_->LineNo(), value_->ToText(true));
  }

private:
  TagTelBasic *root_;
  TagVar *value_;
  TStdOut *out_ = nullptr;  // the line's output never moves
};

class TagSetPrintTo : public TagOper {
public:
  TagSetPrintTo(TagTelBasic *root, TagVar *path) : root_(root), path_(path) {}
  int32_t Execute() override { return LineStdOut(root_->LineNo()).SetPrintTo(path_->CStr()); }

private:
  TagTelBasic *root_;
  TagVar *path_;
};

// Sleep(sec): 0 waits until the program is halted. Sleeps on the line's wake-up path until the
// time is up or the program is halted; a connected call is checked once a second (talk time).
class TagPlainSleep : public TagOper {
public:
  TagPlainSleep(TagTelBasic *root, TagVar *sec) : root_(root), sec_(sec) {}
  int32_t Execute() override {
    double sec = sec_->ToFloat();
    // Milliseconds, truncated: 2.5 gives 2500, while 0.0004 gives 0 and so waits like Sleep(0).
    uint32_t limit = sec > 0 ? static_cast<uint32_t>(sec * 1000.0) : 0;
    uint32_t start = GetTickCount32();
    auto *call = dynamic_cast<TagZsCall *>(root_->Call());
    zadiz::LineWaker &waker = root_->Waker();
    for (;;) {
      const uint32_t seen = waker.Epoch();
      if (root_->GetHalt() || prog->GetHalt()) break;
      // Waits in 60 s steps, or 1 s steps while a call is connected, so PollLine runs every
      // second.
      uint32_t step = 60000;
      if (call) {
        call->PollLine();
        if (call->GetCallState() == CS_CONNECTED) step = 1000;
      }
      if (limit) {
        // Unsigned subtraction keeps elapsed correct across a tick-counter wrap.
        const uint32_t elapsed = GetTickCount32() - start;
        if (elapsed > limit) break;
        // e.g. a limit of 2500 and elapsed 2000 give a 501 ms step; the extra millisecond lets the
        // next pass see elapsed past the limit.
        step = std::min(step, limit - elapsed + 1);
      }
      waker.Wait(seen, step);
    }
    return 0;
  }

private:
  TagTelBasic *root_;
  TagVar *sec_;
};

}  // namespace

int RegisterPrintBuiltins() {
  int n = 0;
  n += RegisterBuiltin("Print(", [](TagBuiltinContext &ctx) -> std::unique_ptr<TagOper> {
    return std::make_unique<TagPrint>(ctx.root, ctx.args.at(0));
  });
  n += RegisterBuiltin("SetPrintTo(", [](TagBuiltinContext &ctx) -> std::unique_ptr<TagOper> {
    return std::make_unique<TagSetPrintTo>(ctx.root, ctx.args.at(0));
  });
  int sleepRow = TagKeyword::Instance().IndexOf("Sleep(");
  // Sleep( is bound only if the keyword table knows it and no factory is bound yet, so an existing
  // Sleep keeps precedence.
  if (sleepRow >= 0 && !FindBuiltinFactory(sleepRow)) {
    n += RegisterBuiltin(sleepRow, [](TagBuiltinContext &ctx) -> std::unique_ptr<TagOper> {
      return std::make_unique<TagPlainSleep>(ctx.root, ctx.args.at(0));
    });
  }
  return n;
}
