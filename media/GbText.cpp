/*
 * Converts text between charsets with iconv; each character that cannot be converted is written as
 * '?' and the conversion goes on after it instead of stopping.
 */
#include "media/GbText.h"

#include <iconv.h>

#include <cerrno>

namespace {

// Bytes to skip after a character that cannot be converted: one character of the source.
size_t CharLength(std::string_view rest, bool utf8) {
  const auto b = static_cast<unsigned char>(rest[0]);
  if (utf8) {
    size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return n <= rest.size() ? n : rest.size();
  }
  // Outside UTF-8, a byte of 0x81 or more is taken as the lead byte of a two-byte character.
  return b >= 0x81 && rest.size() >= 2 ? 2 : 1;  // the double-byte code pages
}

}  // namespace

std::string ToGb2312(std::string_view text, const std::string &charset) {
  return ConvertCharset(text, charset, "GB2312");
}

std::string ConvertCharset(std::string_view text, const std::string &charset,
                           const std::string &to) {
  iconv_t cd = iconv_open(to.c_str(), charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(text);
  const bool utf8 = charset == "UTF-8" || charset == "utf-8" || charset == "UTF8";
  std::string out;
  out.reserve(text.size());
  std::string_view rest = text;
  char buf[512];
  while (!rest.empty()) {
    char *in = const_cast<char *>(rest.data());
    size_t inLeft = rest.size();
    char *o = buf;
    size_t oLeft = sizeof buf;
    size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
    // errno is read at once, before the append can change it.
    const int err = errno;
    out.append(buf, static_cast<size_t>(o - buf));
    rest = std::string_view(in, inLeft);
    // E2BIG only means buf filled up, so the loop goes round again with the rest. Any other
    // failure writes '?', skips one source character and resets the conversion state.
    if (r == static_cast<size_t>(-1) && err != E2BIG && !rest.empty()) {
      out += '?';
      rest.remove_prefix(CharLength(rest, utf8));
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}
