#pragma once
// The console side of the monitor protocol: connects to a platform's monitor port, polls, and
// keeps the line grid the replies describe. Knows nothing of the server's code.
#include <cstdint>
#include <string>
#include <vector>

namespace zadiz_monitor {

struct Cell {
  std::string text;
  int fg = 0;  // colour index 0..15
  int bg = 15;
};

struct LineRow {
  Cell fields[8];
};

class MonitorClient {
public:
  ~MonitorClient();
  // host or host:port (default port 2004). Empty on success, else the reason.
  std::string Connect(const std::string &target, int timeoutMs = 3000);
  void Close();
  bool Connected() const { return fd_ >= 0; }
  // One poll and its reply applied to the grid. Empty on success, else the reason (the
  // connection is closed then).
  std::string Poll(int timeoutMs = 5000);
  // Applies one reply packet; false when it breaks the layout.
  bool Apply(const std::string &packet);

  const std::vector<LineRow> &Lines() const { return lines_; }
  const std::string &Status() const { return status_; }
  const std::string &Target() const { return target_; }

private:
  int fd_ = -1;
  std::string target_;
  std::vector<LineRow> lines_;
  std::string status_;
};

// The 16 display colours as 0xRRGGBB.
extern const uint32_t kDisplayRgb[16];
// Field captions of the grid.
extern const char *const kFieldTitles[8];

}  // namespace zadiz_monitor
