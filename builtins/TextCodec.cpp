/*
 * Converts text between the configured system code page and UTF-8, UTF-7 or UTF-16LE by way of
 * UTF-32 code points, and implements percent-encoding and Base64. Decode turns bytes into code
 * points with iconv and Encode turns them back; UTF-16LE is handled by hand in both directions.
 * The code page name is the only shared state, read and written under a mutex. Each conversion
 * opens its own iconv descriptor, so no converter state carries over between calls.
 */
#include "builtins/TextCodec.h"

#include <iconv.h>

#include <cerrno>
#include <mutex>
#include <vector>

namespace zadiz::builtins {

namespace {

std::mutex g_codePageLock;
std::string g_codePage = "UTF-8";

constexpr char32_t kReplacement = 0xFFFD;

class Iconv {
public:
  // iconv_open reports failure as (iconv_t)-1, which ok() tests; the destructor closes only a
  // descriptor that opened, and deleted copying keeps it from being closed twice.
  Iconv(const char *to, const char *from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  Iconv(const Iconv &) = delete;
  Iconv &operator=(const Iconv &) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

private:
  iconv_t cd_;
};

// Bytes in `charset` -> code points; a byte that starts no valid sequence becomes U+FFFD and is
// skipped, so the rest of the text survives.
std::optional<std::u32string> Decode(std::string_view in, const char *charset) {
  Iconv cv("UTF-32LE", charset);
  if (!cv.ok()) return std::nullopt;
  std::u32string out;
  char *src = const_cast<char *>(in.data());
  size_t left = in.size();
  // Each iconv call fills a 256-unit buffer. The bytes it wrote, the buffer size minus the
  // remaining room, are appended before the error is checked, so output produced before a failure
  // is kept; E2BIG only means the buffer filled, and the loop resumes where iconv stopped.
  std::vector<char32_t> buf(256);
  while (left > 0) {
    char *dst = reinterpret_cast<char *>(buf.data());
    size_t room = buf.size() * sizeof(char32_t);
    size_t r = iconv(cv.get(), &src, &left, &dst, &room);
    int err = errno;
    out.append(buf.data(), (buf.size() * sizeof(char32_t) - room) / sizeof(char32_t));
    if (r != static_cast<size_t>(-1)) break;
    if (err == E2BIG) continue;
    out.push_back(kReplacement);
    if (err != EILSEQ) break;  // truncated sequence at the end
    ++src, --left;             // EILSEQ: skip the offending byte
    // After an invalid byte is skipped, resetting the converter clears any partial shift state
    // before conversion resumes at the next byte.
    iconv(cv.get(), nullptr, nullptr, nullptr, nullptr);
  }
  return out;
}

// Code points -> bytes in `charset`; a character the charset lacks becomes '?'.
std::optional<std::string> Encode(const std::u32string &in, const char *charset) {
  Iconv cv(charset, "UTF-32LE");
  if (!cv.ok()) return std::nullopt;
  std::string out;
  char *src = reinterpret_cast<char *>(const_cast<char32_t *>(in.data()));
  size_t left = in.size() * sizeof(char32_t);
  char buf[1024];
  for (;;) {
    char *dst = buf;
    size_t room = sizeof buf;
    // Once all input is consumed, a call with a null source asks iconv to write any closing shift
    // sequence; the loop ends after a flush that writes nothing.
    size_t r = left > 0 ? iconv(cv.get(), &src, &left, &dst, &room)
                        : iconv(cv.get(), nullptr, nullptr, &dst, &room);  // flush (UTF-7)
    int err = errno;
    out.append(buf, sizeof buf - room);
    if (r != static_cast<size_t>(-1)) {
      if (left == 0 && dst == buf) break;  // flushed and nothing more came out
      continue;
    }
    if (err == E2BIG) continue;
    // For an unrepresentable code point, the shift state is first returned to initial, then '?' is
    // written and the 4-byte unit is skipped. Any other error, such as a partial unit at the end,
    // ends the conversion and keeps what was produced.
    if (err == EILSEQ && left >= sizeof(char32_t)) {
      // Shift back to the initial state before writing a plain byte (UTF-7).
      char *d2 = buf;
      size_t room2 = sizeof buf;
      iconv(cv.get(), nullptr, nullptr, &d2, &room2);
      out.append(buf, sizeof buf - room2);
      out.push_back('?');
      src += sizeof(char32_t);
      left -= sizeof(char32_t);
      continue;
    }
    break;
  }
  return out;
}

std::u32string DecodeUtf16Le(std::string_view in) {
  std::u32string out;
  size_t n = in.size() / 2;
  auto unit = [&](size_t i) {
    return static_cast<char16_t>(static_cast<unsigned char>(in[2 * i]) |
                                 (static_cast<unsigned char>(in[2 * i + 1]) << 8));
  };
  for (size_t i = 0; i < n; ++i) {
    char16_t u = unit(i);
    if (u == 0) break;
    // A high surrogate followed by a low one forms one code point: D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = 0x1F600. A surrogate without its partner becomes U+FFFD.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
      out.push_back(0x10000 + ((char32_t(u) - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      out.push_back(kReplacement);
    } else {
      out.push_back(u);
    }
  }
  return out;
}

std::string EncodeUtf16Le(const std::u32string &in) {
  std::string out;
  out.reserve(in.size() * 2);
  auto put = [&](uint32_t u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  };
  for (char32_t c : in) {
    // Code points from 0x10000 up are split into a pair: 0x1F600 - 0x10000 = 0xF600 gives D800 +
    // 0x3D = D83D and DC00 + 0x200 = DE00. Each unit is written low byte first.
    if (c >= 0x10000) {
      put(0xD800 + ((c - 0x10000) >> 10));
      put(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      put(c);
    }
  }
  return out;
}

// Every form other than Utf8 maps to UTF-7, so callers branch off UTF-16LE before they reach this.
const char *FormCharset(UnicodeForm form) { return form == UnicodeForm::Utf8 ? "UTF-8" : "UTF-7"; }

int HexDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int B64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

bool SetSystemCodePage(std::string_view name) {
  std::string n(name);
  // The name is tested by opening a converter from it, outside the lock. An empty name is refused
  // even if iconv would accept it.
  Iconv probe("UTF-32LE", n.c_str());
  if (n.empty() || !probe.ok()) return false;
  std::lock_guard lock(g_codePageLock);
  g_codePage = std::move(n);
  return true;
}

std::string GetSystemCodePage() {
  std::lock_guard lock(g_codePageLock);
  return g_codePage;
}

std::optional<std::string> CodePageToUnicode(std::string_view text, UnicodeForm form) {
  // The temporary name returned here lives until the end of the full expression, so its c_str()
  // stays valid for the whole Decode call.
  std::optional<std::u32string> cps = Decode(text, GetSystemCodePage().c_str());
  if (!cps) return std::nullopt;
  if (form == UnicodeForm::Utf16Le) return EncodeUtf16Le(*cps);
  return Encode(*cps, FormCharset(form));
}

std::optional<std::string> UnicodeToCodePage(std::string_view bytes, UnicodeForm form) {
  std::optional<std::u32string> cps;
  if (form == UnicodeForm::Utf16Le)
    cps = DecodeUtf16Le(bytes);
  else
    cps = Decode(bytes, FormCharset(form));
  if (!cps) return std::nullopt;
  return Encode(*cps, GetSystemCodePage().c_str());
}

std::string PercentEncode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    // The kept ranges leave out control bytes, space, '%', '+' and every byte from 0x7F up, so "a
    // b+c" becomes "a%20b%2Bc".
    bool keep = (c >= '!' && c <= '$') || (c >= '&' && c <= '*') || (c >= ',' && c <= '~');
    if (keep) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    int hi, lo;
    // Both hex digits must be present and valid; otherwise the '%' is copied as a plain byte and
    // scanning goes on, so "%4g" stays "%4g".
    if (text[i] == '%' && i + 2 < text.size() &&
        (hi = HexDigit(static_cast<unsigned char>(text[i + 1]))) >= 0 &&
        (lo = HexDigit(static_cast<unsigned char>(text[i + 2]))) >= 0) {
      out.push_back(static_cast<char>(hi << 4 | lo));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
  // Each group of three bytes yields four characters. A tail of one or two bytes is padded with
  // '=': "M" (0x4D) gives indices 19 and 16, which is "TQ==".
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = b(i) << 16 | b(i + 1) << 8 | b(i + 2);
    out += {kB64[v >> 18], kB64[(v >> 12) & 63], kB64[(v >> 6) & 63], kB64[v & 63]};
  }
  if (bytes.size() - i == 1) {
    uint32_t v = b(i) << 16;
    out += {kB64[v >> 18], kB64[(v >> 12) & 63], '=', '='};
  } else if (bytes.size() - i == 2) {
    uint32_t v = b(i) << 16 | b(i + 1) << 8;
    out += {kB64[v >> 18], kB64[(v >> 12) & 63], kB64[(v >> 6) & 63], '='};
  }
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int data = 0;  // data characters before any padding
    for (int k = 0; k < 4; ++k) {
      auto c = static_cast<unsigned char>(text[i + k]);
      if (c == '=') {
        v[k] = -2;
        continue;
      }
      if (data != k) return std::nullopt;  // data after padding
      v[k] = B64Value(c);
      if (v[k] < 0) return std::nullopt;
      ++data;
    }
    // One character carries only six bits, so a group needs at least two data characters; "x==="
    // and "====" are rejected.
    if (data < 2) return std::nullopt;
    // Padded positions add zero bits, and only the bytes they fully cover are written: two data
    // characters give one byte, three give two.
    uint32_t bits = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 |
                    uint32_t(data > 2 ? v[2] : 0) << 6 | uint32_t(data > 3 ? v[3] : 0);
    out.push_back(static_cast<char>(bits >> 16));
    if (data > 2) out.push_back(static_cast<char>((bits >> 8) & 0xFF));
    if (data > 3) out.push_back(static_cast<char>(bits & 0xFF));
  }
  return out;
}

}  // namespace zadiz::builtins
