#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Thread.h"

inline constexpr const char *kControlSocketName = "ZaDiz.ctl";

// One text command per connection, answered with what it did: a first line "OK ..." or
// "ERR <reason>", possibly followed by more lines (status), then the connection closes.
//   show | quit | reload | status | keys N TEXT | hangup N   (TEXT: the rest, may be empty)
struct ControlRequest {
  enum Kind {
    kShow,
    kQuit,
    kReload,
    kKeys,
    kStatus,
    kHangup
  } kind = kShow;
  int line = 0;      // keys and hangup
  std::string text;  // keys only
};
// Returns true and fills out, or false with a reason in error.
bool ParseControlCommand(const std::string &command, ControlRequest &out, std::string &error);

// What the server calls, on its own thread; each returns the answer ("OK what it did" or
// "ERR reason"). A missing handler answers "ERR unsupported". Handlers may wait briefly for the
// application's thread to do the work, but must return well within the client's timeout.
struct ControlHandlers {
  std::function<std::string()> onShow;
  std::function<std::string()> onQuit;
  std::function<std::string()> onReload;
  std::function<std::string()> onStatus;
  std::function<std::string(int line, const std::string &text)> onKeys;
  std::function<std::string(int line)> onHangup;
  // A line for the operator (the main log), such as running out of file descriptors.
  std::function<void(const std::string &text)> onNote;
};

// The control socket server: a Unix-domain stream socket, owner-only, served by one thread that
// reads every connected client at once. Peers running as another user are refused.
class ControlServer {
public:
  ControlServer() = default;
  ~ControlServer() { Stop(); }
  ControlServer(const ControlServer &) = delete;
  ControlServer &operator=(const ControlServer &) = delete;

  // 0: serving; -1: socket error (message in error); -2: another server answers on path.
  // A socket file left by a crashed run (nobody answers) is replaced.
  int Start(const std::string &path, ControlHandlers handlers, std::string *error = nullptr);
  // Stops the thread and removes the socket file. Safe to call twice.
  void Stop();
  bool Running() const { return listenFd_ >= 0; }

private:
  void Serve();
  void StartWorker(int fd, std::string line);
  void HandleCommand(int fd, const std::string &line);
  // The reply line (without its newline) to one parsed command; new commands are added here.
  std::string Dispatch(const ControlRequest &req);

  ControlHandlers handlers_;
  std::string path_;
  int listenFd_ = -1;
  int wakeFd_ = -1;  // eventfd that ends Serve
  StackThread thread_;
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Worker> workers_;  // Serve's thread only
};

// Client side of `zadiz --ctl`: sends command, waits for the whole answer (without its final
// newline). 0: it begins with "OK"; 1: anything else ("ERR ..."); -1: no server on path; -2: no
// answer in time.
int SendControlCommand(const std::string &path, const std::string &command,
                       std::string *reply = nullptr, int timeoutMs = 3000);
