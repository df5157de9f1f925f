#pragma once
// Where the board driver's main-log lines and start-up messages go. Lines go to the main log
// (log/Log.h); an observer may watch them too (the tests do).
#include <functional>

void XmsWriteLog(const char *fmt, ...) __attribute__((format(printf, 1, 2)));  // WriteLog
void XmsWriteLogAlways(const char *fmt, ...)
    __attribute__((format(printf, 1, 2)));  // WriteLogAlways

// A start-up message for the operator (text, caption). Default: stderr and the main log; the
// window replaces it with a message box.
void XmsShowMessage(const char *text, const char *caption);

using XmsLogObserver = std::function<void(const char *line)>;
void SetXmsLogObserver(XmsLogObserver observer);
using XmsMessageHandler = std::function<void(const char *text, const char *caption)>;
void SetXmsMessageHandler(XmsMessageHandler handler);
