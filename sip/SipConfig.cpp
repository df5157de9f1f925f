/*
 * Turns SIP.cfg text into a TagSipCfg one line at a time: each line is cut to 511 bytes and at
 * "//", split at its first '=', and its trimmed key picks a branch. That branch checks the value
 * with ToInt, ParseHostPort, ParseRange or its own loop. A refused value reports the key and the
 * reason to problems, and the branch's helper leaves the field as it was. Lines without '=' and
 * unknown keys are skipped without a report. ReadSipCfg loads the file and hands the text to
 * ParseSipCfg, and SipCfgKeyNames lists the keys those branches know.
 */
#include "sip/SipConfig.h"
#include "runtime/CfgKeys.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <sstream>

#include "platform/RegularFile.h"
#include "platform/TextUtil.h"

namespace {

using zadiz::text::TrimCopy;

// A whole decimal number within [lo, hi]; false for anything else.
bool ToInt(const std::string &s, int lo, int hi, int &out) {
  // Nine digits at most (999999999) keeps v well inside long, so no overflow check is needed. An
  // empty string and any sign or blank fail the digit test.
  if (s.empty() || s.size() > 9) return false;
  long v = 0;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    v = v * 10 + (c - '0');
  }
  if (v < lo || v > hi) return false;
  out = int(v);
  return true;
}

