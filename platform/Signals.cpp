/*
 * Turns SIGTERM, SIGINT and SIGHUP into bytes on a non-blocking pipe and dispatches them on a
 * watcher thread, so the callbacks run outside signal context. Start claims the process-wide flag,
 * makes the pipe, installs the handlers and starts Watch; Stop puts the default handlers back,
 * sends a zero byte that ends Watch, joins and closes the pipe.
 */
#include "platform/Signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

namespace {

int g_pipe[2] = {-1, -1};
std::atomic<bool> g_watcherActive{false};  // the pipe and the handlers are process-wide
constexpr int kWatched[] = {SIGTERM, SIGINT, SIGHUP};
constexpr unsigned char kStopByte = 0;

void OnSignal(int sig) {
  // The handler can interrupt code that is about to read errno, so a failed write here must leave
  // errno as it was.
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(sig);
  ssize_t n = write(g_pipe[1], &b, 1);  // a full pipe drops the byte: a signal is already pending
  (void)n;
  errno = saved;
}

}  // namespace

int SignalWatcher::Start(std::function<void()> onQuit, std::function<void()> onReload) {
  if (running_) return 0;
  // The exchange makes the claim atomic: a second watcher sees true and gets -1 without touching
  // the pipe.
  if (g_watcherActive.exchange(true)) return -1;
  if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    g_watcherActive = false;
    return -1;
  }
  onQuit_ = std::move(onQuit);
  onReload_ = std::move(onReload);
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : kWatched) sigaction(sig, &sa, nullptr);
  // Threads started before us may have blocked these; the handler runs on any thread that has not.
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kWatched) sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  running_ = true;
  if (!thread_.Start([this] { Watch(); })) {
    // running_ is already true, so Stop restores the handlers and closes the pipe; it skips the
    // join because the thread never started.
    Stop();
    return -1;
  }
  return 0;
}

void SignalWatcher::Stop() {
  if (!running_) return;
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  // The default handlers go back before the pipe is closed, so no handler writes to a closed
  // descriptor.
  for (int sig : kWatched) sigaction(sig, &sa, nullptr);
  if (thread_.Joinable()) {
    unsigned char b = kStopByte;
    while (write(g_pipe[1], &b, 1) < 0 && errno == EINTR) {}
    thread_.Join();
  }
  close(g_pipe[0]);
  close(g_pipe[1]);
  g_pipe[0] = g_pipe[1] = -1;
  running_ = false;
  g_watcherActive = false;
}

void SignalWatcher::Watch() {
  while (true) {
    pollfd p{g_pipe[0], POLLIN, 0};
    if (poll(&p, 1, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    unsigned char buf[64];
    ssize_t n = read(g_pipe[0], buf, sizeof buf);
    if (n < 0) continue;
    for (ssize_t i = 0; i < n; ++i) {
      // Signal numbers are never 0, so the stop byte cannot be taken for a signal; bytes after it
      // in the same read are dropped.
      if (buf[i] == kStopByte) return;
      if (buf[i] == SIGHUP) {
        if (onReload_) onReload_();
      } else if (onQuit_) {
        onQuit_();
      }
    }
  }
}
