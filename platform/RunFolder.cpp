/*
 * Keeps the process-wide configuration and log folders as resolved absolute paths and builds file
 * paths in them; an empty folder means the current working directory, which EnterRunFolder sets.
 */
#include "platform/RunFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

std::string g_configFolder;  // "" = the run folder
std::string g_logFolder;

int SetFolder(const char *what, const std::string &dir, std::string &out, std::string *error) {
  // An empty dir resets the folder to the run folder instead of being an error.
  if (dir.empty()) {
    out.clear();
    return 0;
  }
  char resolved[PATH_MAX];
  struct stat st {};
  // realpath turns a relative or linked folder into an absolute path, so a later change of working
  // directory does not move it.
  if (!realpath(dir.c_str(), resolved) || stat(resolved, &st) != 0) {
    if (error) *error = std::string("cannot use ") + what + " " + dir + ": " + std::strerror(errno);
    return -1;
  }
  if (!S_ISDIR(st.st_mode)) {
    if (error) *error = std::string("cannot use ") + what + " " + dir + ": not a folder";
    return -1;
  }
  out = resolved;
  return 0;
}

std::string InFolder(const std::string &folder, const std::string &name) {
  // Absolute names and an unset folder pass through unchanged; e.g. folder /var/log/z and name
  // run.log give /var/log/z/run.log.
  if (folder.empty() || name.empty() || name[0] == '/') return name;
  return folder + "/" + name;
}

}  // namespace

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

int SetConfigFolder(const std::string &dir, std::string *error) {
  return SetFolder("configuration folder", dir, g_configFolder, error);
}

int SetLogFolder(const std::string &dir, std::string *error) {
  return SetFolder("log folder", dir, g_logFolder, error);
}

std::string ConfigPath(const std::string &name) { return InFolder(g_configFolder, name); }
std::string LogPath(const std::string &name) { return InFolder(g_logFolder, name); }

// Without a configured folder, the working directory is read again at each call.
std::string ConfigFolder() { return g_configFolder.empty() ? CurrentRunFolder() : g_configFolder; }
std::string LogFolder() { return g_logFolder.empty() ? CurrentRunFolder() : g_logFolder; }
