#include "engine/NestedBuiltins.h"

#include <cstdio>
#include <string>

#include "engine/Expression.h"
#include "engine/Keyword.h"
#include "engine/TagTelBasic.h"
#include "log/Log.h"

int32_t TagEval::Execute() {
  TagTelBasic *p = prog;
  int &counter = p->TempCounter();
  const int savedCounter = counter;
  const std::string expr = text->ToText(false);
  std::vector<TagCalcStep> steps;
  std::string err, warn;
  CompileExpression(expr, p, "_tempVal", nullptr, steps, err, warn);
  if (err.empty()) {
    for (const TagCalcStep &s : steps) s.Run();
    p->RetVal().CopyFrom(p->TempVal());
  } else {
    std::string msg = "Eval(" + expr + ") :" + err + "," + warn;
    WriteLog(msg.c_str());
    p->RetVal().SetNull();
  }
  // The next evaluation reuses the same temporaries instead of making new ones.
  counter = savedCounter;
  const TagVar &r = p->RetVal();
  return r.Type() == VT_INT ? r.IntSlot() : 0;
}

int32_t TagRunLine::Execute() {
  const std::string line = text->ToText(false);
  std::unique_ptr<TagOper> op = main->CompileTransient(line, srcLine);
  if (!op) return kNotCompiled;
  for (auto &p : op->pre) p->Execute();
  return op->Execute();
}

namespace {
// Nested programs running on this thread (a line's run thread). A script that runs itself would
// otherwise recurse until the thread's stack is gone.
thread_local int t_nestDepth = 0;
}  // namespace

int32_t TagRunZss::Execute() {
  TagTelBasic *root = prog->Root();
  const std::string file = path->ToText(false);
  char msg[1200];
  if (t_nestDepth >= kMaxNestDepth) {
    std::snprintf(msg, sizeof msg, "RunZss('%s') err: nested too deep (%d) [LINE=%d]", file.c_str(),
                  t_nestDepth, srcLine);
    WriteLogAlways(msg);
    return kNotCompiled;
  }
  ++t_nestDepth;
  auto nested =
      std::make_unique<TagTelBasic>(file, root->LineNo(), prog->Main()->Call(), true, root);
  int32_t result = kNotCompiled;
  if (nested->InitRet() != 0) {
    std::snprintf(msg, sizeof msg, "RunZss('%s') err: [LINE=%d]", file.c_str(), srcLine);
    WriteLogAlways(msg);
  } else {
    // Per-line settings (voice settings and the like) belong to the caller: a nested script
    // may change them while it runs, never for the caller.
    auto saved = root->SnapshotLineExts();
    result = nested->RunLoop();
    root->RestoreLineExts(saved);
  }
  nested.reset();
  --t_nestDepth;
  return result;
}

int32_t TagSetRunZssEnvt::Execute() {
  int32_t v = flag->ToInt();
  root->SetEnvtFlag(v != 0);
  return v;
}

void AddNestedBuiltinRows(std::vector<TagBuiltinFactory> &rows) {
  rows[KW_EVAL] = [](TagBuiltinContext &c) -> std::unique_ptr<TagOper> {
    auto op = std::make_unique<TagEval>();
    op->text = c.args[0];
    return op;
  };
  rows[KW_RUN_LINE] = [](TagBuiltinContext &c) -> std::unique_ptr<TagOper> {
    auto op = std::make_unique<TagRunLine>();
    op->text = c.args[0];
    op->main = c.prog->Main();
    // Text compiled at run time may call any script function: keep them all.
    op->main->SetKeepRefs(false);
    c.root->SetKeepRefs(false);
    return op;
  };
  rows[KW_RUN_ZSS] = [](TagBuiltinContext &c) -> std::unique_ptr<TagOper> {
    auto op = std::make_unique<TagRunZss>();
    op->path = c.args[0];
    return op;
  };
  rows[KW_SET_RUN_ZSS_ENVT] = [](TagBuiltinContext &c) -> std::unique_ptr<TagOper> {
    auto op = std::make_unique<TagSetRunZssEnvt>();
    op->flag = c.args[0];
    op->root = c.root;
    return op;
  };
}
