#pragma once
// Perl-compatible regular expressions over byte strings (PCRE2, 8-bit, no UTF mode) for Ereg,
// EregRepl and EregSplit. Patterns are compiled at each call with default options. Every
// function reports an invalid pattern, or a match the library gives up on (its match limits), as
// a failure rather than a match.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zadiz::builtins {

struct RegexGroup {
  bool set = false;  // false for a group that took no part in the match
  std::string_view text;
};

// Ereg: first match at or after byte offset `start`. Returns its 1-based start position and
// fills `groups` (group 0 = whole match), or 0 with `groups` untouched when there is no match,
// the offset is outside the subject or the pattern is invalid.
int32_t RegexFind(std::string_view subject, int64_t start, std::string_view pattern,
                  std::vector<RegexGroup> *groups);

// EregRepl: replace at most `count` matches (all when count < 0) from the start; the
// replacement may refer to groups as $n, ${n} or ${name}, "$$" is a dollar sign, and a group
// that took no part gives the empty text. nullopt when the pattern or the replacement is
// refused, or when the result would outgrow kMaxBuiltString.
std::optional<std::string> RegexReplace(std::string_view subject, std::string_view pattern,
                                        std::string_view replacement, int64_t count);

// EregSplit: the texts between matches, the last one being the text after the last match.
// After an empty match the search retries at the same place for a non-empty match and otherwise
// moves on by one byte, so that every pattern terminates. nullopt when the pattern is refused.
std::optional<std::vector<std::string_view>> RegexSplit(std::string_view subject,
                                                        std::string_view pattern);

}  // namespace zadiz::builtins
