#pragma once
#include <map>
#include <string>

// A small key = value file (FormPos.dat keeps the window's geometry in one). Lines are
// preprocessed like ZaDizRun.cfg lines; a later line with the same key wins. Keys keep their case.
class TagMapCfg {
public:
  // Loads the file at once; a missing file gives an empty map.
  explicit TagMapCfg(std::string fileName);

  int Get(const std::string &key) const;  // the value as an integer; -1 when the key is absent
  void Set(const std::string &key, int value);
  // Rewrites the whole file, one "key = value" line per key in ascending key order.
  // Returns the number of keys, or -1 when the file cannot be created.
  int Save() const;
  const std::map<std::string, std::string> &Items() const { return items_; }

private:
  std::string fileName_;
  std::map<std::string, std::string> items_;
};
