/*
 * Parses XMS.cfg text of key=value lines into a TagXmsCfg. Each line is cut to 511 characters,
 * stripped of any // comment and trimmed, and each known key overwrites its field. Text values are
 * cut to kMaxText characters (CAS_CFG is not), and numbers go through a saturating decimal reader.
 * DSP_LIST becomes the list of modules that AdmitsDsp lets through.
 */
#include "xms/XmsConfig.h"

#include "platform/RegularFile.h"

#include <cctype>
#include <climits>
#include <sstream>
#include "platform/TextUtil.h"

namespace {

using zadiz::text::TrimCopy;

// Decimal with an optional sign; stops at the first non-digit; saturates instead of overflowing.
int32_t ToInt(const std::string &s) {
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  int64_t v = 0;
  for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
    v = v * 10 + (s[i] - '0');
    // Past INT32_MAX, v is pinned at INT32_MAX+1 so that further digits cannot overflow int64.
    // That extra one lets "-2147483648" negate to exactly INT32_MIN, while "99999999999" is
    // clamped back to INT32_MAX below.
    if (v > INT32_MAX) v = int64_t(INT32_MAX) + 1;
  }
  if (neg) v = -v;
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  return int32_t(v);
}

std::string Text(const std::string &s) { return s.substr(0, TagXmsCfg::kMaxText); }

}  // namespace

TagXmsCfg::TagXmsCfg() {
  // -1 marks an unused slot; only the first dspCount slots are ever consulted.
  for (int32_t &d : dspList) d = -1;
}

bool TagXmsCfg::AdmitsDsp(int module) const {
  // A count of 0 admits every module; with DSP_LIST=1,3 only modules 1 and 3 pass.
  if (dspCount <= 0) return true;
  for (int i = 0; i < dspCount && i < kMaxDsp; ++i)
    if (dspList[i] == module) return true;
  return false;
}

void ParseXmsCfg(const std::string &text, TagXmsCfg &cfg) {
  std::istringstream in(text);
  std::string raw;
  while (std::getline(in, raw)) {
    if (raw.size() > 511) raw.resize(511);
    size_t cut = raw.find("//");
    // Everything from // on is dropped, so no value can contain "//".
    if (cut != std::string::npos) raw.resize(cut);
    std::string line = TrimCopy(raw);
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = TrimCopy(line.substr(0, eq)), value = TrimCopy(line.substr(eq + 1));
    if (key == "SERVER_ADDR")
      cfg.serverAddr = Text(value);
    else if (key == "USER_NAME")
      cfg.userName = Text(value);
    else if (key == "USER_PWD")
      cfg.userPwd = Text(value);
    else if (key == "SERVER_PORT")
      cfg.serverPort = ToInt(value);
    else if (key == "APP_ID")
      cfg.appId = ToInt(value);
    else if (key == "IS_DEBUG")
      cfg.isDebug = ToInt(value);
    else if (key == "IS_CONF")
      cfg.isConf = ToInt(value);
    else if (key == "H324_FPS")
      cfg.h324Fps = ToInt(value);
    else if (key == "H324_KBPS")
      cfg.h324Kbps = ToInt(value);
    else if (key == "CAS_CFG")
      cfg.casCfgPath = value;
    else if (key == "DSP_LIST") {
      // A later DSP_LIST line replaces an earlier one rather than adding to it.
      cfg.dspCount = 0;
      for (int32_t &d : cfg.dspList) d = -1;
      size_t i = 0;
      while (i < value.size() && cfg.dspCount < TagXmsCfg::kMaxDsp) {
        // Any non-digit separates numbers, so "1, 3;5" gives 1, 3 and 5, and "-2" gives 2. Numbers
        // beyond kMaxDsp are ignored.
        if (!std::isdigit(static_cast<unsigned char>(value[i]))) {
          ++i;
          continue;
        }
        size_t j = i;
        while (j < value.size() && std::isdigit(static_cast<unsigned char>(value[j]))) ++j;
        cfg.dspList[cfg.dspCount++] = ToInt(value.substr(i, j - i));
        i = j;
      }
    }
  }
}

bool ReadXmsCfg(const std::string &path, TagXmsCfg &cfg, std::string *why) {
  std::string text;
  // The reader is given a 1 MiB size limit.
  if (!ReadRegularFile(path, text, why, size_t(1) << 20)) return false;
  ParseXmsCfg(text, cfg);
  return true;
}

const std::vector<std::string> &XmsCfgKeyNames() {
  // Must hold exactly the keys ParseXmsCfg compares against; a parsed key left out here would be
  // warned about as unknown.
  static const std::vector<std::string> names = {
      "SERVER_ADDR", "USER_NAME", "USER_PWD",  "SERVER_PORT", "APP_ID",  "IS_DEBUG",
      "IS_CONF",     "H324_FPS",  "H324_KBPS", "CAS_CFG",     "DSP_LIST"};
  return names;
}
