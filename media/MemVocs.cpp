/*
 * Caches whole voice files by path under one mutex. Find returns a shared pointer, so a caller's
 * copy of an entry stays valid after Unload removes the entry from the map.
 */
#include "media/MemVocs.h"

#include <cstdio>
#include <memory>

#include "log/Log.h"

int TagMemVocs::Load(const std::string &path) {
  // The lock is held while the file is read, so other callers wait until a large load finishes.
  std::lock_guard<std::mutex> g(lock_);
  // A path that is already cached is refused, not reloaded.
  if (entries_.count(path)) return -2;
  std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) {
    std::string line = " LoadVocFile() error : " + path;
    WriteLogAlways(line.c_str());
    return -2;
  }
  auto e = std::make_shared<TagMemVoc>();
  uint8_t piece[2048];
  size_t n;
  while ((n = std::fread(piece, 1, sizeof piece, f.get())) > 0)
    e->bytes.insert(e->bytes.end(), piece, piece + n);
  // A voice file larger than a script result can express is refused rather than misreported.
  if (e->bytes.empty() || std::ferror(f.get()) || e->bytes.size() > 0x7FFFFFFF) return -2;
  int size = static_cast<int>(e->bytes.size());
  entries_.emplace(path, std::move(e));
  return size;
}

int TagMemVocs::Unload(const std::string &path) {
  std::lock_guard<std::mutex> g(lock_);
  if (path == "*")
    entries_.clear();
  else
    entries_.erase(path);
  return 0;
}

void TagMemVocs::UnloadAll() { Unload("*"); }

std::shared_ptr<const TagMemVoc> TagMemVocs::Find(const std::string &path) const {
  std::lock_guard<std::mutex> g(lock_);
  auto it = entries_.find(path);
  return it == entries_.end() ? nullptr : it->second;
}

size_t TagMemVocs::Count() const {
  std::lock_guard<std::mutex> g(lock_);
  return entries_.size();
}

TagMemVocs &TagMemVocs::Global() {
  // Created on first use; C++ makes this first-use initialization thread-safe.
  static TagMemVocs cache;
  return cache;
}
