#pragma once
// The keyword table as the platform sees it: every row with its family and whether a family has
// registered its class. The manual's builtin reference (docs/builtins/<family>.md) is checked
// against this listing.
#include <cstdio>
#include <string>
#include <string_view>

// The family slug of a keyword category, e.g. "voice-call"; it is also the name of the family's
// page in docs/builtins/.
const char *KeywordFamilySlug(int category);

// True when the row can be compiled: a control statement of the language or a builtin whose
// family is registered. Call after RegisterAllBuiltinFamilies().
bool KeywordRowBuilt(int row);

// The form the builtin reference gives a builtin, e.g. "r = GetKeys(keys, maxlen, timeout)" for
// "GetKeys" or "GetKeys(" (any case); "" when the reference has none.
std::string BuiltinForm(std::string_view name);

// One line per row: "row name family built|not-built source", columns aligned; source is the file
// that registers the row's class (the compiler's own file for the control statements, "-" for a
// row no family has registered). Under a builtin with a form in the reference, that form,
// indented. Returns the row count.
int PrintKeywordTable(std::FILE *out);
