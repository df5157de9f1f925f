#pragma once
#include <cstdint>
#include <string>

// Memory figures of this process in KiB, from /proc/self/status.
struct ProcessMemory {
  uint64_t rssKb = 0;       // VmRSS: resident now
  uint64_t peakRssKb = 0;   // VmHWM: highest resident
  uint64_t sizeKb = 0;      // VmSize: address space now
  uint64_t peakSizeKb = 0;  // VmPeak: highest address space
};
// Returns false when /proc/self/status cannot be read.
bool GetProcessMemory(ProcessMemory &out);

// Free space (for an unprivileged user) and total size of the file system holding path.
struct DiskSpace {
  uint64_t freeBytes = 0;
  uint64_t totalBytes = 0;
};
bool GetDiskSpace(const std::string &path, DiskSpace &out);
