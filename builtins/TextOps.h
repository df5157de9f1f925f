#pragma once
// Byte-level string and number operations behind the string builtins. They work on plain byte
// strings so that each rule can be tested without the script engine; the builtin classes only
// pick the right bytes out of their argument values and write the results back.
//
// "Text" parameters are read up to their first zero byte by the callers that need text semantics;
// functions that take a std::string_view use every byte they are given.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zadiz::builtins {

// Largest string a builtin builds by repetition (Repeatstr, regex replacement); bigger requests
// fail cleanly instead of exhausting memory.
inline constexpr size_t kMaxBuiltString = 64u * 1024u * 1024u;
// Largest field width and precision that Str and Hex honour.
inline constexpr int kMaxFormatWidth = 4096;
inline constexpr int kMaxFormatPrec = 1100;  // enough for every digit of the smallest double

// The bytes of `bytes` up to (not including) the first zero byte.
std::string_view TextPart(std::string_view bytes);

// Int of a string with a "0x"/"0X" prefix: the hexadecimal digits after it (wrapping at 32
// bits, 0 when none). False, *out untouched, for a string without the prefix, which Int reads
// as a decimal number with the value conversion.
bool ParseHexPrefixed(std::string_view text, int32_t *out);
// Float conversion of a string: the first 80 bytes, commas removed, read as a decimal number.
double ParseFloatText(std::string_view text);

// Str of a number: "%*.*f" when width != 0, else "%.*f". Width and precision are capped at
// kMaxFormatWidth / kMaxFormatPrec in magnitude.
std::string FormatFloatStr(double v, int32_t width, int32_t prec);
// Hex: "%0*x" when width != 0, else "%x"; width capped like FormatFloatStr.
std::string FormatHex(int32_t v, int32_t width);

// Substr over a buffer of `size` = byte length + 1. Returns false (empty piece) when start < 0 or
// the clamped length is not positive; otherwise sets *off and *len to the piece.
bool SubstrRange(int64_t size, int64_t start, int64_t len, size_t *off, size_t *outLen);

// 1-based position of the first occurrence of sub in text, 0 if none (an empty sub is found at 1).
int32_t FindText(std::string_view text, std::string_view sub);

// Strcmp of two zero-terminated texts (ASCII case folding when nocase): sign of the first
// difference as a byte difference.
int32_t CompareText(std::string_view a, std::string_view b, bool nocase);
// Strcmp over the first n bytes of two buffers that each hold at least n bytes.
int32_t CompareBytes(const char *a, const char *b, size_t n, bool nocase);

// Replstr: overwrite dest[pos, pos+len) with src[0, len) where srcBuf holds src and its
// terminating zero. Returns false (dest unchanged) when the bounds do not allow it.
bool ReplaceInPlace(std::string &dest, int64_t pos, int64_t len, std::string_view srcWithZero);

// Repeatstr. Returns false when the result would exceed kMaxBuiltString.
bool RepeatBytes(std::string_view pattern, int64_t count, std::string *out);
bool RepeatByte(unsigned char b, int64_t count, std::string *out);

// Trim of blanks and tabs at both ends of a text.
std::string_view TrimText(std::string_view text);
// ASCII case conversion in place up to the first zero byte.
void UpperText(std::string &bytes);
void LowerText(std::string &bytes);

// AnlyStr splitting of a text at a separator text (see the rules in TextOps.cpp).
std::vector<std::string_view> SplitText(std::string_view text, std::string_view sep);

}  // namespace zadiz::builtins
