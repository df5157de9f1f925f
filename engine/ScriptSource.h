#pragma once
// Script files: the process-wide text cache (plain and protected files) and the reading of a
// file into logical lines for the statement compiler.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/SourceScan.h"

// ---- Protected script files -------------------------------------------------------------------
// Byte 0 is 1, bytes 1-4 a little-endian key field, the text from byte 5 on, each byte XORed
// with the key byte (key field / kZssKeyDivisor) & 0xFF. zss-protect writes the same format.
constexpr uint32_t kZssKeyDivisor = 9973;
constexpr size_t kZssHeaderSize = 5;

inline uint8_t ZssKeyByte(uint32_t keyField) {
  return static_cast<uint8_t>((keyField / kZssKeyDivisor) & 0xFF);
}
inline bool IsProtectedScript(std::string_view bytes) { return !bytes.empty() && bytes[0] == 1; }
// Protected form of `plain` with the given key field.
std::string ProtectScriptText(std::string_view plain, uint32_t keyField);

// ---- Text cache -------------------------------------------------------------------------------
// One cached file. The text is followed by a zero byte; for a protected file it is the decoded
// text when `decoded` is set.
struct FileBuffNode {
  int32_t stamp = 1;         // modification stamp, or 1 when read without a stamp check
  int32_t size = 0;          // text bytes, without the terminating zero
  bool isProtected = false;  // the file on disk is protected
  bool decoded = false;      // protected text was descrambled
  std::unique_ptr<char[]> text;
};

// Readers hold the node while they use the text, so a node replaced or emptied from the cache
// meanwhile stays valid for them.
using TagZssText = std::shared_ptr<const FileBuffNode>;

class TagMemZss {
public:
  static TagMemZss &Instance();

  // The file's text, or nullptr when the path is empty, the file is missing, unreadable or
  // empty (or a truncated protected file). `checkStamp`: reread when the file changed since it
  // was cached (nested programs). `decode`: descramble protected files (run mode).
  // *size receives the text length, *isProtected whether the file was a decoded protected one.
  TagZssText ReadScript(const std::string &path, bool checkStamp, bool decode, int32_t *size,
                        bool *isProtected);
  // Drops every cached file (before scripts are (re)loaded).
  void EmptyCache();
  size_t CachedCount() const;

private:
  TagMemZss() = default;
  mutable std::mutex lock_;
  std::map<std::string, TagZssText> files_;  // keyed by the path as written
};

inline TagZssText ReadScript(const std::string &path, bool checkStamp, bool decode, int32_t *size,
                             bool *isProtected) {
  return TagMemZss::Instance().ReadScript(path, checkStamp, decode, size, isProtected);
}
inline void EmptyCache() { TagMemZss::Instance().EmptyCache(); }

// The modification stamp of a file (any stable 32-bit value that changes when the file is
// written; never 1), or 0 when the file does not exist.
int32_t ScriptFileStamp(const std::string &path);
// A script path opened on this system: '\' written in scripts is a separator.
std::string ScriptOpenPath(const std::string &path);

// ---- Compiling a file -------------------------------------------------------------------------
// What reading a file needs from the program being compiled. The main program (or a nested
// program) implements it; "program" below is that one.
class TagSourceHost : public TagDiagSink {
public:
  // Include list of the main program, paths compared as written.
  virtual bool IsIncluded(const std::string &path) const = 0;
  virtual void AddInclude(const std::string &path) = 0;
  // The program's script path (diagnostics name it).
  virtual const std::string &GetScriptPath() const = 0;
  virtual void SetScriptPath(const std::string &path) = 0;
  virtual bool IsRunMode() const = 0;  // false for a check-only build
  virtual bool IsNested() const = 0;   // built by RunZss
  virtual int GetLineNo() const = 0;   // telephone line number
  // Waits until the process's processor use is below 55 percent, at most rounds x pauseMs.
  virtual void WaitForHeadroom(int rounds, int pauseMs) = 0;
  // Operator error box; CompileFile never calls it for a nested program.
  virtual void ShowError(int line, const std::string &text, const std::string &detail) = 0;
  virtual void CountError() = 0;
  virtual void CountWarning() = 0;
  // A protected script file was read (the debugger refuses to show the program).
  virtual void SetProtected() = 0;
  // One logical line (zero-terminated, `length` bytes) with its line number: compiled into the
  // script function being defined if a definition is open, else into the program. Returns < 0
  // when the line had an error; CompileFile counts that error (CountError), so CompileLine
  // must not count it again.
  virtual int CompileLine(const char *text, int length, int lineNo) = 0;
};

constexpr int kMaxPhysicalLine = 1024;

// Reads `path` (included from line `includingLine`, 0 for the main file) and hands every logical
// line to host.CompileLine. Returns the number of physical lines read, -1 when the file was
// already included ("重复包含文件" warning), -2 when it cannot be read ("打不开文件错误").
// The including statement restores the script path afterwards.
int CompileFile(TagSourceHost &host, int includingLine, const std::string &path);
