/*
 * Sends the driver's formatted log lines to the main log and also passes each one to an optional
 * observer. Start-up messages go to a replaceable handler. Both hooks live in this file's globals
 * under g_lock.
 */
#include "xms/XmsLogOut.h"

#include "log/Log.h"
#include "log/Logf.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {
std::mutex g_lock;
XmsLogObserver g_observer;
XmsMessageHandler g_messages;

// Formats once, so the main log and the observer see the same text. The observer runs while g_lock
// is held, so it must not call SetXmsLogObserver or SetXmsMessageHandler.
void Emit(bool always, const char *fmt, va_list ap) {
  const std::string text = LogfText(fmt, ap);
  (always ? WriteLogAlways : WriteLog)(text.c_str());
  std::lock_guard<std::mutex> g(g_lock);
  if (g_observer) g_observer(text.c_str());
}
}  // namespace

void XmsWriteLog(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  Emit(false, fmt, ap);
  va_end(ap);
}

void XmsWriteLogAlways(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  Emit(true, fmt, ap);
  va_end(ap);
}

void XmsShowMessage(const char *text, const char *caption) {
  // The handler is copied under the lock and called outside it, so it may log or replace itself.
  XmsMessageHandler h;
  {
    std::lock_guard<std::mutex> g(g_lock);
    h = g_messages;
  }
  if (h) {
    h(text, caption);
    return;
  }
  // The fallback also reaches the observer through XmsWriteLogAlways.
  std::fprintf(stderr, "%s: %s\n", caption, text);
  XmsWriteLogAlways("%s", text);
}

void SetXmsLogObserver(XmsLogObserver observer) {
  std::lock_guard<std::mutex> g(g_lock);
  g_observer = std::move(observer);
}

void SetXmsMessageHandler(XmsMessageHandler handler) {
  std::lock_guard<std::mutex> g(g_lock);
  g_messages = std::move(handler);
}
