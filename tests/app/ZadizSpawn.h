#pragma once
// Starting the real zadiz binary from a test and waiting for it.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace zadiz_test {

inline const std::string kZadiz = std::string(ZADIZ_BINARY_DIR) + "/app/zadiz";

// Starts zadiz with args; stdout and stderr go to files named after tag in the run folder.
inline pid_t Spawn(const std::vector<std::string> &args, const std::string &tag) {
  pid_t pid = fork();
  if (pid == 0) {
    int out = open((tag + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open((tag + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char *> argv{const_cast<char *>(kZadiz.c_str())};
    for (auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(kZadiz.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

// Exit status, -1 when it has not ended within timeoutMs (it is then killed), -2 on a signal.
inline int WaitExit(pid_t pid, int timeoutMs = 10000) {
  uint32_t start = GetTickCount32();
  while (true) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    if (int(GetTickCount32() - start) > timeoutMs) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    SleepMs(10);
  }
}

inline int RunZadiz(const std::vector<std::string> &args, const std::string &tag) {
  return WaitExit(Spawn(args, tag));
}

inline bool WaitFor(const std::function<bool()> &cond, int timeoutMs = 10000) {
  uint32_t start = GetTickCount32();
  while (!cond()) {
    if (int(GetTickCount32() - start) > timeoutMs) return false;
    SleepMs(10);
  }
  return true;
}

}  // namespace zadiz_test
