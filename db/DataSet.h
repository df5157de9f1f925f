#pragma once
// The interface every database back end implements, the fetch-all result buffer, and a stored
// result set that the back ends which copy their rows into memory share.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zadiz::db {

// Widest column a fetch-all buffer keeps; longer values are cut.
inline constexpr int kMaxColumnWidth = 2048;

// A whole result set copied into one block: each row a fixed-width record, each value text cut
// to its column's width (no terminator when it fills the width).
struct TagField {
  std::string name;
  int offset = 0;
  int width = 0;
};

struct TagFields {
  std::vector<TagField> cols;
  int recordWidth = 0;
  int rows = 0;
  std::vector<char> block;  // rows * recordWidth bytes, zero-filled

  void Clear();
  // The stored text of (row 1-based, col 0-based), up to its first zero byte.
  std::string_view Value(int row, int col) const;
};

class TagDataSet {
public:
  virtual ~TagDataSet() = default;

  // Runs sql and copies its whole result set into out; the row count, or the negative exec
  // result, 0 without rows or columns.
  virtual int FetchAll(const std::string &sql, TagFields &out);
  // >= 0 on success, negative with the last error text set on failure.
  virtual int Exec(const std::string &sql) = 0;
  virtual int Rows() = 0;
  virtual int Cols() = 0;
  virtual int FieldName(int col, std::string &out) = 0;
  virtual int FieldIndex(const std::string &name) = 0;
  virtual int GetFieldByName(std::string &out, const std::string &name, int row) = 0;
  virtual int GetFieldByIndex(std::string &out, int col, int row) = 0;
  virtual int SetFieldByName(const std::string &, const std::string &, int) { return 0; }
  virtual int SetFieldByIndex(const std::string &, int, int) { return 0; }
  virtual void Close() = 0;
  virtual void SetDebug(int flag) { debug = flag; }

  // How wide a fetch-all column must be at least (the back end's declared width), 0 if unknown.
  virtual int DeclaredWidth(int) { return 0; }

  int status = 0;  // negative when the connection could not be opened
  int kind = 0;
  int debug = 0;
  std::string lastError;
  std::string text2;
};

// A result set held in memory: column names and every row's values as text (NULL reads as "").
// Rows 1-based, columns 0-based.
struct TagStoredResult {
  std::vector<std::string> names;
  std::vector<int> declared;  // declared widths, 0 when unknown
  std::vector<std::vector<std::string>> rows;
  bool present = false;

  void Clear();
  int FieldIndex(const std::string &name) const;  // case-insensitive; -1 when none
};

// Codes of the stored-result readers.
inline constexpr int kNoSuchColumn = -1;
inline constexpr int kNoSuchRow = -2;
inline constexpr int kUnknownName = -2;

// Reads a value of a stored result: the column index, or a negative code with out empty.
int ReadStored(const TagStoredResult &r, std::string &out, int col, int row);

// A back end that copies each result set into memory and answers every read from that copy.
class TagStoredData : public TagDataSet {
public:
  int Rows() override { return static_cast<int>(result_.rows.size()); }
  int Cols() override { return static_cast<int>(result_.names.size()); }
  int FieldName(int col, std::string &out) override;
  // The column's index; kUnknownName for a name not in the result, noResultIndex_ without one.
  int FieldIndex(const std::string &name) override;
  int GetFieldByName(std::string &out, const std::string &name, int row) override;
  int GetFieldByIndex(std::string &out, int col, int row) override;
  int DeclaredWidth(int col) override;

protected:
  int noResultIndex_ = kUnknownName;
  TagStoredResult result_;
};

// Strips leading and trailing spaces and tabs.
std::string_view TrimBlanks(std::string_view s);
// True when s starts with word, ASCII letters compared without case.
bool StartsWithNoCase(std::string_view s, std::string_view word);

}  // namespace zadiz::db
