// The monitor server against a console written from the protocol table.
#include "monitor/RemoteCtrl.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "monitor/ChangeTable.h"
#include "log/Log.h"
#include "log/WriteLog.h"
#include "monitor/Monitor.h"
#include "tests/support/TempRunFolder.h"
#include "tests/support/WaitUntil.h"
#include "tests/monitor/MonitorWire.h"

using namespace zadiz_test::monitor_wire;

namespace {

// Owns a monitor model and a remote control server set to port 0; tests learn the real port
// through Port(). The model is declared first, so it is built before the server that receives it
// and destroyed after it.
struct Server {
  TagMonitor model;
  std::unique_ptr<TagRemoteCtrl> ctrl;
  Server(int lines, int maxConn, const std::string &allow = TagAddressAllowList::kDefault,
         int idleMs = 30000)
      : model(lines) {
    TagRemoteSettings s;
    s.port = 0;
    s.maxConn = maxConn;
    s.allow = allow;
    s.idleMs = idleMs;
    ctrl = std::make_unique<TagRemoteCtrl>(model, s, true);
  }
};

// Closes the socket when the test ends; a failed Connect gives -1, which is left alone. The
// conversion to int lets it go straight to Ask, Poll and poll().
struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  operator int() const { return fd; }
};

TEST(RemoteCtrl, FirstReplyCarriesEverythingThenOnlyChanges) {
  // Three lines of eight fields each, so the first reply must carry 3 × 8 = 24 entries even though
  // only three fields were set.
  Server s(3, 2);
  ASSERT_TRUE(s.ctrl->Running());
  s.model.SetField("0 : VirtualLine0#", 0, kFieldLine);
  s.model.SetLineStatus(1, StatusWord::Blocked);
  // Sixty bytes are set here, but the console receives only the first 40.
  s.model.SetField(std::string(60, 'x'), 2, kFieldUser1);
  s.ctrl->SetStatusText("Connected:0.0");
  Fd c(Connect(s.ctrl->Port()));
  ASSERT_GE(c, 0);

  Reply first = Ask(c);
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(first.lines, 3);
  EXPECT_EQ(first.status, "Connected:0.0");
  ASSERT_EQ(first.entries.size(), 24u);
  using Key = std::pair<int, int>;
  std::map<Key, Entry> byField;
  // Keyed by (line, field), so the checks do not depend on the order in which the server sends
  // entries.
  for (const Entry &e : first.entries) byField[Key(e.line, e.field)] = e;
  EXPECT_EQ(byField[Key(0, 0)].text, "0 : VirtualLine0#");
  EXPECT_EQ(byField[Key(1, 2)].text, StatusWord::Blocked);
  EXPECT_EQ(byField[Key(1, 2)].fg, kColYellow);
  EXPECT_EQ(byField[Key(1, 2)].bg, kColRed);
  EXPECT_EQ(byField[Key(2, 5)].text, std::string(40, 'x'));  // cut to 40 bytes
  EXPECT_EQ(byField[Key(2, 5)].bg, kColWhite);

  // The wire ends each text at its NUL, so only "next" can reach the console, and only this one
  // changed field comes back.
  s.model.SetField(std::string("next\0hidden", 11), 2, kFieldRunInfo);
  Reply second = Ask(c);
  ASSERT_TRUE(second.ok);
  ASSERT_EQ(second.entries.size(), 1u);
  EXPECT_EQ(second.entries[0].line, 2);
  EXPECT_EQ(second.entries[0].field, 4);
  EXPECT_EQ(second.entries[0].text, "next");

  // Nothing changed, so the packet is just the 6-byte head, the 5-byte end marker and the status
  // with its NUL: 6 + 5 + 13 + 1 = 25 bytes.
  Reply idle = Ask(c);
  ASSERT_TRUE(idle.ok);
  EXPECT_TRUE(idle.entries.empty());
  EXPECT_EQ(idle.size, 6 + 5 + std::string("Connected:0.0").size() + 1);
}

