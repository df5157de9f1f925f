/*
 * Implements the fetch-all copy, placeholder expansion for back ends without binding, and the
 * stored-result readers. FetchAll and FetchAllParams clear the buffer, run the statement through
 * Exec or ExecParams, then CopyResult reads the result twice through the back end's Rows, Cols,
 * FieldName, DeclaredWidth and GetFieldByIndex to size and then fill one block. ExecParams locates
 * placeholders with PlaceholderOffsets, splices in QuoteParam's literals and reports a count
 * mismatch as kParamMismatch with lastError set. TagStoredData answers every read from its
 * TagStoredResult through ReadStored.
 */
#include "db/DataSet.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace zadiz::db {

void TagFields::Clear() {
  cols.clear();
  recordWidth = 0;
  rows = 0;
  block.clear();
  // Releases the memory of an earlier large result, not only its size.
  block.shrink_to_fit();
}

std::string_view TagFields::Value(int row, int col) const {
  // An out-of-range cell reads as an empty view, the same as an empty value.
  if (col < 0 || col >= static_cast<int>(cols.size()) || row < 1 || row > rows) return {};
  const TagField &f = cols[col];
  const char *p = block.data() + static_cast<size_t>(row - 1) * recordWidth + f.offset;
  // strnlen stops at the width because a value that fills its width has no terminator.
  return std::string_view(p, strnlen(p, f.width));
}

int TagDataSet::FetchAll(const std::string &sql, TagFields &out) {
  // Clearing first leaves out empty when Exec fails.
  out.Clear();
  int r = Exec(sql);
  if (r < 0) return r;
  return CopyResult(out);
}

int TagDataSet::FetchAllParams(const std::string &sql, const TagDbParams &params, TagFields &out) {
  out.Clear();
  int r = ExecParams(sql, params);
  if (r < 0) return r;
  return CopyResult(out);
}

int TagDataSet::ExecParams(const std::string &sql, const TagDbParams &params) {
  std::string text;
  if (!ExpandPlaceholders(
          sql, params, [this](const TagDbParam &p) { return QuoteParam(p); }, text)) {
    // The error recounts the placeholders; for "a=? and b=?" with one value it reads "the
    // statement has 2 placeholders for 1 values".
    lastError = ParamCountError(PlaceholderOffsets(sql).size(), params.size());
    return kParamMismatch;
  }
  return Exec(text);
}

std::string TagDataSet::QuoteParam(const TagDbParam &p) {
  switch (p.kind) {
    case TagDbParam::kNull: return "NULL";
    case TagDbParam::kInt:
    case TagDbParam::kFloat: return p.text;
    case TagDbParam::kText: break;
  }
  std::string q = "'";
  for (char c : p.text) {
    // For example, O'Brien becomes 'O''Brien'.
    if (c == '\'') q += '\'';
    q += c;
  }
  return q + "'";
}

std::vector<size_t> PlaceholderOffsets(std::string_view sql) {
  std::vector<size_t> at;
  for (size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    if (c == '?') {
      at.push_back(i);
    } else if (c == '\'' || c == '"' || c == '`') {
      // A doubled quote inside quoted text is one quote: the scan leaves and re-enters.
      size_t end = sql.find(c, i + 1);
      i = end == std::string_view::npos ? sql.size() : end;
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      size_t end = sql.find('\n', i);
      // An unterminated comment skips the rest of the statement; i rests on the newline, which the
      // loop's increment passes.
      i = end == std::string_view::npos ? sql.size() : end;
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      size_t end = sql.find("*/", i + 2);
      i = end == std::string_view::npos ? sql.size() : end + 1;
    }
  }
  return at;
}

std::string ParamCountError(size_t placeholders, size_t values) {
  return "the statement has " + std::to_string(placeholders) + " placeholders for " +
         std::to_string(values) + " values";
}

