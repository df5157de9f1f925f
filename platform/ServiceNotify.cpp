/*
 * Sends systemd readiness, status, stopping and watchdog messages through sd_notify, and sends
 * nothing without NOTIFY_SOCKET. Ready records its text so that a later equal Status is skipped,
 * and it pings the watchdog; after that the main loop calls Watchdog, which sends only once
 * interval_ has passed since lastPing_.
 */
#include "platform/ServiceNotify.h"

#include <systemd/sd-daemon.h>

#include <cstdlib>

ServiceNotify::ServiceNotify() {
  const char *socket = std::getenv("NOTIFY_SOCKET");
  enabled_ = socket && *socket;
  uint64_t usec = 0;
  // With a 30 s watchdog timeout usec is 30000000, so a ping is due every 15 s; interval_ stays 0
  // without a watchdog or with notifying off, and that turns Watchdog into a no-op.
  if (enabled_ && sd_watchdog_enabled(0, &usec) > 0 && usec > 0)
    interval_ = std::chrono::microseconds(usec / 2);
}

void ServiceNotify::Ready(const std::string &status) {
  if (!enabled_) return;
  lastStatus_ = status;
  sd_notify(0, ("READY=1\nSTATUS=" + status).c_str());
  Watchdog();
}

void ServiceNotify::Status(const std::string &status) {
  if (!enabled_ || status == lastStatus_) return;
  lastStatus_ = status;
  sd_notify(0, ("STATUS=" + status).c_str());
}

void ServiceNotify::Stopping() {
  if (enabled_) sd_notify(0, "STOPPING=1\nSTATUS=stopping");
}

void ServiceNotify::Watchdog() {
  if (interval_.count() == 0) return;
  auto now = std::chrono::steady_clock::now();
  if (now - lastPing_ < interval_) return;
  lastPing_ = now;
  sd_notify(0, "WATCHDOG=1");
}

std::chrono::steady_clock::time_point ServiceNotify::NextWatchdog() const {
  if (interval_.count() == 0) return std::chrono::steady_clock::time_point::max();
  return lastPing_ + interval_;
}
