#pragma once
// Character-set and transfer encodings of StrToUnicode / UnicodeToStr: the system code page
// (CODE_PAGE, converted with iconv), UTF-8, UTF-7, UTF-16LE, percent-encoding and Base64.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zadiz::builtins {

// The system code page scripts' text is in: an iconv charset name ("UTF-8" by default, "GBK" on
// Chinese installations). Returns false, keeping the old one, when iconv does not know the name.
// Set once at start-up from the run configuration; safe to call from any thread.
bool SetSystemCodePage(std::string_view name);
std::string GetSystemCodePage();

// Code page text -> the given Unicode form. Undecodable input bytes become U+FFFD, as the
// platform's own conversions do. nullopt when the conversion cannot be set up.
enum class UnicodeForm {
  Utf8,
  Utf7,
  Utf16Le
};
std::optional<std::string> CodePageToUnicode(std::string_view text, UnicodeForm form);
// The given Unicode form -> code page text. Characters the code page lacks become '?', invalid
// input sequences U+FFFD (so '?' as well in code pages without it). UTF-16LE input ends at its
// first zero unit; an odd last byte is ignored.
std::optional<std::string> UnicodeToCodePage(std::string_view bytes, UnicodeForm form);

// Percent-encoding: "!"-"$", "&"-"*" and ","-"~" stay, every other byte becomes "%XX".
std::string PercentEncode(std::string_view bytes);
// "%" with two hex digits becomes that byte; everything else, including a lone "%", is copied.
std::string PercentDecode(std::string_view text);

std::string Base64Encode(std::string_view bytes);
// Standard alphabet; the length must be a multiple of 4 and each group of four must be well
// formed ("xx==", "xxx=" or four data characters). nullopt otherwise.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace zadiz::builtins
