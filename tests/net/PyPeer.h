#pragma once
// An independent peer written in Python, started for one test and killed afterwards. The
// program prints one line (usually the port it listens on) once it is ready.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

class PyPeer {
public:
  explicit PyPeer(const std::string &program, const std::string &arg = "") {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      execlp("python3", "python3", "-u", "-c", program.c_str(), arg.c_str(), nullptr);
      _exit(127);
    }
    close(out[1]);
    out_ = fdopen(out[0], "r");
    char line[256] = "";
    if (out_ && std::fgets(line, sizeof line, out_)) first_ = line;
    while (!first_.empty() && (first_.back() == '\n' || first_.back() == '\r')) first_.pop_back();
  }
  ~PyPeer() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_) std::fclose(out_);
  }
  // The first line the peer printed ("" when it failed to start).
  const std::string &Ready() const { return first_; }
  // The next line the peer prints (blocks until it does or ends).
  std::string NextLine() {
    char line[4096] = "";
    if (!out_ || !std::fgets(line, sizeof line, out_)) return {};
    std::string s = line;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }

private:
  pid_t pid_ = -1;
  FILE *out_ = nullptr;
  std::string first_;
};
