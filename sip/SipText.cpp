/*
 * Turns the stack's pl text slices and sa addresses into std::string, escapes control bytes before
 * text reaches the main log, and reads a steady millisecond clock.
 */
#include "sip/SipText.h"

#include <netinet/in.h>
#include <strings.h>

#include <chrono>
#include <cstdio>

#include "log/Log.h"

extern "C" {
#include <re/re.h>
}

namespace zadiz::sip {

// A pl with a null pointer gives "" instead of building a string from null.
std::string PlText(const struct pl &p) { return p.p ? std::string(p.p, p.l) : std::string(); }

std::string SaHost(const struct sa *sa) {
  char buf[64] = {};
  // buf stays zeroed when sa is null or holds no address, so "" comes back.
  if (sa && sa_isset(sa, SA_ADDR)) sa_ntop(sa, buf, sizeof buf);
  return buf;
}

std::string SaText(const struct sa *sa) {
  if (!sa || !sa_isset(sa, SA_ADDR)) return {};
  std::string host = SaHost(sa);
  // The brackets keep the port's colon apart from the address's own colons, e.g. "[::1]:5060".
  if (sa_af(sa) == AF_INET6) host = "[" + host + "]";
  return host + ":" + std::to_string(sa_port(sa));
}

std::string Printable(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    // Bytes 0x00–0x1f and DEL become \xNN (ESC gives "\x1b"); bytes from 0x80 up pass through
    // unchanged.
    if (c < 0x20 || c == 0x7f) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02x", c);
      out += esc;
    } else {
      out += char(c);
    }
  }
  return out;
}

void WriteSipLog(const char *text) { WriteLog(Printable(text ? text : "").c_str()); }

bool EqualNoCase(const std::string &a, const char *b) { return strcasecmp(a.c_str(), b) == 0; }

// A steady clock, so wall-clock changes never shift a timeout; its epoch is arbitrary and only
// differences mean anything.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace zadiz::sip
