#include "platform/RunFolder.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

int EnterRunFolder(const std::string &dir, std::string *error) {
  if (dir.empty()) return 0;
  if (chdir(dir.c_str()) != 0) {
    if (error) *error = "cannot enter run folder " + dir + ": " + std::strerror(errno);
    return -1;
  }
  return 0;
}

std::string CurrentRunFolder() {
  char buf[PATH_MAX];
  if (!getcwd(buf, sizeof buf)) return {};
  return buf;
}
