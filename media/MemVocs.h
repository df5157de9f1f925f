#pragma once
// In-memory voice cache: file bytes kept exactly as stored, looked up by resolved path.
// Entries are shared: an entry found by a player stays alive until that player lets go of it,
// even when another line unloads it meanwhile.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct TagMemVoc {
  std::vector<uint8_t> bytes;  // header included
  uint32_t flags = 0;
  size_t Size() const { return bytes.size(); }
};

class TagMemVocs {
public:
  // Byte count, or -2 when the path is already cached, cannot be read or is empty.
  int Load(const std::string &path);
  // Removes one path; "*" removes every entry. Always 0.
  int Unload(const std::string &path);
  void UnloadAll();
  std::shared_ptr<const TagMemVoc> Find(const std::string &path) const;
  size_t Count() const;

  // The cache every line shares.
  static TagMemVocs &Global();

private:
  std::map<std::string, std::shared_ptr<const TagMemVoc>> entries_;
  mutable std::mutex lock_;
};
