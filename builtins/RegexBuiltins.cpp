/*
 * Connects script arguments to the regex operations. Each Run answers 0 unless the subject and the
 * pattern are both strings. It then hands the bytes on and writes any results back into script
 * variables as indexed strings.
 */
#include "builtins/RegexBuiltins.h"

#include "builtins/RegexOps.h"

namespace zadiz::builtins {

int32_t TagEreg::Run(const TagVar &subject, const TagVar &start, const TagVar &pattern,
                     TagVar &groups) {
  if (subject.Type() != VT_STR || pattern.Type() != VT_STR) return 0;
  // Group texts point into the subject; keep a copy when writing groups could overwrite it.
  std::string copy;
  std::string_view subj = subject.Bytes();
  // When the groups variable is the subject itself, matching runs on a copy, because
  // SetIndexedString rewrites that variable while the group views still point at its text.
  if (&groups == &subject) subj = copy = subject.Bytes();
  std::vector<RegexGroup> found;
  int32_t pos = RegexFind(subj, start.ToInt(), ArgText(pattern), &found);
  // Groups are written only after a match; a group that took no part leaves its index as it was.
  if (pos > 0)
    for (size_t i = 0; i < found.size(); ++i)
      if (found[i].set) SetIndexedString(groups, static_cast<int32_t>(i), found[i].text);
  return pos;
}

int32_t TagEregRepl::Run(TagVar &subject, const TagVar &pattern, const TagVar &replacement,
                         const TagVar &count) {
  if (subject.Type() != VT_STR || pattern.Type() != VT_STR) return 0;
  std::string repl = ArgAnyBytes(replacement);
  std::optional<std::string> out =
      RegexReplace(subject.Bytes(), ArgText(pattern), repl, count.ToInt());
  // A refused pattern or replacement leaves the subject unchanged and returns 0. A successful run
  // returns 1 even when nothing matched, since the subject is then rewritten with its own bytes.
  if (!out) return 0;
  subject.SetStrN(out->data(), out->size());
  return 1;
}

int32_t TagEregSplit::Run(const TagVar &subject, const TagVar &pattern, TagVar &pieces) {
  if (subject.Type() != VT_STR || pattern.Type() != VT_STR || pieces.IsConst()) return 0;
  std::string subj(subject.Bytes());  // pieces may be the subject itself
  std::optional<std::vector<std::string_view>> parts = RegexSplit(subj, ArgText(pattern));
  if (!parts) return 0;
  for (size_t i = 0; i < parts->size(); ++i)
    SetIndexedString(pieces, static_cast<int32_t>(i), (*parts)[i]);
  return static_cast<int32_t>(parts->size());
}

}  // namespace zadiz::builtins