int TagDataSet::CopyResult(TagFields &out) {
  const int rows = Rows(), cols = Cols();
  // Returns 0 with out still empty.
  if (rows <= 0 || cols <= 0) return 0;
  // Every value is read twice (width, then copy) so that the block is allocated once.
  std::vector<std::string> values(static_cast<size_t>(rows) * cols);
  out.cols.resize(cols);
  for (int c = 0; c < cols; ++c) {
    FieldName(c, out.cols[c].name);
    // A width of at least 1 gives every column a slot even when its values are all empty.
    out.cols[c].width = std::max(1, DeclaredWidth(c));
  }
  for (int row = 1; row <= rows; ++row)
    for (int c = 0; c < cols; ++c) {
      std::string &v = values[static_cast<size_t>(row - 1) * cols + c];
      // A value that cannot be read is stored as empty.
      if (GetFieldByIndex(v, c, row) < 0) v.clear();
      out.cols[c].width = std::max(out.cols[c].width, static_cast<int>(v.size()));
    }
  int offset = 0;
  for (TagField &f : out.cols) {
    // Widths 3 and 5 give offsets 0 and 3 and a record width of 8; anything wider than
    // kMaxColumnWidth is cut when copied.
    f.width = std::min(f.width, kMaxColumnWidth);
    f.offset = offset;
    offset += f.width;
  }
  out.recordWidth = offset;
  try {
    out.block.assign(static_cast<size_t>(rows) * offset, 0);
  } catch (const std::bad_alloc &) {
    out.Clear();
    // Allocation failure returns -3 with out cleared.
    return -3;
  }
  for (int row = 1; row <= rows; ++row)
    for (int c = 0; c < cols; ++c) {
      const std::string &v = values[static_cast<size_t>(row - 1) * cols + c];
      const TagField &f = out.cols[c];
      // Shorter values keep the block's zero fill after them as their terminator.
      std::memcpy(out.block.data() + static_cast<size_t>(row - 1) * offset + f.offset, v.data(),
                  std::min(v.size(), static_cast<size_t>(f.width)));
    }
  out.rows = rows;
  return rows;
}

void TagStoredResult::Clear() {
  names.clear();
  declared.clear();
  rows.clear();
  present = false;
}

int TagStoredResult::FieldIndex(const std::string &name) const {
  for (size_t i = 0; i < names.size(); ++i)
    if (strcasecmp(names[i].c_str(), name.c_str()) == 0) return static_cast<int>(i);
  return -1;
}

int ReadStored(const TagStoredResult &r, std::string &out, int col, int row) {
  out.clear();
  if (col < 0 || col >= static_cast<int>(r.names.size())) return kNoSuchColumn;
  if (row < 1 || row > static_cast<int>(r.rows.size())) return kNoSuchRow;
  const auto &values = r.rows[row - 1];
  // A row with fewer values than names reads as empty but still returns the column index.
  if (col < static_cast<int>(values.size())) out = values[col];
  return col;
}

int TagStoredData::FieldName(int col, std::string &out) {
  out.clear();
  if (col < 0 || col >= Cols()) return kNoSuchColumn;
  out = result_.names[col];
  return 0;
}

int TagStoredData::FieldIndex(const std::string &name) {
  // Without a result set the subclass's chosen code is returned.
  if (!result_.present) return noResultIndex_;
  int i = result_.FieldIndex(name);
  return i < 0 ? kUnknownName : i;
}

int TagStoredData::GetFieldByName(std::string &out, const std::string &name, int row) {
  int col = FieldIndex(name);
  if (col < 0) {
    out.clear();
    return col;
  }
  return GetFieldByIndex(out, col, row);
}

int TagStoredData::GetFieldByIndex(std::string &out, int col, int row) {
  return ReadStored(result_, out, col, row);
}

int TagStoredData::DeclaredWidth(int col) {
  return col >= 0 && col < static_cast<int>(result_.declared.size()) ? result_.declared[col] : 0;
}

std::string_view TrimBlanks(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

bool StartsWithNoCase(std::string_view s, std::string_view word) {
  // The length check comes first so strncasecmp never reads past the end of s.
  return s.size() >= word.size() && strncasecmp(s.data(), word.data(), word.size()) == 0;
}

}  // namespace zadiz::db
