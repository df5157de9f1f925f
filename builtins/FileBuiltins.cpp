// Files by handle, text appending shared by all lines, files and directories by name.
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "builtins/ScriptFiles.h"
#include "builtins/FileBuiltins.h"
#include "builtins/TxtAppend.h"
#include "log/Log.h"

namespace {

namespace fs = std::filesystem;

// Scripts write paths with either separator.
std::string PathArg(const TagVar &v) {
  // Example: a path written as logs\a.txt reaches the system as logs/a.txt.
  std::string p = v.CStr();
  for (char &c : p)
    if (c == '\\') c = '/';
  return p;
}

// fopen mode for the script's mode letters; nullptr when none of r, w, a, + is given.
const char *StreamMode(std::string_view m) {
  // Each letter is looked up on its own, so the order does not matter and other characters are
  // ignored.
  bool r = m.find('r') != m.npos, w = m.find('w') != m.npos, a = m.find('a') != m.npos,
       plus = m.find('+') != m.npos;
  // Append wins over w: "ra" opens for read and append ("a+b"), while "wa" opens for append only.
  if (a) return r ? "a+b" : "ab";
  // w truncates. With r or + it also reads, so "rw" opens "w+b".
  if (w) return (r || plus) ? "w+b" : "wb";
  if (r) return plus ? "r+b" : "rb";
  if (plus) return "r+b";
  return nullptr;
}

// "%4d%02d%02d %02d:%02d:%02d" of a file's last write, local time, in the two-second steps
// scripts have always compared file times in (an odd second reads as the even one below it).
std::string FileTimeText(time_t t) {
  struct tm tmv {};
  localtime_r(&t, &tmv);
  tmv.tm_sec &= ~1;
  char buf[80];  // room for any int the fields could hold
  std::snprintf(buf, sizeof buf, "%4d%02d%02d %02d:%02d:%02d", tmv.tm_year + 1900, tmv.tm_mon + 1,
                tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
  return buf;
}

// Sizes up to INT32_MAX stay integers. Larger ones, such as a 3221225472-byte file, become floats
// so they keep their value.
void SetSize(TagVar &out, int64_t n) {
  if (n <= INT32_MAX)
    out.SetInt(static_cast<int32_t>(n));
  else
    out.SetFloat(static_cast<double>(n));
}

// Paths matching a pattern (wildcards allowed), in sorted order.
std::vector<std::string> Matches(const std::string &pattern) {
  std::vector<std::string> out;
  // Zero-initialized so that globfree can run whatever glob returns. Any nonzero glob result, no
  // match included, leaves the list empty.
  glob_t g{};
  if (glob(pattern.c_str(), GLOB_NOSORT | GLOB_NOESCAPE, nullptr, &g) == 0)
    for (size_t i = 0; i < g.gl_pathc; ++i) out.emplace_back(g.gl_pathv[i]);
  globfree(&g);
  // Sorting is by byte value, so "B.txt" comes before "a.txt". This order decides which match
  // FileLenTime picks.
  std::sort(out.begin(), out.end());
  return out;
}

// Reads one line of at most 8191 bytes; false at end of file. The line is cut at its first CR
// or LF.
bool ReadLine(std::FILE *fp, std::string &line) {
  char buf[8192];
  // A line longer than 8191 bytes arrives in pieces, because fgets stops early and the next call
  // reads the rest.
  if (!std::fgets(buf, sizeof buf, fp)) return false;
  size_t n = std::strcspn(buf, "\r\n");
  line.assign(buf, n);
  return true;
}

// FileOpen(path, mode, handle): the new handle is written to the third argument and is also the
// result. It returns -1 for a non-string path, a mode with none of r, w, a or +, or a failed open.
class TagFileOpen : public TagFilesOper {
public:
  using TagFilesOper::TagFilesOper;
  int32_t Execute() override {
    const char *mode = StreamMode(A(1).CStr());
    if (A(0).Type() != VT_STR || !mode) return -1;
    std::FILE *fp = std::fopen(PathArg(A(0)).c_str(), mode);
    struct stat st {};
    // fopen can succeed on a directory, so fstat checks what was actually opened.
    if (fp && (fstat(fileno(fp), &st) != 0 || S_ISDIR(st.st_mode))) {
      std::fclose(fp);  // a directory is not a file
      fp = nullptr;
    }
    if (!fp) return -1;
    TTextFileSet &t = Own().files;
    // Handles come from a counter that only grows, so a closed handle never names a later file.
    const int32_t hd = t.counter++;
    t.files[hd].reset(fp);
    A(2).SetInt(hd);
    return hd;
  }
};

class TagFileClose : public TagFilesOper {
public:
  using TagFilesOper::TagFilesOper;
  int32_t Execute() override {
    // Erasing the entry destroys its unique_ptr, whose Closer calls fclose. An unknown handle
    // erases nothing, and the result is always 0.
    Own().files.files.erase(I(0));
    return 0;
  }
};

class TagFileCloseAll : public TagFilesOper {
public:
  using TagFilesOper::TagFilesOper;
  int32_t Execute() override {
    // The counter is not reset, so handles opened after this keep counting up.
    Own().files.files.clear();
    return 0;
  }
};

class TagFileRead : public TagFilesOper {
public:
  using TagFilesOper::TagFilesOper;
  int32_t Execute() override {
    std::FILE *fp = Own().files.Find(I(0));
    const int32_t n = I(1);
    std::string buf;
    if (fp) {
      char piece[1024];
      // A positive count reads at most that many bytes and shrinks the buffer to what fread got.
      // Zero or a negative count reads to end of file in 1 KiB pieces.
      if (n > 0) {
        buf.resize(size_t(n));
        buf.resize(std::fread(buf.data(), 1, size_t(n), fp));
      } else {
        size_t got;
        while ((got = std::fread(piece, 1, sizeof piece, fp)) > 0) buf.append(piece, got);
      }
    }
    A(2).SetStr(buf);
    return static_cast<int32_t>(buf.size());
  }
};

class TagFileReadLine : public TagFilesOper {
public:
  using TagFilesOper::TagFilesOper;
  int32_t Execute() override {
    std::FILE *fp = Own().files.Find(I(0));
    std::string line;
    // An unknown handle returns 0, the same as an empty line. Only end of file returns -1.
    if (!fp) {
      A(1).SetStr("");
      return 0;
    }
    if (!ReadLine(fp, line)) {
      A(1).SetStr("");
      return -1;
    }
    A(1).SetStr(line);
    return static_cast<int32_t>(line.size());
  }
};

class TagFileReadLines : public TagFilesOper {
public:
  using TagFilesOper::TagFilesOper;
  int32_t Execute() override {
    std::FILE *fp = Own().files.Find(I(0));
    if (!fp) return 0;
    std::string line;
    int32_t n = 0;
    while (ReadLine(fp, line)) {
      // A constant second argument only counts the lines. Otherwise the lines from the current
      // position are stored under keys 0, 1, 2 and so on.
      if (!A(1).IsConst()) {
        TagVar key;
        key.SetInt(n);
        A(1).Element(key).SetStr(line);
      }
      ++n;
    }
    return n;
  }
};

class TagFileMapLines : public TagFilesOper {
public:
  using TagFilesOper::TagFilesOper;
  int32_t Execute() override {
    std::FILE *fp = Own().files.Find(I(0));
    if (!fp) return 0;
    std::string line;
    int32_t n = 0;
    while (ReadLine(fp, line)) {
      ++n;
      // Each line's text maps to its 1-based number, so a repeated line ends up with the number of
      // its last occurrence.
      if (!A(1).IsConst()) {
        TagVar key;
        key.SetStr(line);
        A(1).Element(key).SetInt(n);
        key.SetNull();
      }
    }
    // Example: an open empty file returns 1 and three lines return 4, while an unknown handle
    // returns 0.
    return n + 1;
  }
};

class TagFileSeek : public TagFilesOper {
public:
  using TagFilesOper::TagFilesOper;
  int32_t Execute() override {
    std::FILE *fp = Own().files.Find(I(0));
    const int32_t pos = I(1);
    // The offset counts from the start of the file, so a successful seek to 0 and a failure both
    // return 0.
    if (!fp || pos < 0 || std::fseek(fp, pos, SEEK_SET) != 0) return 0;
    return pos;
  }
};

class TagFileWrite : public TagFilesOper {
public:
  using TagFilesOper::TagFilesOper;
  int32_t Execute() override {
    std::FILE *fp = Own().files.Find(I(0));
    if (!fp) return 0;
    const TagVar &v = A(1);
    // Strings are written byte for byte, embedded zero bytes included. Other values are written as
    // their text form.
    if (v.Type() == VT_STR) {
      std::fwrite(v.Bytes().data(), 1, v.Bytes().size(), fp);
    } else {
      std::string text = v.ToText(false);
      std::fwrite(text.data(), 1, text.size(), fp);
    }
    // The write is flushed before the statement returns, and the result is 0 whatever fwrite did.
    std::fflush(fp);
    return 0;
  }
};

// TextFileAppend(path, value, mode): mode 1 adds a newline, 2 also puts a millisecond timestamp in
// front, and 3 or more adds the script's current line number in brackets. Mode 0 or a negative
// mode appends the bare text.
class TagTextFileAppend : public TagFilesOper {
public:
  using TagFilesOper::TagFilesOper;
  int32_t Execute() override {
    if (A(0).Type() != VT_STR) return -1;
    const int32_t mode = I(2);
    std::string text;
    if (mode >= 2) {
      timespec ts{};
      clock_gettime(CLOCK_REALTIME, &ts);
      struct tm tmv {};
      localtime_r(&ts.tv_sec, &tmv);
      char buf[80];
      // Example: 123456789 nanoseconds gives 123 milliseconds.
      int ms = int(ts.tv_nsec / 1000000);
      if (mode == 2)
        std::snprintf(buf, sizeof buf, "%d-%02d-%02d %02d:%02d:%02d.%03d : ", tmv.tm_year + 1900,
                      tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec, ms);
      else
        std::snprintf(buf, sizeof buf,
                      "%d-%02d-%02d %02d:%02d:%02d.%03d [%d]: ", tmv.tm_year + 1900, tmv.tm_mon + 1,
                      tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec, ms, root_->LineNo());
      text = buf;
    }
    const TagVar &v = A(1);
    if (v.Type() == VT_STR)
      text.append(v.Bytes());
    else
      v.AppendText(text, false);
    // This applies to every mode from 1 up, so both timestamped forms also end in a newline.
    if (mode >= 1) text += '\n';
    return TTxtAppend::Instance().Append(PathArg(A(0)), text);
  }
};

class TagTextFileClose : public TagFilesOper {
public:
  using TagFilesOper::TagFilesOper;
  int32_t Execute() override { return TTxtAppend::Instance().Close(PathArg(A(0))); }
};

// Returns 0 on success and EISDIR when the source is not a regular file, a missing source
// included. Other failures return the filesystem error's code. An existing destination is
// overwritten.
int32_t CopyFile(const std::string &src, const std::string &dest) {
  std::error_code ec;
  if (!fs::is_regular_file(src, ec)) return EISDIR;
  fs::copy_file(src, dest, fs::copy_options::overwrite_existing, ec);
  return ec ? (ec.value() ? ec.value() : EIO) : 0;
}

class TagFileMove : public TagFilesOper {
public:
  using TagFilesOper::TagFilesOper;
  int32_t Execute() override {
    const std::string src = PathArg(A(0));
    const TagVar &dest = A(1);
    // rename fails with EXDEV across file systems. The file is then copied and the source
    // unlinked; other rename failures return their errno.
    if (dest.Type() == VT_STR) {
      const std::string to = PathArg(dest);
      if (std::rename(src.c_str(), to.c_str()) == 0) return 0;
      if (errno != EXDEV) return errno;
      int32_t r = CopyFile(src, to);  // across file systems: copy, then remove
      if (r != 0) return r;
      return ::unlink(src.c_str()) == 0 ? 0 : errno;
    }
    // Integer 0 deletes the source and integer 1 creates it empty or truncates it. Any other
    // destination returns -4.
    if (dest.Type() == VT_INT && dest.IntSlot() == 0) return ::unlink(src.c_str()) == 0 ? 0 : errno;
    if (dest.Type() == VT_INT && dest.IntSlot() == 1) {
      std::FILE *fp = std::fopen(src.c_str(), "wb");
      if (!fp) return errno;
      std::fclose(fp);
      return 0;
    }
    return -4;
  }
};

class TagFileCopy : public TagFilesOper {
public:
  using TagFilesOper::TagFilesOper;
  // Any copy failure becomes -4, whatever its code.
  int32_t Execute() override { return CopyFile(PathArg(A(0)), PathArg(A(1))) == 0 ? 0 : -4; }
};

class TagFileLenTime : public TagFilesOper {
public:
  using TagFilesOper::TagFilesOper;
  int32_t Execute() override {
    if (A(0).Type() != VT_STR) return -1;
    // The first match in sorted order that stat accepts supplies both the size and the time.
    // Wildcards are allowed.
    for (const std::string &p : Matches(PathArg(A(0)))) {
      struct stat st {};
      if (::stat(p.c_str(), &st) != 0) continue;
      SetSize(A(1), st.st_size);
      A(2).SetStr(FileTimeText(st.st_mtime));
      return 0;
    }
    return -2;
  }
};

class TagIsDirExist : public TagFilesOper {
public:
  using TagFilesOper::TagFilesOper;
  int32_t Execute() override {
    // The flag is cleared first so that every failure path leaves 0 in it.
    A(1).SetInt(0);
    if (A(0).Type() != VT_STR) return -1;
    std::string p = PathArg(A(0));
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    // Any matching path counts, file or directory.
    if (Matches(p).empty()) return -2;
    A(1).SetInt(1);
    return 0;
  }
};

class TagMakeDir : public TagFilesOper {
public:
  using TagFilesOper::TagFilesOper;
  int32_t Execute() override {
    if (A(0).Type() != VT_STR) return -1;
    // Creates one level only, with 0777 as reduced by the process umask.
    return ::mkdir(PathArg(A(0)).c_str(), 0777) == 0 ? 0 : -1;
  }
};

class TagRemoveDir : public TagFilesOper {
public:
  using TagFilesOper::TagFilesOper;
  int32_t Execute() override {
    if (A(0).Type() != VT_STR) return -1;
    return ::rmdir(PathArg(A(0)).c_str()) == 0 ? 0 : -1;
  }
};

class TagGetCurWorkDir : public TagFilesOper {
public:
  using TagFilesOper::TagFilesOper;
  int32_t Execute() override {
    char buf[1025];
    // A working directory too long for the buffer gives an empty string; the result is 0 either
    // way.
    A(0).SetStr(::getcwd(buf, sizeof buf) ? buf : "");
    return 0;
  }
};

class TagSetCurWorkDir : public TagFilesOper {
public:
  using TagFilesOper::TagFilesOper;
  int32_t Execute() override {
    const std::string dir = PathArg(A(0));
    WriteLog(("SetCurWorkDir:" + dir).c_str());
    if (::chdir(dir.c_str()) != 0) {
      // Nothing for the script to act on: the result stays 0, as for a change that worked.
    }
    return 0;
  }
};

class TagGetFileList : public TagFilesOper {
public:
  using TagFilesOper::TagFilesOper;
  int32_t Execute() override {
    if (A(0).Type() != VT_STR) return -1;
    int32_t n = 0;
    for (const std::string &p : Matches(PathArg(A(0)))) {
      struct stat st {};
      // Directories and paths that stat rejects take no index, so the three arrays stay in step
      // under keys 0 to n-1.
      if (::stat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
      TagVar key;
      key.SetInt(n);
      size_t slash = p.rfind('/');
      // Only the part after the last slash is stored. Each constant output is skipped on its own.
      if (!A(1).IsConst()) A(1).Element(key).SetStr(slash == p.npos ? p : p.substr(slash + 1));
      if (!A(2).IsConst()) SetSize(A(2).Element(key), st.st_size);
      if (!A(3).IsConst()) A(3).Element(key).SetStr(FileTimeText(st.st_mtime));
      ++n;
    }
    return n;
  }
};

}  // namespace

int RegisterFileBuiltins() {
  // Each registration result is kept so that only the keywords that registered are counted. Each
  // keyword includes its opening parenthesis.
  const bool done[] = {
      BindFiles<TagFileOpen>("FileOpen("),
      BindFiles<TagFileClose>("FileClose("),
      BindFiles<TagFileCloseAll>("FileCloseAll("),
      BindFiles<TagFileRead>("FileRead("),
      BindFiles<TagFileReadLine>("FileReadLine("),
      BindFiles<TagFileReadLines>("FileReadLines("),
      BindFiles<TagFileMapLines>("FileMapLines("),
      BindFiles<TagFileSeek>("FileSeek("),
      BindFiles<TagFileWrite>("FileWrite("),
      BindFiles<TagTextFileAppend>("TextFileAppend("),
      BindFiles<TagTextFileClose>("TextFileClose("),
      BindFiles<TagFileMove>("FileMove("),
      BindFiles<TagFileCopy>("FileCopy("),
      BindFiles<TagFileLenTime>("FileLenTime("),
      BindFiles<TagIsDirExist>("IsDirExist("),
      BindFiles<TagMakeDir>("MakeDir("),
      BindFiles<TagRemoveDir>("RemoveDir("),
      BindFiles<TagGetCurWorkDir>("GetCurWorkDir("),
      BindFiles<TagSetCurWorkDir>("SetCurWorkDir("),
      BindFiles<TagGetFileList>("GetFileList("),
  };
  int n = 0;
  for (bool ok : done) n += ok;
  return n;
}
