#pragma once
// Starts the real zadiz-boardsim in a temporary folder on a free loopback port, and stops it.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

class BoardSimProcess {
public:
  // config: text of the simulator configuration file ("" = built-in default).
  // captureStderr: the simulator's log goes to a file that StderrText() reads.
  explicit BoardSimProcess(const std::string &config = "", const char *speed = "1",
                           bool captureStderr = false) {
    char tmpl[] = "/tmp/zadiz-boardsim-XXXXXX";
    dir_ = mkdtemp(tmpl);
    ctl_ = dir_ + "/sim.ctl";
    std::string cfgPath = dir_ + "/sim.cfg";
    if (!config.empty()) std::ofstream(cfgPath) << config;
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      if (captureStderr) {
        int err = open((dir_ + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err >= 0) dup2(err, 2);
      }
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      std::string bin = std::string(ZADIZ_BINARY_DIR) + "/boardsim/zadiz-boardsim";
      if (config.empty())
        execl(bin.c_str(), bin.c_str(), "--port", "0", "--ctl", ctl_.c_str(), "--speed", speed,
              (char *)nullptr);
      else
        execl(bin.c_str(), bin.c_str(), "--port", "0", "--ctl", ctl_.c_str(), "--speed", speed,
              "--config", cfgPath.c_str(), (char *)nullptr);
      _exit(127);
    }
    close(out[1]);
    // First line: "zadiz-boardsim listening on 127.0.0.1:PORT control PATH"
    std::string line;
    char c;
    pollfd p{out[0], POLLIN, 0};
    while (poll(&p, 1, 10000) == 1 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    size_t colon = line.find(':');
    if (colon != std::string::npos) port_ = std::atoi(line.c_str() + colon + 1);
  }
  ~BoardSimProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int st;
      waitpid(pid_, &st, 0);
    }
    std::string cmd = "rm -rf '" + dir_ + "'";
    [[maybe_unused]] int r = std::system(cmd.c_str());
  }
  int Port() const { return port_; }
  pid_t Pid() const { return pid_; }
  std::string StderrText() const {
    std::ifstream in(dir_ + "/stderr.txt");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string &Dir() const { return dir_; }
  const std::string &CtlPath() const { return ctl_; }
  // Runs "zadiz-boardsim ctl VERB..." and returns its output.
  std::string Ctl(const std::string &args) const {
    std::string cmd =
        std::string(ZADIZ_BINARY_DIR) + "/boardsim/zadiz-boardsim ctl --ctl '" + ctl_ + "' " + args;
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
  std::string dir_, ctl_;
  pid_t pid_ = -1;
  int port_ = 0;
};