TEST(RemoteCtrl, RepliesStopAtTheCapAndGoOnNextPoll) {
  // 200 lines × 8 fields = 1600 entries, far more than one reply may hold.
  Server s(200, 1);
  for (int line = 0; line < 200; ++line)
    for (int f = 0; f < kFieldCount; ++f) s.model.SetField(std::string(50, 'a' + f), line, f);
  Fd c(Connect(s.ctrl->Port()));
  size_t total = 0;
  Reply r = Ask(c);
  ASSERT_TRUE(r.ok);
  // Every entry here is 46 bytes: the reply stops at the first one reaching 25,000 bytes.
  EXPECT_EQ(r.entries.size(), (25000 - 6 + 45) / 46);
  // The last entry may run past 25,000 by up to one entry, plus the end marker and the empty
  // status's NUL.
  EXPECT_LE(r.size, 25000u + 46 + 5 + 1);
  total += r.entries.size();
  while (total < 1600u) {
    Reply more = Ask(c);
    ASSERT_TRUE(more.ok);
    ASSERT_FALSE(more.entries.empty());
    // Each reply resumes right after the previous one's last entry: on the same line, or on the
    // next line when that entry was field 7, the last of a line (the bool adds 0 or 1).
    EXPECT_EQ(more.entries.front().line, r.entries.back().line + (r.entries.back().field == 7));
    total += more.entries.size();
    r = more;
  }
  // Across all replies, every entry arrives exactly once.
  EXPECT_EQ(total, 1600u);
}

TEST(RemoteCtrl, ShortRequestsGetNoReplyAndABurstGetsTwo) {
  Server s(1, 1);
  Fd c(Connect(s.ctrl->Port()));
  // Three bytes are less than one five-byte poll.
  ASSERT_TRUE(Poll(c, 3));
  // A short 400 ms wait, since nothing is expected.
  EXPECT_EQ(ReadPacket(c, 400), "");  // nothing comes for three bytes
  // Ten bytes hold two polls, so two replies follow.
  ASSERT_TRUE(Poll(c, 10));
  EXPECT_TRUE(Decode(ReadPacket(c)).ok);
  EXPECT_TRUE(Decode(ReadPacket(c)).ok);
}

TEST(RemoteCtrl, ConnectionLimitAndOneConnectionPerAddress) {
  Server s(1, 2);
  Fd a(Connect(s.ctrl->Port(), "127.0.0.1"));
  ASSERT_TRUE(Ask(a).ok);
  Fd b(Connect(s.ctrl->Port(), "127.0.0.2"));
  ASSERT_TRUE(Ask(b).ok);
  // A third address is over the limit of two and is closed at once; b keeps working.
  Fd third(Connect(s.ctrl->Port(), "127.0.0.3"));
  EXPECT_TRUE(ClosedByPeer(third));
  EXPECT_TRUE(Ask(b).ok);

  // A second connection from 127.0.0.1 replaces the first and gets everything again.
  Fd again(Connect(s.ctrl->Port(), "127.0.0.1"));
  Reply r = Ask(again);
  ASSERT_TRUE(r.ok);
  // One line of eight fields: the replacing connection starts from a full picture, and the count
  // stays at two because a is dropped.
  EXPECT_EQ(r.entries.size(), 8u);
  EXPECT_TRUE(ClosedByPeer(a));
  EXPECT_EQ(s.ctrl->ConnectionCount(), 2);
}

TEST(RemoteCtrl, OnlyAllowedAddressesAndNoServerWithoutConnections) {
  Server s(1, 3, "127.0.0.1, 10.0.0.0/8");
  Fd ok(Connect(s.ctrl->Port(), "127.0.0.1"));
  EXPECT_TRUE(Ask(ok).ok);
  Fd other(Connect(s.ctrl->Port(), "127.0.0.2"));
  EXPECT_TRUE(ClosedByPeer(other));

  // A connection limit of zero starts no server at all, so Port() reports -1.
  Server off(1, 0);
  EXPECT_FALSE(off.ctrl->Running());
  EXPECT_EQ(off.ctrl->Port(), -1);
}

