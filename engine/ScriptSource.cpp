#include "engine/ScriptSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace {

const char kRepeatedInclude[] = "重复包含文件";
const char kCannotOpen[] = "打不开文件错误";

// Folds a file's modification time (to the nanosecond) and size into a stamp. Finer than a
// packed date/time, so a script rewritten within the same two seconds is still seen as changed.
int32_t StampOf(const struct stat &st) {
  uint64_t h = static_cast<uint64_t>(st.st_mtim.tv_sec) * 0x9E3779B97F4A7C15ull;
  h ^= static_cast<uint64_t>(st.st_mtim.tv_nsec) * 0xC2B2AE3D27D4EB4Full;
  h ^= static_cast<uint64_t>(st.st_size);
  uint32_t stamp = static_cast<uint32_t>(h ^ (h >> 32));
  if (stamp == 0 || stamp == 1) stamp = 2;  // 0: no file, 1: "not checked"
  return static_cast<int32_t>(stamp);
}

// Whole regular file into a new node, or nullptr when it cannot be read or is empty.
std::shared_ptr<FileBuffNode> LoadFile(const std::string &openPath) {
  // Non-blocking open: a FIFO named as a script must not hang the loader waiting for a writer.
  const int fd = ::open(openPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size >= INT32_MAX) {
    ::close(fd);
    return nullptr;
  }
  auto node = std::make_shared<FileBuffNode>();
  const size_t size = static_cast<size_t>(st.st_size);
  node->text = std::make_unique<char[]>(size + 1);
  size_t got = 0;
  while (got < size) {
    const ssize_t r = ::read(fd, node->text.get() + got, size - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  ::close(fd);
  if (got == 0) return nullptr;
  node->text[got] = 0;
  node->size = static_cast<int32_t>(got);
  return node;
}

}  // namespace

std::string ProtectScriptText(std::string_view plain, uint32_t keyField) {
  std::string out;
  out.reserve(kZssHeaderSize + plain.size());
  out.push_back(1);
  for (int b = 0; b < 4; ++b) out.push_back(static_cast<char>((keyField >> (8 * b)) & 0xFF));
  const uint8_t key = ZssKeyByte(keyField);
  for (char c : plain) out.push_back(static_cast<char>(static_cast<uint8_t>(c) ^ key));
  return out;
}

std::string ScriptOpenPath(const std::string &path) {
  std::string p = path;
  for (char &c : p)
    if (c == '\\') c = '/';
  return p;
}

int32_t ScriptFileStamp(const std::string &path) {
  struct stat st;
  if (::stat(ScriptOpenPath(path).c_str(), &st) != 0) return 0;
  return StampOf(st);
}

TagMemZss &TagMemZss::Instance() {
  static TagMemZss cache;
  return cache;
}

TagZssText TagMemZss::ReadScript(const std::string &path, bool checkStamp, bool decode,
                                 int32_t *size, bool *isProtected) {
  if (size) *size = 0;
  if (isProtected) *isProtected = false;
  if (path.empty()) return nullptr;
  int32_t stamp = 1;
  if (checkStamp) {
    stamp = ScriptFileStamp(path);
    if (stamp == 0) return nullptr;
  }

  std::lock_guard<std::mutex> guard(lock_);
  auto it = files_.find(path);
  if (it != files_.end()) {
    const FileBuffNode &node = *it->second;
    const bool fresh = !checkStamp || node.stamp == stamp;
    // A protected file cached for the other decoding mode is not the text asked for.
    const bool sameForm = !node.isProtected || node.decoded == decode;
    if (fresh && sameForm) {
      if (size) *size = node.size;
      if (isProtected) *isProtected = node.isProtected && node.decoded;
      return it->second;
    }
    files_.erase(it);  // readers still holding the old node keep it alive
  }

  std::shared_ptr<FileBuffNode> node = LoadFile(ScriptOpenPath(path));
  if (!node) return nullptr;
  node->stamp = stamp;
  char *text = node->text.get();
  if (text[0] == 1) {
    node->isProtected = true;
    if (decode) {
      if (static_cast<size_t>(node->size) < kZssHeaderSize) return nullptr;  // truncated
      uint32_t keyField = 0;
      for (int b = 0; b < 4; ++b)
        keyField |= static_cast<uint32_t>(static_cast<uint8_t>(text[1 + b])) << (8 * b);
      const uint8_t key = ZssKeyByte(keyField);
      const int32_t plainSize = node->size - static_cast<int32_t>(kZssHeaderSize);
      for (int32_t i = 0; i < plainSize; ++i)
        text[i] = static_cast<char>(static_cast<uint8_t>(text[i + kZssHeaderSize]) ^ key);
      text[plainSize] = 0;
      node->size = plainSize;
      node->decoded = true;
    }
  }
  if (size) *size = node->size;
  if (isProtected) *isProtected = node->isProtected && node->decoded;
  files_[path] = node;
  return node;
}

void TagMemZss::EmptyCache() {
  std::lock_guard<std::mutex> guard(lock_);
  files_.clear();
}

size_t TagMemZss::CachedCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return files_.size();
}

int CompileFile(TagSourceHost &host, int includingLine, const std::string &path) {
  if (host.IsIncluded(path)) {
    host.LogMessage(includingLine, kRepeatedInclude, path, true);
    host.CountWarning();
    return -1;
  }
  host.AddInclude(path);
  if (host.GetScriptPath().empty()) host.SetScriptPath(path);

  int32_t size = 0;
  bool isProtected = false;
  // Protected scripts are decoded in check mode too: they are checked as the platform runs them.
  TagZssText file = ReadScript(path, host.IsNested(), true, &size, &isProtected);
  if (!file) {
    if (!host.IsNested()) host.ShowError(includingLine, path, kCannotOpen);
    host.LogMessage(includingLine, kCannotOpen, path, false);
    host.CountError();
    return -2;
  }
  if (isProtected) host.SetProtected();

  if (host.IsRunMode() && !host.IsNested() && host.GetLineNo() > 0) host.WaitForHeadroom(100, 45);
  host.SetScriptPath(path);

  const char *text = file->text.get();
  const size_t end = static_cast<size_t>(size);
  size_t pos = 0;
  // One physical line into dst (at most cap bytes; CR, LF and CR LF end it and are dropped).
  // A longer line is cut and its remainder is read as the next line.
  auto readLine = [&](char *dst, size_t cap) {
    size_t k = 0;
    while (pos < end && k < cap && text[pos] != '\r' && text[pos] != '\n') dst[k++] = text[pos++];
    if (pos < end && text[pos] == '\r') {
      ++pos;
      if (pos < end && text[pos] == '\n') ++pos;
    } else if (pos < end && text[pos] == '\n') {
      ++pos;
    }
    return k;
  };

  char line[kMaxPhysicalLine + 1];
  int counter = 0;
  while (pos < end) {
    size_t len = readLine(line, kMaxPhysicalLine);
    ++counter;
    // A '\' followed only by blanks joins the next physical line in its place.
    while (len > 1 && pos < end) {
      size_t k = len;
      while (k > 0 && (line[k - 1] == ' ' || line[k - 1] == '\t')) --k;
      if (k == 0 || line[k - 1] != '\\') break;
      const size_t at = k - 1;
      len = at + readLine(line + at, kMaxPhysicalLine - at);
      ++counter;
    }
    line[len] = 0;
    if (host.CompileLine(line, static_cast<int>(len), counter) < 0) host.CountError();
  }
  return counter;
}
