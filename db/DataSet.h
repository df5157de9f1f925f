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

// A value bound to a `?` placeholder of a statement.
struct TagDbParam {
  enum Kind {
    kNull,
    kInt,
    kFloat,
    kText
  } kind = kNull;
  int64_t i = 0;
  double f = 0;
  std::string text;  // the value's text form (kText: the value itself)
};
using TagDbParams = std::vector<TagDbParam>;

// Code of a statement whose placeholders and values do not pair up (or that cannot take values).
inline constexpr int kParamMismatch = -30;

class TagDataSet {
public:
  virtual ~TagDataSet() = default;

  // Runs sql and copies its whole result set into out; the row count, or the negative exec
  // result, 0 without rows or columns.
  virtual int FetchAll(const std::string &sql, TagFields &out);
  // >= 0 on success, negative with the last error text set on failure.
  virtual int Exec(const std::string &sql) = 0;
  // Exec with params bound to the `?` placeholders of sql, in order. This default serves the
  // back ends without binding: each placeholder becomes QuoteParam's literal.
  virtual int ExecParams(const std::string &sql, const TagDbParams &params);
  // FetchAll through ExecParams.
  virtual int FetchAllParams(const std::string &sql, const TagDbParams &params, TagFields &out);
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
  // The literal that stands for p in a statement's text: NULL, the number, or the text in
  // single quotes with each quote doubled (standard SQL). Back ends with a quoting function of
  // their own use it.
  virtual std::string QuoteParam(const TagDbParam &p);

protected:
  // Copies the current result set into out (the second half of FetchAll).
  int CopyResult(TagFields &out);

public:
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

// The byte offsets of the `?` placeholders of sql: question marks outside quoted text ('...',
// "...", `...`) and comments (-- to the line's end, /* ... */).
std::vector<size_t> PlaceholderOffsets(std::string_view sql);
// sql with each placeholder replaced by quote(value); false when the counts differ.
template <class Quote>
bool ExpandPlaceholders(const std::string &sql, const TagDbParams &params, Quote quote,
                        std::string &out) {
  const std::vector<size_t> at = PlaceholderOffsets(sql);
  if (at.size() != params.size()) return false;
  out.clear();
  size_t from = 0;
  for (size_t k = 0; k < at.size(); ++k) {
    out.append(sql, from, at[k] - from).append(quote(params[k]));
    from = at[k] + 1;
  }
  out.append(sql, from, std::string::npos);
  return true;
}
// The error text of a statement whose placeholders and values do not pair up.
std::string ParamCountError(size_t placeholders, size_t values);

// Strips leading and trailing spaces and tabs.
std::string_view TrimBlanks(std::string_view s);
// True when s starts with word, ASCII letters compared without case.
bool StartsWithNoCase(std::string_view s, std::string_view word);

}  // namespace zadiz::db
