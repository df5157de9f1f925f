// The per-line memory bound: every block the thread makes counts against its line, the
// allocation functions never refuse a block for the bound (so a library operation inside
// noexcept code may go past it without ending the process), and the explicit check the
// interpreter makes stops the line instead.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "platform/LineMemory.h"

namespace {

constexpr int64_t kBound = 1 << 20;

// Library work the compiler must not let throw: an exception leaving it ends the process.
size_t GrowInNoexcept(std::vector<char> &bytes, std::map<int, std::string> &table) noexcept {
  bytes.resize(4 * kBound);
  for (int i = 0; i < 64; ++i) table[i].assign(16 << 10, 'x');
  return bytes.size() + table.size();
}

class LineMemoryTest : public ::testing::Test {
protected:
  void SetUp() override {
    account->limit.store(kBound);
    account->refusalLogged.store(false);
    SetThreadMemAccount(account);
  }
  void TearDown() override {
    SetThreadMemAccount(nullptr);
    account->limit.store(0);
    account->refusalLogged.store(false);
  }
  TagMemAccount *const account = LineMemAccount(kMaxAccountedLines - 1);
};

}  // namespace

TEST_F(LineMemoryTest, GoingPastTheBoundInNoexceptCodeIsCountedAndStopsOnlyAtTheCheck) {
  ASSERT_NE(account, nullptr);
  const int64_t before = ThreadMemBytes();
  ASSERT_FALSE(LineMemoryExhausted());
  {
    std::vector<char> bytes;
    std::map<int, std::string> table;
    EXPECT_EQ(GrowInNoexcept(bytes, table), size_t(4 * kBound + 64));
    EXPECT_GE(ThreadMemBytes() - before, 5 * kBound);
    EXPECT_TRUE(LineMemoryExhausted());
    EXPECT_THROW(RequireLineMemory(), std::bad_alloc);
    EXPECT_FALSE(MemoryAllows(1, "string growth"));
  }
  // Freed: the line is back where it was and may grow again.
  EXPECT_LT(ThreadMemBytes() - before, kBound / 4);
  EXPECT_FALSE(LineMemoryExhausted());
  EXPECT_NO_THROW(RequireLineMemory());
}

TEST_F(LineMemoryTest, TheCheckStopsAtHalfAsMuchAgainAsTheBound) {
  const int64_t room = kBound + kBound / 2 - ThreadMemBytes();
  ASSERT_GT(room, 0);
  EXPECT_FALSE(LineMemoryExhausted(size_t(room)));
  EXPECT_TRUE(LineMemoryExhausted(size_t(room) + 1));
  EXPECT_TRUE(LineMemoryExhausted(SIZE_MAX));
  EXPECT_THROW(RequireLineMemory(size_t(room) + 1), std::bad_alloc);
  // No bound, or no account: never.
  account->limit.store(0);
  EXPECT_FALSE(LineMemoryExhausted(SIZE_MAX));
  account->limit.store(kBound);
  SetThreadMemAccount(nullptr);
  EXPECT_FALSE(LineMemoryExhausted(SIZE_MAX));
  EXPECT_NO_THROW(RequireLineMemory(SIZE_MAX));
}
