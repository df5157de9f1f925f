// dBASE III table files: fixed-width records after a header that describes the fields.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "db/SqlBackEnds.h"

namespace zadiz::db {

namespace {

// Size of the file header; the field descriptors that follow are the same size.
constexpr int kHeaderSize = 32;
constexpr int kDescriptorSize = 32;
// The longest value SetFieldByIndex accepts, in bytes.
constexpr size_t kMaxValue = 1000;
constexpr int kCannotOpen = -5, kBadHeader = -7;

struct TagDbfField {
  std::string name;
  char type = 'C';
  int offset = 0;
  int length = 0;
};

// Little-endian readers for the header's 16- and 32-bit numbers.
unsigned U16(const unsigned char *p) { return p[0] | (p[1] << 8); }
unsigned U32(const unsigned char *p) {
  // The top byte is widened before the shift, so it never shifts into an int's sign bit.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<unsigned>(p[3]) << 24);
}

class TagDbfData : public TagDataSet {
public:
  // status is Open's result: 0, or a negative code.
  explicit TagDbfData(const std::string &path) { status = Open(path); }
  ~TagDbfData() override { Close(); }

  // The "statement" of a table file is the name of the file to open: there is nothing to bind.
  int ExecParams(const std::string &sql, const TagDbParams &params) override {
    if (params.empty()) return Exec(sql);
    lastError = "a table file takes no values";
    return kParamMismatch;
  }
  // Closes the current file and opens the named one; the return is the new status.
  int Exec(const std::string &sql) override {
    lastError.clear();
    Close();
    status = Open(sql);
    return status;
  }
  // Reads the record count from header bytes 4..7 on each call, so appended records show at once.
  // The top bit is masked so the count stays non-negative, and a failed read counts as 0 rows.
  int Rows() override {
    if (!file_) return 0;
    unsigned char h[kHeaderSize];
    if (std::fseek(file_, 0, SEEK_SET) != 0 || std::fread(h, 1, kHeaderSize, file_) != kHeaderSize)
      return 0;
    return static_cast<int>(U32(h + 4) & 0x7fffffff);
  }
  int Cols() override { return static_cast<int>(fields_.size()); }
  int FieldName(int col, std::string &out) override {
    out.clear();
    if (col < 0 || col >= Cols()) return -1;
    out = fields_[col].name;
    return 0;
  }
  int FieldIndex(const std::string &name) override {
    for (size_t i = 0; i < fields_.size(); ++i)
      if (strcasecmp(fields_[i].name.c_str(), name.c_str()) == 0) return static_cast<int>(i);
    return -1;
  }
  // The name lookup here is case-sensitive through ExactIndex, unlike FieldIndex.
  int GetFieldByName(std::string &out, const std::string &name, int row) override {
    int col = ExactIndex(name);
    if (col < 0) {
      out.clear();
      return -1;
    }
    return GetFieldByIndex(out, col, row);
  }
  int GetFieldByIndex(std::string &out, int col, int row) override {
    out.clear();
    if (col < 0 || col >= Cols()) return -1;
    if (!ReadRecord(row)) return -2;
    const TagDbfField &f = fields_[col];
    out.assign(record_.data() + f.offset, f.length);
    // Returns the column index, not the length; the value keeps the field's padding.
    return col;
  }
  int SetFieldByName(const std::string &value, const std::string &name, int row) override {
    int col = ExactIndex(name);
    return col < 0 ? -1 : SetFieldByIndex(value, col, row);
  }
  // Row -1 appends after the last record; any other row must be 1..count. Returns the row written,
  // -1 for a missing file, a bad column or a value over 1000 bytes, and -4 for a bad row or a
  // failed write.
  int SetFieldByIndex(const std::string &value, int col, int row) override {
    if (!file_ || col < 0 || col >= Cols() || value.size() > kMaxValue) return -1;
    const int count = Rows();
    if (row != -1 && (row < 1 || row > count || !ReadRecord(row))) return -4;
    // A record of the wrong size, for example when none was read yet, becomes all spaces.
    // Otherwise the last record read is the base, so on append its other fields are copied into
    // the new record.
    if (record_.size() != recordLength_) record_.assign(recordLength_, ' ');
    const TagDbfField &f = fields_[col];
    // Right-aligned: spaces on the left, anything beyond the field's width cut off.
    std::string cell(f.length, ' ');
    // Example: "42" in a 5-wide field becomes "   42", and "1234567" becomes "12345".
    const size_t n = std::min(value.size(), static_cast<size_t>(f.length));
    std::memcpy(cell.data() + (f.length - n), value.data(), n);
    std::memcpy(record_.data() + f.offset, cell.data(), f.length);
    const int target = row == -1 ? count + 1 : row;
    const long at =
        static_cast<long>(headerLength_) + static_cast<long>(target - 1) * recordLength_;
    if (std::fseek(file_, at, SEEK_SET) != 0 ||
        std::fwrite(record_.data(), 1, recordLength_, file_) != recordLength_)
      return -4;
    // An append writes the end-of-file marker again after the new record.
    if (row == -1 && std::fputc(0x1A, file_) == EOF) return -4;
    // The header takes the new count and today's date.
    WriteHeader(row == -1 ? count + 1 : count);
    std::fflush(file_);
    return target;
  }
  void Close() override {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    fields_.clear();
    record_.clear();
  }

private:
  int Open(const std::string &path) {
    // Opened for reading and writing, because SetField writes records in place.
    file_ = std::fopen(ScriptPath(path).c_str(), "r+b");
    if (!file_) {
      lastError = "cannot open " + path;
      return kCannotOpen;
    }
    unsigned char h[kHeaderSize];
    if (std::fread(h, 1, kHeaderSize, file_) != kHeaderSize) return Refuse(kCannotOpen);
    // Any other first byte refuses the file with kBadHeader.
    if (h[0] != 0x03 && h[0] != 0x83) return Refuse(kBadHeader);
    headerLength_ = U16(h + 8);
    recordLength_ = U16(h + 10);
    if (headerLength_ < kHeaderSize + kDescriptorSize + 1 || recordLength_ < 2)
      return Refuse(kBadHeader);
    // Descriptors fill the header after its first 32 bytes plus one terminator byte. For example,
    // a 97-byte header gives (97 - 1) / 32 - 1 = 2 fields.
    const int count = (static_cast<int>(headerLength_) - 1) / kDescriptorSize - 1;
    int offset = 1;  // after the deletion flag
    for (int i = 0; i < count; ++i) {
      unsigned char d[kDescriptorSize];
      if (std::fread(d, 1, kDescriptorSize, file_) != kDescriptorSize) return Refuse(kBadHeader);
      if (d[0] == 0x0D) break;  // the descriptors end early
      TagDbfField f;
      f.name.assign(reinterpret_cast<const char *>(d),
                    strnlen(reinterpret_cast<const char *>(d), 11));
      f.type = static_cast<char>(d[11]);
      f.length = d[16];
      f.offset = offset;
      offset += f.length;
      // A zero-width field, or fields that overrun the record length, refuse the whole file.
      if (f.length == 0 || offset > static_cast<int>(recordLength_)) return Refuse(kBadHeader);
      fields_.push_back(std::move(f));
    }
    return 0;
  }
  int Refuse(int code) {
    // The text depends only on the code, so a short descriptor read is also reported as not a
    // dBASE III table.
    lastError = code == kCannotOpen ? "short header" : "not a dBASE III table";
    Close();
    return code;
  }
  int ExactIndex(const std::string &name) const {
    for (size_t i = 0; i < fields_.size(); ++i)
      if (fields_[i].name == name) return static_cast<int>(i);
    return -1;
  }
  bool ReadRecord(int row) {
    if (!file_ || row < 1 || row > Rows()) return false;
    std::vector<char> r(recordLength_);
    const long at = static_cast<long>(headerLength_) + static_cast<long>(row - 1) * recordLength_;
    if (std::fseek(file_, at, SEEK_SET) != 0 ||
        std::fread(r.data(), 1, r.size(), file_) != r.size())
      return false;
    // Zero bytes in a record read back as spaces.
    for (char &c : r)
      if (c == 0) c = ' ';
    record_ = std::move(r);
    return true;
  }
  void WriteHeader(int count) {
    time_t now = std::time(nullptr);
    tm t{};
    localtime_r(&now, &t);
    // Header bytes 1..3 take the year since 1900, the month and the day; bytes 4..7 take the
    // record count, little-endian.
    unsigned char h[7] = {static_cast<unsigned char>(t.tm_year),
                          static_cast<unsigned char>(t.tm_mon + 1),
                          static_cast<unsigned char>(t.tm_mday)};
    const unsigned n = static_cast<unsigned>(count);
    h[3] = n & 0xff;
    h[4] = (n >> 8) & 0xff;
    h[5] = (n >> 16) & 0xff;
    h[6] = (n >> 24) & 0xff;
    // Date and count are written only when the seek succeeds; the result of the write is not
    // checked.
    if (std::fseek(file_, 1, SEEK_SET) == 0) std::fwrite(h, 1, sizeof h, file_);
  }

  FILE *file_ = nullptr;
  unsigned headerLength_ = 0;
  size_t recordLength_ = 0;
  std::vector<TagDbfField> fields_;
  std::vector<char> record_;
};

}  // namespace

// Only a1, the path, is used.
std::unique_ptr<TagDataSet> OpenDbfData(const TagDbOpenArgs &a) {
  return std::make_unique<TagDbfData>(a.a1);
}

}  // namespace zadiz::db
