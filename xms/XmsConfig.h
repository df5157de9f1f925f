#pragma once
// XMS.cfg: where the board server is and how the board is used.
#include <cstdint>
#include <string>
#include <vector>

struct TagXmsCfg {
  static constexpr int kMaxText = 99;
  static constexpr int kMaxDsp = 200;

  std::string serverAddr;
  std::string userName;
  std::string userPwd;
  int32_t serverPort = 0;
  int32_t appId = 0;
  int32_t isDebug = 0;
  int32_t isConf = 0;
  int32_t h324Fps = 8;
  int32_t h324Kbps = 43;
  int32_t dspCount = 0;
  int32_t dspList[kMaxDsp];
  std::string casCfgPath = "XMS_CAS_Cfg.INI";  // "CAS_CFG": the CAS rule file

  TagXmsCfg();
  // An empty DSP list admits every DSP.
  bool AdmitsDsp(int module) const;
};

// Applies the settings of XMS.cfg text to cfg (unknown keys and lines without '=' are skipped).
void ParseXmsCfg(const std::string &text, TagXmsCfg &cfg);
// Reads the file; false when it is missing or not a regular file (cfg then keeps its values; why
// receives the reason).
bool ReadXmsCfg(const std::string &path, TagXmsCfg &cfg, std::string *why = nullptr);
// The keys ParseXmsCfg knows (case matters), for the unknown-key warnings.
const std::vector<std::string> &XmsCfgKeyNames();
