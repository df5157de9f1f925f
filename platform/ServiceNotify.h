#pragma once
// Tells a service manager (systemd with Type=notify) how the platform is doing: ready once its
// lines run, a status line with the line counts, stopping on quit, and a watchdog ping from the
// thread that runs the main loop, so that a stalled main loop gets the service restarted.
// Without NOTIFY_SOCKET in the environment every call does nothing.
#include <chrono>
#include <string>

class ServiceNotify {
public:
  ServiceNotify();
  void Ready(const std::string &status);
  // Sends the text only when it differs from the last one sent.
  void Status(const std::string &status);
  void Stopping();
  // Pings the watchdog when half its interval has passed since the last ping; cheap otherwise.
  void Watchdog();
  // The latest time the next Watchdog call should happen; max() without a watchdog.
  std::chrono::steady_clock::time_point NextWatchdog() const;

private:
  bool enabled_ = false;
  std::chrono::microseconds interval_{0};  // half the watchdog timeout; 0 without a watchdog
  std::chrono::steady_clock::time_point lastPing_{};
  std::string lastStatus_;
};