TEST(RemoteCtrl, AllowListEntries) {
  std::string bad;
  TagAddressAllowList list("127.0.0.1,192.168.1.0/24,bogus,10.1.2.3/40", &bad);
  // Entries that do not parse are collected comma-separated. A prefix length of 40 exceeds IPv4's
  // 32 bits, and that entry is reported without its suffix.
  EXPECT_EQ(bad, "bogus,10.1.2.3");
  struct Case {
    const char *ip;
    bool allowed;
  } cases[] = {{"127.0.0.1", true},
               {"127.0.0.2", false},
               {"192.168.1.77", true},
               {"192.168.2.1", false},
               {"not-an-ip", false}};
  for (const Case &c : cases) EXPECT_EQ(list.Allows(c.ip), c.allowed) << c.ip;
  EXPECT_TRUE(TagAddressAllowList("*").Allows("8.8.8.8"));
  EXPECT_TRUE(TagAddressAllowList().Allows("127.5.5.5"));
  EXPECT_FALSE(TagAddressAllowList().Allows("192.168.0.1"));
}

// An address that may not connect, connecting again and again, gets one main-log line a minute
// (whatever the log level), not one per connection.
TEST(RemoteCtrl, RefusedAddressIsLoggedOnceAMinute) {
  // Runs inside a fresh temporary folder, so m.txt holds only this test's log.
  zadiz_test::TempRunFolder dir{zadiz_test::TempRunFolder::kEnter};
  SetLogFp(std::make_unique<TagWriteLog>("m.txt", 0, true, true));
  {
    Server s(1, 3, "127.0.0.1");
    // Twenty-five refusals from one address happen well within a minute, so only one log line is
    // expected for it.
    for (int i = 0; i < 25; ++i) {
      Fd other(Connect(s.ctrl->Port(), "127.0.0.2"));
      ASSERT_GE(other, 0);
      EXPECT_TRUE(ClosedByPeer(other));
    }
    // A different refused address gets a line of its own, with the reason.
    Fd third(Connect(s.ctrl->Port(), "127.0.0.3"));
    EXPECT_TRUE(ClosedByPeer(third));
  }
  DeleteLogFp();
  const std::string log = zadiz_test::TempRunFolder::ReadFile("m.txt");
  size_t n = 0;
  // Counts every occurrence, not just the first.
  for (size_t at = log.find("Monitor refused: 127.0.0.2"); at != std::string::npos;
       at = log.find("Monitor refused: 127.0.0.2", at + 1))
    ++n;
  EXPECT_EQ(n, 1u) << log;
  EXPECT_NE(log.find("Monitor refused: 127.0.0.3 (not in MONITOR_ALLOW)"), std::string::npos);
}

// Connections that never poll are closed after the idle time, so they cannot keep a console
// that does poll out; a console that polls stays.
TEST(RemoteCtrl, IdleConnectionsAreClosedAndFreeTheirSlots) {
  Server s(1, 2, TagAddressAllowList::kDefault, 600);
  Fd silentA(Connect(s.ctrl->Port(), "127.0.0.2"));
  Fd silentB(Connect(s.ctrl->Port(), "127.0.0.3"));
  // Waits until the server holds both silent connections, so the next one is sure to find every
  // slot full.
  ASSERT_TRUE(zadiz_test::WaitUntil([&] { return s.ctrl->ConnectionCount() == 2; }));
  Fd polling(Connect(s.ctrl->Port(), "127.0.0.4"));
  EXPECT_TRUE(ClosedByPeer(polling));  // every slot held
  // No poll ever comes from these two, so the idle time closes them and frees both slots.
  EXPECT_TRUE(ClosedByPeer(silentA));
  EXPECT_TRUE(ClosedByPeer(silentB));
  Fd console(Connect(s.ctrl->Port(), "127.0.0.4"));
  for (int i = 0; i < 8; ++i) {  // four idle times of polling every 300 ms
    ASSERT_TRUE(Ask(console).ok) << i;
    // Waiting 300 ms, half the idle time, between polls keeps the connection active.
    pollfd p{console, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 300), 0) << i;  // nothing arrives between polls, not even a close
  }
}

}  // namespace
