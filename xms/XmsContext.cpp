#include "xms/XmsContext.h"

#include "xms/XmsLogOut.h"

#include <fstream>

TagXmsContext::TagXmsContext() : pbx(&evtLog) {}

TagXmsContext &TagXmsContext::Instance() {
  static TagXmsContext *ctx = [] {
    auto *c = new TagXmsContext();
    if (!ReadXmsCfg("XMS.cfg", c->cfg)) XmsShowMessage("初始化不成功: Open XMS.cfg error!", "Corvane系统");
    return c;
  }();
  return *ctx;
}

int ReadCasRuleFile(const std::string &path, uint8_t *) {
  std::ifstream f(path);
  if (!f) return -1;
  // The rule values are read with call control; until then the record stays empty.
  return 0;
}
