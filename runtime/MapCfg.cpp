/*
 * Reads a key = value file into a sorted map when constructed, serves integer reads and writes
 * from that map, and touches the file again only when Save rewrites it whole.
 */
#include "runtime/MapCfg.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/RegularFile.h"
#include "runtime/CfgLine.h"

TagMapCfg::TagMapCfg(std::string fileName) : fileName_(std::move(fileName)) {
  FILE *f = OpenRegularFile(fileName_);
  if (!f) return;
  std::string raw, key, value;
  bool tooLong = false;
  while (ReadTextLine(f, raw, tooLong))
    if (!tooLong && SplitCfgLine(raw.c_str(), key, value)) items_[key] = value;
  std::fclose(f);
}

int TagMapCfg::Get(const std::string &key) const {
  auto it = items_.find(key);
  if (it == items_.end()) return -1;
  // strtol takes the leading number and ignores the rest, so a stored "12px" reads as 12 and "abc"
  // as 0.
  return static_cast<int>(std::strtol(it->second.c_str(), nullptr, 10));
}

void TagMapCfg::Set(const std::string &key, int value) { items_[key] = std::to_string(value); }

int TagMapCfg::Save() const {
  FILE *f = std::fopen(fileName_.c_str(), "w");
  if (!f) return -1;
  for (const auto &kv : items_) std::fprintf(f, "%s = %s\n", kv.first.c_str(), kv.second.c_str());
  std::fclose(f);
  return static_cast<int>(items_.size());
}
