/*
 * Implements the regex operations on PCRE2's 8-bit library. Each call compiles its pattern afresh,
 * together with a match-data block sized for it, and the unique_ptr deleters free both on every
 * return path. RegexFind runs a single match from a given offset. RegexReplace and RegexSplit
 * instead drive a MatchWalker over the whole subject; the walker keeps its offset and options
 * between calls and reuses the compiled pattern's match data, so Start and End hold only until the
 * next call.
 */
#include "builtins/RegexOps.h"

// Must be defined before pcre2.h is included so that the unsuffixed names resolve to the 8-bit
// functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>

#include "builtins/TextOps.h"

namespace zadiz::builtins {

namespace {

struct CodeFree {
  void operator()(pcre2_code *c) const { pcre2_code_free(c); }
};
struct MatchFree {
  void operator()(pcre2_match_data *m) const { pcre2_match_data_free(m); }
};
using CodePtr = std::unique_ptr<pcre2_code, CodeFree>;
using MatchPtr = std::unique_ptr<pcre2_match_data, MatchFree>;

PCRE2_SPTR Bytes(std::string_view s) { return reinterpret_cast<PCRE2_SPTR>(s.data()); }

struct Compiled {
  CodePtr code;
  MatchPtr match;
};

// Gives nullopt when the pattern fails to compile (the error code and offset are dropped) or when
// no match data can be made for it.
std::optional<Compiled> Compile(std::string_view pattern) {
  int err = 0;
  PCRE2_SIZE errOff = 0;
  CodePtr code(pcre2_compile(Bytes(pattern), pattern.size(), 0, &err, &errOff, nullptr));
  if (!code) return std::nullopt;
  MatchPtr md(pcre2_match_data_create_from_pattern(code.get(), nullptr));
  if (!md) return std::nullopt;
  return Compiled{std::move(code), std::move(md)};
}

// Walks the matches of a compiled pattern from the start of the subject. After an empty match
// it asks for a non-empty one at the same place and, failing that, moves on one byte.
class MatchWalker {
public:
  MatchWalker(const Compiled &re, std::string_view subject) : re_(re), subject_(subject) {}

