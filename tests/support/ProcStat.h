#pragma once
// What the kernel counts for a running process, read from /proc.
#include <sys/types.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace zadiz_test {

// CPU time (user + system, in clock ticks: 100 a second) the process has used so far; -1 when
// it cannot be read.
inline long CpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t at = stat.rfind(')');
  if (at == std::string::npos || at + 2 > stat.size()) return -1;
  std::istringstream fields(stat.substr(at + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
  long utime = 0, stime = 0;
  if (!(fields >> utime >> stime)) return -1;
  return utime + stime;
}

}  // namespace zadiz_test
