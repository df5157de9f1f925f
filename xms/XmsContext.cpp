#include "xms/XmsContext.h"

#include "xms/XmsLogOut.h"

#include <cstdio>

#include "runtime/CfgKeys.h"

TagXmsContext::TagXmsContext() : pbx(&evtLog) {}

TagXmsContext &TagXmsContext::Instance() {
  static TagXmsContext *ctx = [] {
    auto *c = new TagXmsContext();
    if (!ReadXmsCfg("XMS.cfg", c->cfg))
      XmsShowMessage("初始化不成功: Open XMS.cfg error!", "Corvane系统");
    for (const std::string &w : UnknownCfgKeysInFile("XMS.cfg", {XmsCfgKeyNames(), true, false})) {
      std::fprintf(stderr, "zadiz: warning: %s\n", w.c_str());
      XmsWriteLogAlways("%s", w.c_str());
    }
    return c;
  }();
  return *ctx;
}