  // 1 on a match (Start/End valid), 0 when there are no more, -1 on a library error.
  int Next() {
    for (;;) {
      // After an empty match at the very end, the one-byte step moves past the subject and the
      // walk ends here.
      if (offset_ > subject_.size()) return 0;
      int rc = pcre2_match(re_.code.get(), Bytes(subject_), subject_.size(), offset_, options_,
                           re_.match.get(), nullptr);
      if (rc == PCRE2_ERROR_NOMATCH) {
        // A failure in plain mode means there are no further matches. A failure in the retry mode
        // only rules out a non-empty match at this offset.
        if (options_ == 0) return 0;
        options_ = 0;
        ++offset_;
        continue;
      }
      if (rc < 0) return -1;
      PCRE2_SIZE *ov = pcre2_get_ovector_pointer(re_.match.get());
      start_ = ov[0];
      // The end is clamped to the start so that a match never has a negative length.
      end_ = ov[1] < ov[0] ? ov[0] : ov[1];
      // Example: pattern "x*" over "ab" matches empty at 0. The anchored non-empty retry at 0
      // fails, so the walk steps to 1, then to 2, giving empty matches at 0, 1 and 2 before it
      // stops.
      options_ = start_ == end_ ? (PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED) : 0;
      offset_ = end_;
      return 1;
    }
  }
  size_t Start() const { return start_; }
  size_t End() const { return end_; }

private:
  const Compiled &re_;
  std::string_view subject_;
  size_t offset_ = 0;
  uint32_t options_ = 0;
  size_t start_ = 0, end_ = 0;
};

}  // namespace

int32_t RegexFind(std::string_view subject, int64_t start, std::string_view pattern,
                  std::vector<RegexGroup> *groups) {
  // A start equal to the subject length is allowed, so an empty match at the end can still be
  // found.
  if (start < 0 || static_cast<uint64_t>(start) > subject.size()) return 0;
  std::optional<Compiled> re = Compile(pattern);
  if (!re) return 0;
  int rc = pcre2_match(re->code.get(), Bytes(subject), subject.size(), static_cast<size_t>(start),
                       0, re->match.get(), nullptr);
  // No match and every library error both give 0.
  if (rc <= 0) return 0;
  PCRE2_SIZE *ov = pcre2_get_ovector_pointer(re->match.get());
  // rc counts up to the highest group that matched, so trailing groups that took no part are
  // absent from groups rather than present as unset.
  groups->assign(static_cast<size_t>(rc), RegexGroup{});
  for (int i = 0; i < rc; ++i) {
    if (ov[2 * i] == PCRE2_UNSET) continue;
    size_t b = ov[2 * i], e = ov[2 * i + 1] < b ? b : ov[2 * i + 1];
    (*groups)[static_cast<size_t>(i)] = {true, subject.substr(b, e - b)};
  }
  // One-based, so a match at byte 0 returns 1 and 0 remains free to mean no match.
  return static_cast<int32_t>(ov[0] + 1);
}

std::optional<std::string> RegexReplace(std::string_view subject, std::string_view pattern,
                                        std::string_view replacement, int64_t count) {
  std::optional<Compiled> re = Compile(pattern);
  if (!re) return std::nullopt;
  std::string out;
  size_t copied = 0;  // subject bytes already in `out`
  MatchWalker walk(*re, subject);
  // Starts at 64 bytes. When the library reports that the buffer is too small, it also reports the
  // length it needs, and the loop grows the buffer and retries.
  std::string piece(64, '\0');
  // A count of 0 replaces nothing and returns a copy of the subject; a negative count means no
  // limit.
  for (int64_t done = 0; count < 0 || done < count; ++done) {
    int rc = walk.Next();
    if (rc < 0) return std::nullopt;
    if (rc == 0) break;
    // The bytes between the previous match and this one are copied here, because the
    // replacement-only mode returns just the replacement text.
    out.append(subject.substr(copied, walk.Start() - copied));
    const uint32_t opts = PCRE2_SUBSTITUTE_MATCHED | PCRE2_SUBSTITUTE_REPLACEMENT_ONLY |
                          PCRE2_SUBSTITUTE_UNSET_EMPTY | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH;
    for (;;) {
      PCRE2_SIZE len = piece.size();
      int sr = pcre2_substitute(re->code.get(), Bytes(subject), subject.size(), 0, opts,
                                re->match.get(), nullptr, Bytes(replacement), replacement.size(),
                                reinterpret_cast<PCRE2_UCHAR *>(piece.data()), &len);
      if (sr == PCRE2_ERROR_NOMEMORY) {
        piece.resize(len + 1);
        continue;
      }
      if (sr < 0) return std::nullopt;
      out.append(piece.data(), len);
      break;
    }
    // The size is checked after every match, so a growing result stops as soon as it passes the
    // bound.
    if (out.size() > kMaxBuiltString) return std::nullopt;
    copied = walk.End();
  }
  out.append(subject.substr(copied));
  return out;
}

std::optional<std::vector<std::string_view>> RegexSplit(std::string_view subject,
                                                        std::string_view pattern) {
  std::optional<Compiled> re = Compile(pattern);
  if (!re) return std::nullopt;
  std::vector<std::string_view> pieces;
  size_t p = 0;
  MatchWalker walk(*re, subject);
  for (int rc; (rc = walk.Next()) != 0;) {
    if (rc < 0) return std::nullopt;
    // The start is clamped so that a piece never runs backwards over the previous match.
    size_t s = walk.Start() < p ? p : walk.Start();
    pieces.push_back(subject.substr(p, s - p));
    p = walk.End();
  }
  // The trailing piece is always added. For example, "," over "a,,b" gives "a", "" and "b", and a
  // subject with no match gives one piece: the whole subject.
  pieces.push_back(subject.substr(p));
  return pieces;
}

}  // namespace zadiz::builtins