// The cast to unsigned char keeps toupper defined for bytes above 0x7f.
std::string Upper(std::string s) {
  for (char &c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// "host:port" or "host" (port kept) or ":port" (host kept); an IPv6 address is written in
// brackets ("[::1]:5060", "[::]") and may stand bare without a port ("::1").
bool ParseHostPort(const std::string &v, std::string &host, int &port) {
  std::string h, portText;
  bool hasPort = false;
  if (!v.empty() && v[0] == '[') {
    size_t close = v.find(']');
    if (close == std::string::npos) return false;
    h = v.substr(1, close - 1);
    std::string rest = v.substr(close + 1);
    // Only ':' may follow the bracket. "[::1]:" leaves an empty port text, which ToInt refuses.
    if (!rest.empty() && rest[0] != ':') return false;
    hasPort = !rest.empty();
    if (hasPort) portText = rest.substr(1);
    in6_addr a6;
    if (inet_pton(AF_INET6, h.c_str(), &a6) != 1) return false;
  } else if (std::count(v.begin(), v.end(), ':') > 1) {
    in6_addr a6;
    if (inet_pton(AF_INET6, v.c_str(), &a6) != 1) return false;
    h = v;
  } else {
    size_t colon = v.rfind(':');
    h = colon == std::string::npos ? v : v.substr(0, colon);
    hasPort = colon != std::string::npos;
    if (hasPort) portText = v.substr(colon + 1);
    // A host without brackets may hold only letters, digits, '.' and '-'. An empty host, as in
    // ":5080", passes.
    for (char c : h)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') return false;
  }
  // p starts from the current port, so an omitted port keeps it. Nothing is written until every
  // check has passed, so a refused value changes neither host nor port.
  int p = port;
  if (hasPort && !ToInt(portText, 1, 65535, p)) return false;
  if (!h.empty()) host = h;
  port = p;
  return true;
}

// The split is at the first '-': "20000-20999" gives 20000 and 20999. A leading '-' leaves an
// empty left side, which ToInt refuses. "5-5" is accepted.
bool ParseRange(const std::string &v, int lo, int hi, int &a, int &b) {
  size_t dash = v.find('-');
  if (dash == std::string::npos) return false;
  int x, y;
  if (!ToInt(v.substr(0, dash), lo, hi, x) || !ToInt(v.substr(dash + 1), lo, hi, y) || x > y)
    return false;
  a = x;
  b = y;
  return true;
}

}  // namespace

void ParseSipCfg(const std::string &text, TagSipCfg &cfg, std::vector<std::string> *problems) {
  std::istringstream in(text);
  std::string raw;
  auto bad = [&](const std::string &key, const std::string &why) {
    if (problems) problems->push_back("SIP.cfg: " + key + ": " + why);
  };
  while (std::getline(in, raw)) {
    if (raw.size() > 511) raw.resize(511);
    size_t cut = raw.find("//");
    // Everything after "//" is dropped, even inside a value.
    if (cut != std::string::npos) raw.resize(cut);
    size_t eq = raw.find('=');
    if (eq == std::string::npos) continue;
    std::string key = TrimCopy(raw.substr(0, eq)), value = TrimCopy(raw.substr(eq + 1));
    if (key == "SIP_LINES_NUM") {
      if (!ToInt(value, 0, 1024, cfg.linesNum)) bad(key, "a number of lines from 0 to 1024");
    } else if (key == "SIP_LISTEN") {
      if (!ParseHostPort(value, cfg.listenHost, cfg.listenPort)) bad(key, "address:port");
    } else if (key == "SIP_PUBLIC_ADDR") {
      // Only the host is kept here. The value ":5060" leaves host empty, so publicHost becomes "".
      int unused = 0;
      std::string host;
      if (!ParseHostPort(value, host, unused))
        bad(key, "an address");
      else
        cfg.publicHost = host;
    } else if (key == "RTP_PORTS") {
      // A one-port range such as 20000-20000 passes ParseRange but is reported here.
      if (!ParseRange(value, 1024, 65535, cfg.rtpMin, cfg.rtpMax) || cfg.rtpMax - cfg.rtpMin < 1)
        bad(key, "a port range such as 20000-20999");
    } else if (key == "CODECS") {
      std::vector<int> pts;
      std::istringstream list(value);
      std::string item;
      bool ok = true;
      // Order is kept as preference, e.g. "pcmu, PCMA" gives {0, 8}. A single unknown or empty
      // item refuses the whole list and keeps the previous one.
      while (std::getline(list, item, ',')) {
        item = Upper(TrimCopy(item));
        if (item == "PCMA")
          pts.push_back(8);
        else if (item == "PCMU")
          pts.push_back(0);
        else
          ok = false;
      }
      if (!ok || pts.empty())
        bad(key, "PCMA, PCMU or both, comma-separated");
      else
        cfg.payloadTypes = pts;
    } else if (key == "DTMF") {
      // Upper-casing makes the value case-insensitive, e.g. "Info" selects INFO only. An unknown
      // value leaves both flags as they were.
      std::string v = Upper(value);
      // RFC 2833 is the older name of the same key events.
      if (v == "RFC4733" || v == "RFC2833") {
        cfg.dtmfRfc4733 = true;
        cfg.dtmfInfo = false;
      } else if (v == "INFO") {
        cfg.dtmfRfc4733 = false;
        cfg.dtmfInfo = true;
      } else if (v == "BOTH") {
        cfg.dtmfRfc4733 = cfg.dtmfInfo = true;
      } else {
        std::string near = NearestKey(value, {"rfc4733", "info", "both"});
        bad(key, value + " is not a value it knows (" +
                     (near.empty() ? std::string() : "did you mean " + near + "? ") +
                     "known: rfc4733 (or its old name rfc2833), info, both)");
      }
    } else if (key == "REGISTRAR") {
      cfg.registrar = value;
    } else if (key == "SIP_USER") {
      cfg.user = value;
    } else if (key == "SIP_PASSWORD") {
      cfg.password = value;
    } else if (key == "REG_EXPIRES") {
      if (!ToInt(value, 60, 86400, cfg.regExpires)) bad(key, "seconds from 60 to 86400");
    } else if (key == "SIP_MAX_RPS") {
      if (!ToInt(value, 1, 100000, cfg.maxRequestsPerSec)) bad(key, "a number from 1 to 100000");
    } else if (key == "JITTER_FRAMES") {
      if (!ParseRange(value, 1, 50, cfg.jitterMin, cfg.jitterMax))
        bad(key, "a frame range such as 2-10");
    } else if (key == "SIP_ACCOUNTS") {
      cfg.accountsFile = value;
    } else if (key == "SIP_REALM") {
      bool ok = !value.empty() && value.size() <= 64;
      for (char c : value)
        if (c <= ' ' || c == '"' || c == '\\' || static_cast<unsigned char>(c) >= 0x7f) ok = false;
      if (ok)
        cfg.realm = value;
      else
        bad(key, "a name of 1 to 64 characters without blanks or quotes");
    } else if (key == "SIP_MAX_REGS") {
      if (!ToInt(value, 0, 100000, cfg.maxRegs)) bad(key, "a number from 0 to 100000");
    } else if (key == "ACCOUNT_EXPIRES") {
      if (!ParseRange(value, 1, 86400, cfg.accMinExpires, cfg.accMaxExpires))
        bad(key, "a range of seconds such as 60-3600");
    } else if (key == "ACCOUNT_LOOKUP_MS") {
      if (!ToInt(value, 100, 30000, cfg.accLookupMs)) bad(key, "milliseconds from 100 to 30000");
    }
  }
}

bool ReadSipCfg(const std::string &path, TagSipCfg &cfg, std::vector<std::string> *problems,
                std::string *why) {
  std::string text;
  // Files over 1 MiB and unreadable files return false before parsing, so cfg and problems stay
  // untouched.
  if (!ReadRegularFile(path, text, why, size_t(1) << 20)) return false;
  ParseSipCfg(text, cfg, problems);
  return true;
}

const std::vector<std::string> &SipCfgKeyNames() {
  // These are the seventeen keys ParseSipCfg recognises, in the order of its branches. The
  // function-local static is built once, on first call.
  static const std::vector<std::string> names = {
      "SIP_LINES_NUM",    "SIP_LISTEN",  "SIP_PUBLIC_ADDR", "RTP_PORTS",
      "CODECS",           "DTMF",        "REGISTRAR",       "SIP_USER",
      "SIP_PASSWORD",     "REG_EXPIRES", "SIP_MAX_RPS",     "JITTER_FRAMES",
      "SIP_ACCOUNTS",     "SIP_REALM",   "SIP_MAX_REGS",    "ACCOUNT_EXPIRES",
      "ACCOUNT_LOOKUP_MS"};
  return names;
}
