/*
 * Runs a std::function on a pthread with a chosen stack size, either joinable through StackThread
 * or detached. Create moves the function to the heap and hands it to the new thread; ThreadMain
 * takes ownership, runs it, catches any exception and frees it.
 */
#include "platform/Thread.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <utility>

namespace {

void *ThreadMain(void *arg) {
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()> *>(arg));
  try {
    (*fn)();
  } catch (const std::exception &e) {
    std::fprintf(stderr, "zadiz: thread ended by exception: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "zadiz: thread ended by unknown exception\n");
  }
  return nullptr;
}

bool Create(pthread_t &out, std::function<void()> fn, std::size_t stackBytes, bool detached) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  const std::size_t minStack = static_cast<std::size_t>(PTHREAD_STACK_MIN);
  // Sizes below PTHREAD_STACK_MIN are raised to it, because pthread_attr_setstacksize rejects
  // them.
  pthread_attr_setstacksize(&attr, stackBytes < minStack ? minStack : stackBytes);
  if (detached) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto *heapFn = new std::function<void()>(std::move(fn));
  int rc = pthread_create(&out, &attr, ThreadMain, heapFn);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // No thread took the function, so it is freed here.
    delete heapFn;
    return false;
  }
  return true;
}

}  // namespace

StackThread::~StackThread() { Join(); }

StackThread::StackThread(StackThread &&other) noexcept
    : thread_(other.thread_), started_(other.started_) {
  other.started_ = false;
}

StackThread &StackThread::operator=(StackThread &&other) noexcept {
  if (this != &other) {
    // The thread this object held is joined first; otherwise its handle would be lost while it
    // still runs.
    Join();
    thread_ = other.thread_;
    started_ = other.started_;
    other.started_ = false;
  }
  return *this;
}

bool StackThread::Start(std::function<void()> fn, std::size_t stackBytes) {
  // Starting again waits for any previous thread of this object to end.
  Join();
  started_ = Create(thread_, std::move(fn), stackBytes, false);
  return started_;
}

void StackThread::Join() {
  if (!started_) return;
  pthread_join(thread_, nullptr);
  // Clearing the flag makes a second Join, or the destructor, do nothing.
  started_ = false;
}

bool StartDetachedThread(std::function<void()> fn, std::size_t stackBytes) {
  pthread_t t;
  return Create(t, std::move(fn), stackBytes, true);
}
