#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "monitor/ChangeTable.h"
#include "monitor/Monitor.h"

namespace {

// Line threads write the same few lines while a window thread refreshes the grid and a monitor
// thread drains its change table and reads texts and colours. Every text read must be one that
// some writer wrote in full; colours must be valid indices; nothing may be lost for good: after
// the writers stop, one more drain and refresh deliver the final texts.
TEST(MonitorConcurrency, WritersAndReadersNeverSeeTornState) {
  constexpr int kLines = 4;
  constexpr int kWriters = 4;
  constexpr int kRounds = 3000;
  TagMonitorSettings s;
  s.language = 1;
  s.dispSente = 2;
  TagMonitor m(kLines, s);
  TagChangeTable feed(m);

  // Texts of distinct lengths so that a torn copy is visible as a mixed string.
  std::vector<std::string> texts;
  for (int w = 0; w < kWriters; ++w) texts.push_back(std::string(8 + 37 * w, char('a' + w)));
  std::set<std::string> valid(texts.begin(), texts.end());
  valid.insert("");

  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  auto checkText = [&](const std::string &t) {
    if (!valid.count(t)) bad.fetch_add(1);
  };

  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      static const char *const words[] = {"运行", "堵塞", "已停止", "连通 0:01"};
      for (int i = 0; i < kRounds; ++i) {
        int line = (i + w) % kLines;
        m.SetLineInfo(line, w % 3, texts[w]);
        m.DispSentence(line, "x; //" + texts[w]);
        m.SetLineStatus(line, words[(i + w) % 4]);
        m.SetConnected(line, i & 1);
        m.SetBlocked(line, (i >> 1) & 1);
        m.SetLineColours(line, (i + w) % 18 - 1, (i * 7) % 18 - 1);
        m.SetKeysMode(line, kKeysShown);
        m.AppendKeysCell(line, "1");
        m.TakeKeysCell(line, 1);
      }
    });

  std::thread window([&] {
    while (!stop.load()) {
      m.RefreshGrid(
          {1, kLines, 0, 8},
          [&](int, int col, const std::string &t) {
            if (col >= kFieldRunInfo) checkText(t);
          },
          20, 0);
      for (int j = 0; j < kLines; ++j) {
        TagCellColours c = m.GetColours(j, 2);
        if (c.fg > 0xFFFFFF || c.bg > 0xFFFFFF) bad.fetch_add(1);
        m.RefreshLineActivity(j, 0, j & 1, 10);
      }
    }
  });

  std::thread monitor([&] {
    char buf[41];
    while (!stop.load()) {
      feed.TakeChanges([&](int line, int field, int fg, int bg) {
        if (fg < 0 || fg > 15 || bg < 0 || bg > 15) bad.fetch_add(1);
        m.CopyText(line, field, buf, sizeof buf);
        if (field >= kFieldRunInfo) {
          std::string t(buf);
          bool ok = t.empty();
          for (const auto &v : texts) ok = ok || v.compare(0, t.size(), t) == 0;
          if (!ok) bad.fetch_add(1);
        }
        return true;
      });
      TagChangeTable extra(m);  // consoles come and go while lines are busy
      if (extra.PendingCount() == 0) bad.fetch_add(1);
    }
  });

  for (auto &t : writers) t.join();
  stop.store(true);
  window.join();
  monitor.join();
  EXPECT_EQ(bad.load(), 0);

  // Final state reaches both readers.
  for (int j = 0; j < kLines; ++j) m.SetLineInfo(j, 0, "final");
  int finals = 0;
  m.RefreshGrid(
      {1, kLines, 0, 8},
      [&](int, int col, const std::string &t) {
        if (col == kFieldUser1 && t == "final") ++finals;
      },
      20, 0);
  EXPECT_EQ(finals, kLines);
  int sent = 0;
  feed.TakeChanges([&](int line, int field, int, int) {
    if (field == kFieldUser1 && m.GetText(line, field) == "final") ++sent;
    return true;
  });
  EXPECT_EQ(sent, kLines);
}

}  // namespace
