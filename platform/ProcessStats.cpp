/*
 * Reads this process's memory figures from /proc/self/status and file-system space through
 * statvfs.
 */
#include "platform/ProcessStats.h"

#include <sys/statvfs.h>

#include <cstdio>
#include <cstring>

bool GetProcessMemory(ProcessMemory &out) {
  FILE *f = std::fopen("/proc/self/status", "r");
  if (!f) return false;
  // Reset first, so a field missing from the file reads as 0 rather than as an earlier value.
  out = ProcessMemory{};
  char line[256];
  struct Field {
    const char *name;
    uint64_t *value;
  } fields[] = {{"VmRSS:", &out.rssKb},
                {"VmHWM:", &out.peakRssKb},
                {"VmSize:", &out.sizeKb},
                {"VmPeak:", &out.peakSizeKb}};
  while (std::fgets(line, sizeof line, f)) {
    for (auto &fld : fields) {
      size_t n = std::strlen(fld.name);
      if (std::strncmp(line, fld.name, n) == 0) {
        unsigned long long v = 0;
        if (std::sscanf(line + n, "%llu", &v) == 1) *fld.value = v;
      }
    }
  }
  std::fclose(f);
  return true;
}

bool GetDiskSpace(const std::string &path, DiskSpace &out) {
  struct statvfs st {};
  if (statvfs(path.c_str(), &st) != 0) return false;
  // Blocks available to unprivileged users times the fragment size; e.g. 1000 blocks of 4096 bytes
  // give 4096000 bytes.
  out.freeBytes = uint64_t(st.f_bavail) * st.f_frsize;
  out.totalBytes = uint64_t(st.f_blocks) * st.f_frsize;
  return true;
}
