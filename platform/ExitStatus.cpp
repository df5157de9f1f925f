/*
 * Process-wide quit and exit-status state: atomics for the requested status and the quit flag, and
 * a mutex-guarded handler that PostSysQuit copies out before calling.
 */
#include "platform/ExitStatus.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace {
std::atomic<int> g_exitStatus{kExitStatusNormal};
std::mutex g_handlerLock;
std::function<void()> g_quitHandler;
std::atomic<bool> g_quitRequested{false};
}  // namespace

void RequestExitStatus(int status) { g_exitStatus.store(status, std::memory_order_release); }
int RequestedExitStatus() { return g_exitStatus.load(std::memory_order_acquire); }

bool PostSysQuit() {
  std::function<void()> handler;
  {
    std::lock_guard<std::mutex> guard(g_handlerLock);
    handler = g_quitHandler;
  }
  // The handler runs after the lock is released, so it may call SetSysQuitHandler itself without
  // deadlocking.
  if (!handler) return false;
  handler();
  return true;
}

void SetSysQuitHandler(std::function<void()> handler) {
  std::lock_guard<std::mutex> guard(g_handlerLock);
  g_quitHandler = std::move(handler);
}

void NoteQuitRequested() { g_quitRequested.store(true, std::memory_order_release); }
bool QuitWasRequested() { return g_quitRequested.load(std::memory_order_acquire); }
