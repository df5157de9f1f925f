#pragma once
// Starting the real programs from a test: the platform (zadiz) and the board simulator
// (zadiz-boardsim), each stopped by whoever started it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "tests/support/TempRunFolder.h"
#include "tests/support/WaitUntil.h"

namespace zadiz_test {

inline const std::string kZadiz = std::string(ZADIZ_BINARY_DIR) + "/app/zadiz";
inline const std::string kBoardSim = std::string(ZADIZ_BINARY_DIR) + "/boardsim/zadiz-boardsim";

// Starts zadiz with args; its stdout and stderr go to the files tag + ".out" and tag + ".err"
// (relative to the current directory unless tag is a full path).
inline pid_t Spawn(const std::vector<std::string> &args, const std::string &tag) {
  pid_t pid = fork();
  if (pid == 0) {
    int out = open((tag + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open((tag + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    // Without LANGUAGE_TYPE the platform speaks the locale's language: a test chooses it in
    // ZaDizRun.cfg, whatever locale runs the tests.
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    setenv("LANG", "C.UTF-8", 1);
    std::vector<char *> argv{const_cast<char *>(kZadiz.c_str())};
    for (auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(kZadiz.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

// Exit status, -1 when it has not ended within limit (it is then killed), -2 on a signal.
inline int WaitExit(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  int status = 0;
  if (!WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

// The platform's start-up lines, in either language of LANGUAGE_TYPE: the main log line comes
// when the control socket serves, the started line once every line is set up.
inline bool ShowsMainLog(const std::string &out) {
  return out.find("Main log:") != std::string::npos || out.find("主日志:") != std::string::npos;
}
inline bool ShowsStarted(const std::string &out) {
  return out.find("Started ") != std::string::npos || out.find("启动于 ") != std::string::npos;
}

inline int RunZadiz(const std::vector<std::string> &args, const std::string &tag) {
  return WaitExit(Spawn(args, tag));
}

// The real zadiz-boardsim in a temporary folder on a free loopback port; stopped (SIGTERM) and
// its folder removed at the end.
class BoardSimProcess {
public:
  // config: text of the simulator configuration file ("" = built-in default).
  // captureStderr: the simulator's log goes to a file that StderrText() reads.
  explicit BoardSimProcess(const std::string &config = "", const char *speed = "1",
                           bool captureStderr = false)
      : dir_(TempRunFolder::kStay, "zadiz-boardsim"),
        ctl_(dir_.File("sim.ctl")),
        speed_(speed),
        captureStderr_(captureStderr),
        hasConfig_(!config.empty()) {
    if (hasConfig_) dir_.Write("sim.cfg", config);
    Launch("0");
  }
  ~BoardSimProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int st;
      waitpid(pid_, &st, 0);
    }
  }
  // Ends the simulator the hard way, as a crash would: no goodbye to its clients.
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int st;
    waitpid(pid_, &st, 0);
    pid_ = -1;
  }
  // Waits for the simulator to end by itself (after "quit"); true once it has, and its port is
  // then free.
  bool WaitEnded(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    if (pid_ <= 0) return true;
    int st;
    if (!WaitUntil([&] { return waitpid(pid_, &st, WNOHANG) == pid_; }, limit)) return false;
    pid_ = -1;
    return true;
  }
  // Starts it again on the port it had; true once it listens there.
  bool Restart() {
    int port = port_;
    Launch(std::to_string(port));
    return port_ == port;
  }
  BoardSimProcess(const BoardSimProcess &) = delete;
  BoardSimProcess &operator=(const BoardSimProcess &) = delete;

  int Port() const { return port_; }
  pid_t Pid() const { return pid_; }
  std::string StderrText() const { return dir_.Read("stderr.txt"); }
  const std::string &Dir() const { return dir_.Path(); }
  const std::string &CtlPath() const { return ctl_; }
  // Runs "zadiz-boardsim ctl VERB..." and returns its output.
  std::string Ctl(const std::string &args) const {
    std::string cmd = kBoardSim + " ctl --ctl '" + ctl_ + "' " + args;
    std::string out;
    if (FILE *f = popen(cmd.c_str(), "r")) {
      char buf[4096];
      size_t k;
      while ((k = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, k);
      pclose(f);
    }
    return out;
  }

private:
  void Launch(const std::string &port) {
    port_ = 0;
    std::string cfgPath = dir_.File("sim.cfg");
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      if (captureStderr_) {
        int err = open(dir_.File("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (err >= 0) dup2(err, 2);
      }
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      if (!hasConfig_)
        execl(kBoardSim.c_str(), kBoardSim.c_str(), "--port", port.c_str(), "--ctl", ctl_.c_str(),
              "--speed", speed_.c_str(), (char *)nullptr);
      else
        execl(kBoardSim.c_str(), kBoardSim.c_str(), "--port", port.c_str(), "--ctl", ctl_.c_str(),
              "--speed", speed_.c_str(), "--config", cfgPath.c_str(), (char *)nullptr);
      _exit(127);
    }
    close(out[1]);
    // The first line, printed once it listens, is the start latch:
    // "zadiz-boardsim listening on 127.0.0.1:PORT control PATH"
    std::string line;
    char c;
    pollfd p{out[0], POLLIN, 0};
    while (poll(&p, 1, 10000) == 1 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    size_t colon = line.find(':');
    if (colon != std::string::npos) port_ = std::atoi(line.c_str() + colon + 1);
  }

  TempRunFolder dir_;
  std::string ctl_;
  std::string speed_;
  bool captureStderr_;
  bool hasConfig_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace zadiz_test
