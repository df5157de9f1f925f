/*
 * Keeps the process-wide map from kind numbers to their openers and pool flags, guarded by one
 * mutex; registering a kind again replaces its entry.
 */
#include "db/DbKinds.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace zadiz::db {

namespace {

std::mutex g_kindsLock;

std::map<int, TagDbKindInfo> &Kinds() {
  static std::map<int, TagDbKindInfo> kinds;
  return kinds;
}

}  // namespace

void RegisterDbKind(int kind, TagDbOpener opener, bool pooled, bool refuseInPool) {
  std::lock_guard<std::mutex> g(g_kindsLock);
  Kinds()[kind] = TagDbKindInfo{std::move(opener), pooled, refuseInPool};
}

const TagDbKindInfo *FindDbKind(int kind) {
  std::lock_guard<std::mutex> g(g_kindsLock);
  auto it = Kinds().find(kind);
  return it == Kinds().end() ? nullptr : &it->second;
}

std::string ScriptPath(const std::string &p) {
  std::string s = p;
  // For example, data\a.dbf becomes data/a.dbf.
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

}  // namespace zadiz::db
