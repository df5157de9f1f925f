#pragma once
#include <atomic>
#include <functional>
#include <string>

#include "platform/Thread.h"

inline constexpr const char *kControlSocketName = "ZaDiz.ctl";

// One text command per connection, answered with one line: "OK" or "ERR <reason>".
//   show | quit | reload | keys N TEXT   (TEXT: the rest of the line, may be empty)
struct ControlRequest {
  enum Kind {
    kShow,
    kQuit,
    kReload,
    kKeys
  } kind = kShow;
  int line = 0;      // keys only
  std::string text;  // keys only
};
// Returns true and fills out, or false with a reason in error.
bool ParseControlCommand(const std::string &command, ControlRequest &out, std::string &error);

// What the server calls, on its own thread. A missing handler answers "ERR unsupported".
// Handlers should hand the work to the application's thread and return quickly.
struct ControlHandlers {
  std::function<void()> onShow;
  std::function<void()> onQuit;
  std::function<void()> onReload;
  std::function<void(int line, const std::string &text)> onKeys;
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
  void HandleCommand(int fd, const std::string &line);
  // The reply line (without its newline) to one parsed command; new commands are added here.
  std::string Dispatch(const ControlRequest &req);

  ControlHandlers handlers_;
  std::string path_;
  int listenFd_ = -1;
  int wakeFd_ = -1;  // eventfd that ends Serve
  StackThread thread_;
};

// Client side of `zadiz --ctl`: sends command, waits for the reply line (without its newline).
// 0: "OK"; 1: the server answered "ERR ..."; -1: no server on path; -2: no answer in time.
int SendControlCommand(const std::string &path, const std::string &command,
                       std::string *reply = nullptr, int timeoutMs = 3000);
