// Random script text through the whole compiler (source reading, comments, keywords, statement
// forms, expressions, block structure, the end checks and the function removal) in check mode.
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/CallIface.h"
#include "engine/Compiler.h"
#include "engine/ScriptSource.h"
#include "engine/TagTelBasic.h"

namespace {

class FuzzCall : public TagCallIface {
public:
  int32_t GetCallState() const override { return -1; }
  void SetCallState(int32_t) override {}
  bool GetAbort() const override { return false; }
  void SetAbort(bool) override {}
  int32_t GetLineType() const override { return 0; }
  int32_t GetInitRet() const override { return 0; }
  void LineLog(const char *, bool) override {}
};

const std::string &ScriptPath() {
  static const std::string p = "/tmp/zadiz-fuzz-" + std::to_string(getpid()) + ".zss";
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string &path = ScriptPath();
  if (FILE *f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  EmptyCache();
  std::string echo;
  FuzzCall call;
  SetDiagnosticEcho(&echo);
  {
    TagTelBasic prog(path, 0, &call, false);
    (void)prog.MainListing();
    (void)prog.FunctionListing();
  }
  SetDiagnosticEcho(nullptr);
  return 0;
}
