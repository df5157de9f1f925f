#include "platform/PathCase.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>

namespace {

bool Exists(const std::string &path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// The entry of folder dir named like name without regard to case, "" when there is none.
std::string FindInFolder(const std::string &dir, const std::string &name) {
  DIR *d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return {};
  std::string best;
  while (dirent *e = readdir(d)) {
    if (strcasecmp(e->d_name, name.c_str()) == 0 && (best.empty() || best > e->d_name))
      best = e->d_name;
  }
  closedir(d);
  return best;
}

}  // namespace

std::string MatchPathCase(const std::string &path) {
  if (path.empty() || Exists(path)) return path;
  std::string done;  // the matched leading part, ending in '/' (or empty)
  size_t at = 0;
  if (path[0] == '/') {
    done = "/";
    at = 1;
  }
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    const bool last = end == std::string::npos;
    if (last) end = path.size();
    std::string element = path.substr(at, end - at);
    if (!element.empty() && element != "." && element != ".." && !Exists(done + element)) {
      std::string found = FindInFolder(done.empty() ? "." : done, element);
      if (found.empty()) return done + path.substr(at);  // the rest does not exist at all
      element = found;
    }
    done += element;
    if (last) break;
    done += '/';
    at = end + 1;
  }
  return done;
}
