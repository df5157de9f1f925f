#include "xms/XmsContext.h"

#include <string>

#include "xms/XmsLogOut.h"

#include <cstdio>

#include "runtime/CfgKeys.h"

TagXmsContext::TagXmsContext() : pbx(&evtLog) {}

TagXmsContext &TagXmsContext::Instance() {
  static TagXmsContext *ctx = [] {
    auto *c = new TagXmsContext();
    std::string why;
    if (!ReadXmsCfg("XMS.cfg", c->cfg, &why)) {
      std::string text = "初始化不成功: Open XMS.cfg error!";
      if (why != "not found") text += " (XMS.cfg " + why + ")";
      XmsShowMessage(text.c_str(), "Corvane系统");
    }
    for (const std::string &w : UnknownCfgKeysInFile("XMS.cfg", {XmsCfgKeyNames(), true, false})) {
      std::fprintf(stderr, "zadiz: warning: %s\n", w.c_str());
      XmsWriteLogAlways("%s", w.c_str());
    }
    return c;
  }();
  return *ctx;
}
