/*
 * Sends operator error messages to an installed hook or, without one, to stderr and the main log.
 */
#include "log/ShowError.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include "log/Log.h"

namespace {
std::mutex g_hookLock;
ShowErrorHook g_hook;
}  // namespace

void SetShowErrorHook(ShowErrorHook hook) {
  std::lock_guard<std::mutex> guard(g_hookLock);
  g_hook = std::move(hook);
}

void ShowError(const std::string &text, const std::string &caption) {
  ShowErrorHook hook;
  {
    std::lock_guard<std::mutex> guard(g_hookLock);
    // The hook is copied so it runs outside the lock and may itself call SetShowErrorHook.
    hook = g_hook;
  }
  if (hook) {
    hook(text, caption);
    return;
  }
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  WriteLogAlways(text.c_str());
}
