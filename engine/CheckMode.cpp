#include "engine/CheckMode.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/Compiler.h"
#include "engine/EngineHooks.h"
#include "engine/TagTelBasic.h"

namespace {

// A call object for compiling without a line.
class CheckCall : public TagCallIface {
public:
    int32_t GetCallState() const override { return state_.load(); }
    void SetCallState(int32_t s) override { state_.store(s); }
    bool GetAbort() const override { return abort_.load(); }
    void SetAbort(bool on) override { abort_.store(on); }
    int32_t GetLineType() const override { return 0; }
    int32_t GetInitRet() const override { return 0; }
    void LineLog(const char *, bool) override {}

private:
    std::atomic<int32_t> state_{-1};
    std::atomic<bool> abort_{false};
};

}  // namespace

int RunCheckMode(int argc, char **argv) {
    std::vector<std::string> files;
    int first = 1;
    for (int i = 0; i < argc; ++i)
        if (argv[i] && std::strcmp(argv[i], "--check") == 0) first = i + 1;
    for (int i = first; i < argc; ++i)
        if (argv[i] && std::strncmp(argv[i], "--", 2) != 0) files.emplace_back(argv[i]);
    int status = 0;
    for (const std::string &f : files) {
        std::string echo;
        CheckCall call;
        SetDiagnosticEcho(&echo);
        TagTelBasic prog(f, 0, &call, false);
        SetDiagnosticEcho(nullptr);
        std::fwrite(echo.data(), 1, echo.size(), stdout);
        if (prog.ErrorCount() > 0) status = 1;
    }
    std::fflush(stdout);
    return status;
}
