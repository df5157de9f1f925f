// Random bytes through every configuration reader (ZaDizRun.cfg with its assignment lines and the
// line manager's view of them, XMS.cfg, the simulator's configuration, the unknown-key warnings)
// and the control socket's command parser. A reader may reject the input; it must never crash,
// hang or grow without bound.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "boardsim/SimConfig.h"
#include "platform/ControlSocket.h"
#include "runtime/CfgKeys.h"
#include "runtime/RunCfg.h"
#include "xms/XmsConfig.h"

namespace {

const std::string &CfgPath() {
  static const std::string p = "/tmp/zadiz-fuzz-cfg-" + std::to_string(getpid()) + ".cfg";
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  if (FILE *f = std::fopen(CfgPath().c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  TagRunCfg cfg;
  ReadRunCfgFile(CfgPath().c_str(), &cfg);
  std::vector<LineAssignment> lines;
  ReadLineAssignments(CfgPath().c_str(), lines);
  UnknownCfgKeys("ZaDizRun.cfg", text, {RunCfgKeyNames(), false, true});

  TagXmsCfg xms;
  ParseXmsCfg(text, xms);

  SimConfig sim;
  std::string error;
  ParseSimConfig(text, sim, error);

  ControlRequest req;
  ParseControlCommand(text, req, error);
  return 0;
}
