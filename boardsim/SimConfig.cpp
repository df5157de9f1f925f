/*
 * This code turns configuration text into a SimConfig. ParseSimConfig reads line by line, removes
 * comments and splits each line into KEY = VALUE. It stores login settings and, for DSP lines,
 * sends each comma-separated group to ParseGroup, which resolves a kind and sub-type by number or
 * by name. LoadSimConfig reads a file of at most 1 MiB and then parses it. The first error stops
 * parsing and leaves out untouched. A text with no DSP line gets the default DSP list while
 * keeping its other keys.
 */
#include "boardsim/SimConfig.h"

#include "platform/RegularFile.h"

#include "xms/acs/AcsNames.h"
#include "xms/acs/AcsTypes.h"

#include <cctype>
#include <fstream>
#include <sstream>
#include "platform/TextUtil.h"

namespace {

using zadiz::text::TrimCopy;

bool ParseInt(const std::string &s, int &v) {
  // Only 1 to 9 decimal digits are accepted, with no sign. The largest such value, 999,999,999,
  // fits in an int, so stoi can neither overflow nor throw.
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  v = std::stoi(s);
  return true;
}

bool ParseGroup(const std::string &text, SimDeviceGroup &g) {
  // For example, "VOC/VOC*32" gives the head "VOC/VOC" and a count of 32. Without a '*' the count
  // is 1.
  size_t star = text.find('*');
  std::string head = TrimCopy(star == std::string::npos ? text : text.substr(0, star));
  int count = 1;
  if (star != std::string::npos && !ParseInt(TrimCopy(text.substr(star + 1)), count)) return false;
  std::string kindName = head, subName;
  size_t slash = head.find('/');
  if (slash != std::string::npos) {
    kindName = TrimCopy(head.substr(0, slash));
    subName = TrimCopy(head.substr(slash + 1));
  }
  int kind;
  // A number is tried first, then a kind name. A kind that resolves to 0 or below, or above 255,
  // is rejected.
  if (!ParseInt(kindName, kind)) kind = AcsKindByName(kindName.c_str());
  if (kind <= 0 || kind > 255) return false;
  int sub = 0;
  // Names first: the H.324 voice sub-type is called "324".
  if (!subName.empty() && (sub = AcsSubTypeByName(kind, subName.c_str())) < 0 &&
      !ParseInt(subName, sub))
    sub = -1;
  // A count of 0 is accepted, and counts may go up to 4096.
  if (sub < 0 || sub > 255 || count < 0 || count > 4096) return false;
  if (kind == ACS_KIND_BOARD) return false;  // every DSP has exactly one, added on its own
  g.kind = int16_t(kind);
  g.sub = int16_t(sub);
  g.count = count;
  return true;
}

}  // namespace

SimConfig DefaultSimConfig() {
  SimConfig c;
  SimDspSpec d;
  d.module = 1;
  d.groups = {{ACS_KIND_INTERFACE_CH, ACS_CH_CAS, 30},
              {ACS_KIND_VOICE, ACS_VOC_SUB_VOC, 32},
              {ACS_KIND_FAX, 0, 4},
              {ACS_KIND_CONFERENCE, 0, 8}};
  c.dsps.push_back(d);
  return c;
}

bool ParseSimConfig(const std::string &text, SimConfig &out, std::string &error) {
  SimConfig c;
  std::istringstream in(text);
  std::string line;
  int no = 0;
  while (std::getline(in, line)) {
    ++no;
    // A "//" anywhere cuts off the rest of the line. A '#' counts as a comment only in the very
    // first column, before trimming, so an indented "# ..." is read as a key line.
    size_t cut = line.find("//");
    if (cut != std::string::npos) line.resize(cut);
    if (!line.empty() && line[0] == '#') continue;
    line = TrimCopy(line);
    if (line.empty()) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) {
      error = "line " + std::to_string(no) + ": no '='";
      return false;
    }
    // The split is at the first '=', so a value such as a password may itself contain '='.
    std::string key = TrimCopy(line.substr(0, eq)), value = TrimCopy(line.substr(eq + 1));
    // A repeated USER, PASSWORD or number key overwrites the earlier one. Only a repeated DSP
    // module is rejected.
    if (key == "USER") {
      c.user = value;
    } else if (key == "PASSWORD") {
      c.password = value;
    } else if (key == "LOGIN_TIMEOUT_MS" || key == "MAX_PENDING_LOGINS" ||
               key == "LOGIN_DELAY_MS") {
      int n = 0;
      if (!ParseInt(value, n) || n < 1) {
        error = "line " + std::to_string(no) + ": " + key + " must be a positive number";
        return false;
      }
      (key == "LOGIN_TIMEOUT_MS"     ? c.loginTimeoutMs
       : key == "MAX_PENDING_LOGINS" ? c.maxPendingLogins
                                     : c.loginDelayMs) = n;
    } else if (key == "DSP") {
      SimDspSpec d;
      // Without a colon, substr(0, npos) takes the whole value. The DSP then gets the module
      // number and an empty group list.
      size_t colon = value.find(':');
      // Module numbers run from 0 to 127, and ParseInt already rejects signs.
      if (!ParseInt(TrimCopy(value.substr(0, colon)), d.module) || d.module > 127) {
        error = "line " + std::to_string(no) + ": bad DSP module number";
        return false;
      }
      for (const SimDspSpec &o : c.dsps)
        if (o.module == d.module) {
          error =
              "line " + std::to_string(no) + ": DSP " + std::to_string(d.module) + " given twice";
          return false;
        }
      if (colon != std::string::npos) {
        std::istringstream groups(value.substr(colon + 1));
        std::string item;
        while (std::getline(groups, item, ',')) {
          // Empty items are skipped, so a trailing comma or ", ," is allowed.
          if (TrimCopy(item).empty()) continue;
          SimDeviceGroup g;
          if (!ParseGroup(item, g)) {
            error = "line " + std::to_string(no) + ": bad device group '" + TrimCopy(item) + "'";
            return false;
          }
          d.groups.push_back(g);
        }
      }
      c.dsps.push_back(d);
    } else {
      error = "line " + std::to_string(no) + ": unknown key '" + key + "'";
      return false;
    }
  }
  // The default DSP list applies only when no DSP line was given. The user, password and timing
  // keys read from the text are kept.
  if (c.dsps.empty()) c.dsps = DefaultSimConfig().dsps;
  // out is assigned only here, after every line has parsed.
  out = c;
  return true;
}

bool LoadSimConfig(const std::string &path, SimConfig &out, std::string &error) {
  std::string text, why;
  if (!ReadRegularFile(path, text, &why, size_t(1) << 20)) {
    error = "cannot read " + path + ": " + why;
    return false;
  }
  return ParseSimConfig(text, out, error);
}
