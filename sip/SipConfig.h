#pragma once
// SIP.cfg: the SIP card's settings, read from the run folder like XMS.cfg ("KEY = value",
// "//" comments, case-sensitive keys). Without the file the SIP card has no lines.
#include <string>
#include <vector>

struct TagSipCfg {
  int linesNum = 0;                     // SIP_LINES_NUM
  std::string listenHost = "0.0.0.0";   // SIP_LISTEN, address part
  int listenPort = 5060;                // SIP_LISTEN, port part
  std::string publicHost;               // SIP_PUBLIC_ADDR: put into SDP and Contact ("" = listen)
  int rtpMin = 20000, rtpMax = 20999;   // RTP_PORTS
  std::vector<int> payloadTypes{8, 0};  // CODECS in order of preference: 8 PCMA, 0 PCMU
  bool dtmfRfc4733 = true;              // DTMF
  bool dtmfInfo = true;
  std::string registrar;              // REGISTRAR: "" = no outbound registration
  std::string user;                   // SIP_USER
  std::string password;               // SIP_PASSWORD: never logged
  int regExpires = 3600;              // REG_EXPIRES, seconds
  int maxRequestsPerSec = 50;         // SIP_MAX_RPS: requests a second from one address before 503
  int jitterMin = 2, jitterMax = 10;  // JITTER_FRAMES ("min-max", 20 ms frames)
  // Phones registering to the platform.
  std::string accountsFile;                      // SIP_ACCOUNTS: "user password" lines
  std::string realm = "zadiz";                   // SIP_REALM: of the digest challenges
  int maxRegs = 1000;                            // SIP_MAX_REGS: registrations held at once
  int accMinExpires = 60, accMaxExpires = 3600;  // ACCOUNT_EXPIRES ("min-max", seconds)
  int accLookupMs = 3000;                        // ACCOUNT_LOOKUP_MS: the script's time to answer
};

// Applies the settings in text to cfg; each refused value adds a line to problems (the key and
// why) and leaves that setting at its default.
void ParseSipCfg(const std::string &text, TagSipCfg &cfg, std::vector<std::string> *problems);
// False when the file cannot be read (a directory, a FIFO, a device, over 1 MiB, no access),
// with the reason in *why ("not found" when there is no file).
bool ReadSipCfg(const std::string &path, TagSipCfg &cfg, std::vector<std::string> *problems,
                std::string *why = nullptr);
const std::vector<std::string> &SipCfgKeyNames();
