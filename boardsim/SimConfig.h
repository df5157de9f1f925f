#pragma once
// Configuration of the board server simulator: the login it accepts and the DSP modules it
// simulates.
//
//   // comment
//   USER = zadiz
//   PASSWORD = secret
//   DSP = 1 : INTCH/CAS*30, VOC/VOC*32, FAX*4, CONF*8
//   LOGIN_TIMEOUT_MS = 10000     MAX_PENDING_LOGINS = 64     LOGIN_DELAY_MS = 250
//
// Each DSP line names its module number and groups KIND[/SUB-TYPE]*COUNT (names or numbers);
// every DSP also has its board device. Without a file the default is the DSP line above with
// user "zadiz" and password "zadiz".
#include <cstdint>
#include <string>
#include <vector>

struct SimDeviceGroup {
  int16_t kind = 0;
  int16_t sub = 0;
  int count = 0;
};

struct SimDspSpec {
  int module = 0;
  std::vector<SimDeviceGroup> groups;
};

struct SimConfig {
  std::string user = "zadiz";
  std::string password = "zadiz";
  std::vector<SimDspSpec> dsps;
  int loginTimeoutMs = 10000;  // LOGIN_TIMEOUT_MS: a connection must log in within this time
  int maxPendingLogins = 64;   // MAX_PENDING_LOGINS: connections waiting to log in at once
  int loginDelayMs = 250;      // LOGIN_DELAY_MS: first refusal delay, doubled per failure (<= 30 s)
};

SimConfig DefaultSimConfig();
// Parses configuration text. On error returns false with a message naming the line.
bool ParseSimConfig(const std::string &text, SimConfig &out, std::string &error);
bool LoadSimConfig(const std::string &path, SimConfig &out, std::string &error);
