// CPU-bound scripts run by the ZaDiz interpreter and, side by side, the same programs by Lua 5.4.
// Usage: zadiz-engine-bench [SCRIPT_DIR] [LUA]   (defaults: the scripts beside this source, lua5.4)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/CallIface.h"
#include "engine/ScriptSource.h"
#include "engine/TagTelBasic.h"

namespace {

class BenchCall : public TagCallIface {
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

double Seconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char **argv) {
    std::string dir = argc > 1 ? argv[1] : ZADIZ_BENCH_SCRIPTS;
    std::string lua = argc > 2 ? argv[2] : "lua5.4";
    const char *names[] = {"arith", "strings", "dict", "calls", "branches"};
    std::printf("%-10s %12s %12s %8s\n", "program", "zadiz ms", "lua5.4 ms", "ratio");
    double worst = 0;
    for (const char *n : names) {
        BenchCall call;
        std::string zss = dir + "/" + n + ".zss";
        TagTelBasic prog(zss, 0, &call, true);
        if (prog.InitRet() != 0) {
            std::printf("%-10s does not compile (see errmsg0.txt)\n", n);
            return 1;
        }
        // Best of five runs each: the machine may be shared.
        double zs = 1e9, ls = 1e9;
        int32_t r = 0;
        int rc = 0;
        std::string cmd = lua + " " + dir + "/" + n + ".lua";
        for (int k = 0; k < 5; ++k) {
            auto t0 = std::chrono::steady_clock::now();
            r = prog.RunLoop();
            zs = std::min(zs, Seconds(t0));
            t0 = std::chrono::steady_clock::now();
            rc = std::system(cmd.c_str());
            ls = std::min(ls, Seconds(t0));
        }
        if (rc != 0) {
            std::printf("%-10s %12.1f %12s %8s  (result %d; %s failed)\n", n, zs * 1000, "-", "-", r, lua.c_str());
            continue;
        }
        double ratio = zs / ls;
        if (ratio > worst) worst = ratio;
        std::printf("%-10s %12.1f %12.1f %8.2f\n", n, zs * 1000, ls * 1000, ratio);
    }
    std::printf("worst ratio (zadiz / lua5.4): %.2f\n", worst);
    return 0;
}
