#include "platform/LineMemory.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

// Static storage: a block may be freed after everything else has gone (at exit), and its
// account must still be there then.
TagMemAccount g_accounts[kMaxAccountedLines];

thread_local TagMemAccount *t_account __attribute__((tls_model("initial-exec"))) = nullptr;
// Bytes made (or freed) under t_account by this thread and not yet added to it. A line's thread
// allocates and frees its own blocks at a high rate (every string a script builds): keeping the
// running sum here spares two locked instructions per block. The account is brought up to date
// once the sum leaves +-kPendingBytes and whenever the thread changes accounts; the thread
// itself always reads the exact figure (account + pending), other threads at most that far off.
thread_local int64_t t_pending __attribute__((tls_model("initial-exec"))) = 0;
constexpr int64_t kPendingBytes = 256 << 10;

inline void Settle(TagMemAccount *a) {
  a->bytes.fetch_add(t_pending, std::memory_order_relaxed);
  t_pending = 0;
}

inline void Count(TagMemAccount *a, int64_t delta) {
  t_pending += delta;
  if (t_pending > kPendingBytes || t_pending < -kPendingBytes) Settle(a);
}

// What the calling thread's account holds, exactly as far as this thread's blocks go.
inline int64_t HeldBytes(TagMemAccount *a) {
  return a->bytes.load(std::memory_order_relaxed) + t_pending;
}

// In front of every block: the account it counts against and its size. 16 bytes keep the
// alignment malloc gives.
struct alignas(16) BlockHead {
  TagMemAccount *account;
  size_t size;
};
static_assert(sizeof(BlockHead) == 16);

// Counts the block; never refuses it for the line's bound. An allocation function that threw
// for the bound would end the process whenever the allocation sat in noexcept code (a library's
// container operation, a destructor): the bound is enforced where the interpreter can stop the
// line instead (LineMemoryExhausted). Only the machine's own refusal throws, as it always does.
void *Allocate(size_t size, bool nothrow) {
  void *raw = nullptr;
  while (size <= SIZE_MAX / 2 && !(raw = std::malloc(size + sizeof(BlockHead)))) {
    std::new_handler handler = std::get_new_handler();
    if (!handler) break;
    handler();
  }
  if (!raw) {
    if (nothrow) return nullptr;
    throw std::bad_alloc();
  }
  TagMemAccount *a = t_account;
  auto *head = static_cast<BlockHead *>(raw);
  head->account = a;
  head->size = size;
  if (a) Count(a, int64_t(size));
  return head + 1;
}

void Release(void *p) noexcept {
  if (!p) return;
  BlockHead *head = static_cast<BlockHead *>(p) - 1;
  if (TagMemAccount *const a = head->account) {
    if (a == t_account)
      Count(a, -int64_t(head->size));
    else
      a->bytes.fetch_sub(int64_t(head->size), std::memory_order_relaxed);
  }
  std::free(head);
}

}  // namespace

TagMemAccount *LineMemAccount(int lineNo) {
  return lineNo >= 0 && lineNo < kMaxAccountedLines ? &g_accounts[lineNo] : nullptr;
}

void SetThreadMemAccount(TagMemAccount *account) {
  if (t_account && t_pending != 0) Settle(t_account);
  t_pending = 0;
  t_account = account;
}
TagMemAccount *ThreadMemAccount() { return t_account; }

int64_t ThreadMemBytes() {
  TagMemAccount *a = t_account;
  return a ? HeldBytes(a) : 0;
}

bool MemoryAllows(size_t extra, const char *what) {
  TagMemAccount *a = t_account;
  if (!a) return true;
  const int64_t limit = a->limit.load(std::memory_order_relaxed);
  if (limit <= 0) return true;
  const int64_t held = HeldBytes(a);
  if (extra <= uint64_t(limit) && held + int64_t(extra) <= limit) {
    if (held < limit / 10 * 9 && a->refusalLogged.load(std::memory_order_relaxed))
      a->refusalLogged.store(false, std::memory_order_relaxed);
    return true;
  }
  if (!a->refusalLogged.exchange(true)) {
    auto report = a->report.load();
    if (report) {
      char text[200];
      std::snprintf(text, sizeof text,
                    "Line memory bound reached: %s refused (LINE_MEM_LIMIT = %lld MiB, %lld MiB "
                    "held)",
                    what, static_cast<long long>(limit >> 20), static_cast<long long>(held >> 20));
      report(a->reportCtx.load(), text);
    }
  }
  return false;
}

bool LineMemoryExhausted(size_t extra) {
  TagMemAccount *a = t_account;
  if (!a) return false;
  const int64_t limit = a->limit.load(std::memory_order_relaxed);
  if (limit <= 0) return false;
  const int64_t hard = limit + limit / 2;
  return extra > uint64_t(hard) || HeldBytes(a) + int64_t(extra) > hard;
}

void RequireLineMemory(size_t extra) {
  if (LineMemoryExhausted(extra)) throw std::bad_alloc();
}

// The process's allocation functions: every block counted (see LineMemory.h). The aligned
// forms keep their library versions (they pair with their own deletes and are not counted).
void *operator new(size_t size) { return Allocate(size, false); }
void *operator new[](size_t size) { return Allocate(size, false); }
void *operator new(size_t size, const std::nothrow_t &) noexcept {
  try {
    return Allocate(size, true);
  } catch (...) {
    return nullptr;
  }
}
void *operator new[](size_t size, const std::nothrow_t &) noexcept {
  try {
    return Allocate(size, true);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void *p) noexcept { Release(p); }
void operator delete[](void *p) noexcept { Release(p); }
void operator delete(void *p, size_t) noexcept { Release(p); }
void operator delete[](void *p, size_t) noexcept { Release(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { Release(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { Release(p); }
