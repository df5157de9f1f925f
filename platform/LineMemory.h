#pragma once
// What each line's thread holds on the heap. The process's allocation functions count every
// block against the account that was current on the allocating thread when it was made (and
// take it off that same account when the block is freed, on whatever thread), so a script that
// grows without end meets its line's bound instead of the machine's memory.
//
// Two levels: operations that grow a script's data (string building, dictionary entries) ask
// MemoryAllows() first and refuse with an error result past the bound; once the line holds half
// as much again as its bound (LineMemoryExhausted), the interpreter stops it: after every builtin
// call, and before a builtin builds a large value, it throws std::bad_alloc, which the line's
// thread catches at its boundary (the line stops, the rest runs on). The allocation functions
// themselves only count: they never refuse a block for the bound, so an allocation made inside
// noexcept code (a library's container operation, a destructor) cannot end the process.
#include <atomic>
#include <cstddef>
#include <cstdint>

struct TagMemAccount {
  // Held now by blocks made under this account. The account's own thread adds its changes in
  // batches: other threads may read a figure a few hundred KiB behind (ThreadMemBytes is exact).
  std::atomic<int64_t> bytes{0};
  std::atomic<int64_t> limit{0};  // bound in bytes; 0: none
  std::atomic<bool> refusalLogged{false};
  // Called (on the refusing thread) with a message the first time a growth is refused, and
  // again after the account has fallen back well under its bound.
  std::atomic<void (*)(void *ctx, const char *text)> report{nullptr};
  std::atomic<void *> reportCtx{nullptr};
};

// The account of line lineNo; accounts live as long as the process (blocks may be freed late),
// so a line keeps its account across reloads. nullptr for numbers beyond kMaxAccountedLines.
inline constexpr int kMaxAccountedLines = 16384;
TagMemAccount *LineMemAccount(int lineNo);

// The calling thread's account (nullptr: its allocations count against no line).
void SetThreadMemAccount(TagMemAccount *account);
TagMemAccount *ThreadMemAccount();

// Whether the calling thread's line may grow by `extra` bytes. On refusal the account's report
// gets one message naming `what` (e.g. "string", "dictionary entry").
bool MemoryAllows(size_t extra, const char *what);

// Bytes the calling thread's line holds (0 without an account).
int64_t ThreadMemBytes();

// Whether the calling thread's line, with `extra` bytes more, would hold more than half as much
// again as its bound (false without an account or a bound).
bool LineMemoryExhausted(size_t extra = 0);
// Throws std::bad_alloc when LineMemoryExhausted(extra): for the interpreter and the builtins,
// never for noexcept code.
void RequireLineMemory(size_t extra = 0);
