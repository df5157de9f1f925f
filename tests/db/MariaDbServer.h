#pragma once
// A real MariaDB server for the tests: a fresh data folder made with mariadb-install-db, the
// server on a free loopback port and a unix socket in that folder, run as the current user, and
// stopped (and the folder removed) at the end.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/FreePort.h"
#include "tests/support/TempRunFolder.h"
#include "tests/support/WaitUntil.h"

namespace zadiz_test {

class MariaDbServer {
public:
  // Users the tests log in as (passwords are test data, never real secrets).
  static constexpr const char *kUser = "zadiz";
  static constexpr const char *kPassword = "pw-Secr3t";
  static constexpr const char *kProbeUser = "probe";

  MariaDbServer() : dir_(TempRunFolder::kStay, "zadiz-mariadb") {
    port_ = FreePort();
    // A temporary folder of its own: servers of tests running side by side would otherwise share
    // /tmp, where one removes the temporary tables another is still using.
    std::error_code ec;
    std::filesystem::create_directories(dir_.File("tmp"), ec);
    const std::vector<std::string> tuning = {
        "--skip-name-resolve",           "--innodb-log-file-size=4M",
        "--innodb-buffer-pool-size=16M", "--innodb-flush-log-at-trx-commit=0",
        "--innodb-doublewrite=0",        "--tmpdir=" + dir_.File("tmp")};
    std::vector<std::string> install = {"mariadb-install-db",
                                        "--no-defaults",
                                        "--datadir=" + dir_.File("data"),
                                        "--user=" + UserName(),
                                        "--auth-root-authentication-method=normal",
                                        "--skip-test-db"};
    install.insert(install.end(), tuning.begin(), tuning.end());
    if (Run(install, dir_.File("install.log")) != 0) return;
    server_ = {"mariadbd",
               "--no-defaults",
               "--datadir=" + dir_.File("data"),
               "--socket=" + Socket(),
               "--port=" + std::to_string(port_),
               "--bind-address=127.0.0.1",
               "--user=" + UserName(),
               "--pid-file=" + dir_.File("server.pid"),
               "--log-error=" + dir_.File("server.err")};
    server_.insert(server_.end(), tuning.begin(), tuning.end());
    pid_ = Start(server_, dir_.File("server.out"));
    ready_ = WaitUntil([&] { return Sql("select 1") == 0; }, std::chrono::seconds(60)) &&
             Sql(std::string("create user '") + kUser + "'@'%' identified by '" + kPassword +
                 "'; grant all on *.* to '" + kUser + "'@'%'; create user '" + kProbeUser +
                 "'@'%' identified by 'probe'; grant all on *.* to '" + kProbeUser + "'@'%';") == 0;
  }
  ~MariaDbServer() { Stop(); }
  // Stops the server (as a restart would begin); Restart brings it back on the same port.
  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      if (!WaitUntil([&] { return waitpid(pid_, nullptr, WNOHANG) == pid_; },
                     std::chrono::seconds(30))) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
    pid_ = -1;
  }
  bool Restart() {
    Stop();
    pid_ = Start(server_, dir_.File("server.out"));
    ready_ = WaitUntil([&] { return Sql("select 1") == 0; }, std::chrono::seconds(60));
    return ready_;
  }
  MariaDbServer(const MariaDbServer &) = delete;
  MariaDbServer &operator=(const MariaDbServer &) = delete;

  bool Ready() const { return ready_; }
  int Port() const { return port_; }
  std::string Socket() const { return dir_.File("sock"); }
  std::string Log() const { return dir_.Read("server.err") + dir_.Read("install.log"); }
  // Runs statements as root through the socket; the client's exit status. Output goes to
  // the folder's file "sql.out".
  int Sql(const std::string &statements) const {
    return Run({"mariadb", "--no-defaults", "-S", Socket(), "-uroot", "-N", "-e", statements},
               dir_.File("sql.out"));
  }
  std::string SqlOutput() const { return dir_.Read("sql.out"); }

private:
  static std::string UserName() {
    const char *u = getenv("USER");
    if (u && *u) return u;
    return geteuid() == 0 ? "root" : std::to_string(geteuid());
  }
  static pid_t Start(const std::vector<std::string> &args, const std::string &out) {
    pid_t pid = fork();
    if (pid == 0) {
      FILE *f = freopen(out.c_str(), "w", stdout);
      (void)f;
      dup2(1, 2);
      std::vector<char *> argv;
      for (auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    return pid;
  }
  static int Run(const std::vector<std::string> &args, const std::string &out) {
    pid_t pid = Start(args, out);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  TempRunFolder dir_;
  std::vector<std::string> server_;
  int port_ = 0;
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace zadiz_test
