// The pooled mode with stand-in connections whose statements the test holds and releases.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <condition_variable>
#include <thread>

#include "db/DbPool.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace zadiz::db;
using zadiz_test::WaitUntil;

constexpr int kHeldKind = 98;

// Statements "hold" block until the gate opens; every connection counts what it ran.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> inside{0}, opened{0}, uses{0};
} g_gate;

class TagHeldData : public TagDataSet {
public:
  TagHeldData() { ++g_gate.opened; }
  int Exec(const std::string &sql) override {
    if (sql.rfind("USE ", 0) == 0 || sql.rfind("use ", 0) == 0) ++g_gate.uses;
    if (sql == "hold") {
      ++g_gate.inside;
      std::unique_lock<std::mutex> l(g_gate.m);
      g_gate.cv.wait(l, [] { return g_gate.open; });
      --g_gate.inside;
    }
    value_ = sql;
    return 0;
  }
  int Rows() override { return 1; }
  int Cols() override { return 1; }
  int FieldName(int, std::string &out) override {
    out.assign(1, 'v');  // not = "v": GCC 12 -O3 misreads that as an overlapping copy (-Wrestrict)
    return 0;
  }
  int FieldIndex(const std::string &) override { return 0; }
  int GetFieldByName(std::string &out, const std::string &, int) override {
    out = value_;
    return 0;
  }
  int GetFieldByIndex(std::string &out, int, int) override {
    out = value_;
    return 0;
  }
  void Close() override {}

private:
  std::string value_;
};

void OpenGate(bool open) {
  std::lock_guard<std::mutex> l(g_gate.m);
  g_gate.open = open;
  g_gate.cv.notify_all();
}

TEST(DbPool, ThreeHandlesShareTwoConnectionsInArrivalOrder) {
  RegisterDbKind(
      kHeldKind, [](const TagDbOpenArgs &) { return std::make_unique<TagHeldData>(); }, true);
  const TagDbOpenArgs login{"host", "user", "secret", "db"};
  auto a = std::make_unique<TagLocalData>(kHeldKind, login, 2);
  auto b =
      std::make_unique<TagLocalData>(kHeldKind, TagDbOpenArgs{"host", "user", "secret", "x"}, 2);
  auto c = std::make_unique<TagLocalData>(kHeldKind, login, 2);
  auto other = std::make_unique<TagLocalData>(kHeldKind, TagDbOpenArgs{"host", "u2", "s", ""}, 2);
  ASSERT_GE(a->status, 0);
  EXPECT_EQ(b->status, a->status);  // the database name (a4) is not part of the login
  EXPECT_NE(other->status, a->status);
  TagDbConnection *pool = TagDbConnectionsCtrl::Instance().Pool(a->status);
  EXPECT_EQ(pool->Connections(), 2);
  EXPECT_EQ(pool->Users(), 3);
  EXPECT_EQ(g_gate.opened.load(), 3);

  // USE runs once on each connection, and never again on one that ran it.
  EXPECT_EQ(a->Exec("USE db1"), 2);
  EXPECT_EQ(c->Exec("USE db2"), 2);
  EXPECT_EQ(g_gate.uses.load(), 2);

  // Two statements hold both connections; the third waits for one of them.
  OpenGate(false);
  std::atomic<int> ra{1}, rb{1}, rc{1};
  std::thread ta([&] { ra = a->Exec("hold"); });
  std::thread tb([&] { rb = b->Exec("hold"); });
  ASSERT_TRUE(WaitUntil([] { return g_gate.inside.load() == 2; }));
  std::thread tc([&] { rc = c->Exec("after"); });
  EXPECT_FALSE(WaitUntil([&] { return rc.load() != 1; }, std::chrono::milliseconds(200)));
  OpenGate(true);
  ta.join();
  tb.join();
  tc.join();
  EXPECT_EQ(ra.load(), 1);
  EXPECT_EQ(rc.load(), 1);
  std::string v;
  EXPECT_EQ(c->GetFieldByName(v, "V", 1), 5);
  EXPECT_EQ(v, "after");
  EXPECT_EQ(c->GetFieldByIndex(v, 1, 1), -1);
  EXPECT_EQ(c->GetFieldByIndex(v, 0, 2), -2);

  // Nothing frees within the limit: -200, and the queue is left clean for later statements.
  TagDbConnectionsCtrl::Instance().SetWaitForTests(4, 10);
  OpenGate(false);
  std::thread t1([&] { ra = a->Exec("hold"); });
  std::thread t2([&] { rb = b->Exec("hold"); });
  ASSERT_TRUE(WaitUntil([] { return g_gate.inside.load() == 2; }));
  EXPECT_EQ(c->Exec("late"), kPoolTimeout);
  OpenGate(true);
  t1.join();
  t2.join();
  EXPECT_EQ(c->Exec("late"), 1);
  TagDbConnectionsCtrl::Instance().SetWaitForTests(200, 50);

  // Users leaving take connections away down to the user count.
  c.reset();
  EXPECT_EQ(pool->Connections(), 2);
  b.reset();
  EXPECT_EQ(pool->Connections(), 1);
  a.reset();
  EXPECT_EQ(pool->Connections(), 0);
  auto again = std::make_unique<TagLocalData>(kHeldKind, login, 2);
  EXPECT_EQ(again->Exec("x"), 1);
  EXPECT_EQ(pool->Connections(), 1);
}

// A pooled handle hands its values to the pooled connection; a back end without binding of its
// own gets them as literals: text quoted with its quotes doubled, numbers as written, NULL, and
// no placeholder inside quoted text or comments.
TEST(DbPool, BoundValuesReachThePooledConnectionAsLiteralsWhereItCannotBind) {
  RegisterDbKind(
      kHeldKind, [](const TagDbOpenArgs &) { return std::make_unique<TagHeldData>(); }, true);
  TagLocalData h(kHeldKind, TagDbOpenArgs{"lit-host", "u", "s", ""}, 1);
  ASSERT_GE(h.status, 0);
  TagDbParam text, number, real, none;
  text.kind = TagDbParam::kText;
  text.text = "x'); drop table t; --";
  number.kind = TagDbParam::kInt;
  number.i = -7;
  number.text = "-7";
  real.kind = TagDbParam::kFloat;
  real.f = 2.5;
  real.text = "2.5";
  EXPECT_EQ(
      h.ExecParams("select ?, '?', \"?\", ? /* ? */, ? -- ?\n, ?", {text, number, real, none}), 1);
  std::string v;
  h.GetFieldByIndex(v, 0, 1);
  EXPECT_EQ(v, "select 'x''); drop table t; --', '?', \"?\", -7 /* ? */, 2.5 -- ?\n, NULL");
  EXPECT_EQ(h.ExecParams("select ?, ?", {text}), kParamMismatch);
  EXPECT_EQ(h.lastError, "the statement has 2 placeholders for 1 values");
  EXPECT_EQ(h.ExecParams("select 1", {}), 1);
}

TEST(DbPool, KindsThatCannotPoolAreRefused) {
  RegisterDbKind(
      97, [](const TagDbOpenArgs &) { return std::make_unique<TagHeldData>(); }, false, true);
  TagLocalData refused(97, TagDbOpenArgs{"h", "", "", ""}, 2);
  EXPECT_LT(refused.status, 0);
  EXPECT_EQ(refused.Exec("select 1"), kBadPoolIndex);
}

}  // namespace
