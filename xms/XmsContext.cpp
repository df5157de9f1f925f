#include "xms/XmsContext.h"

#include "xms/XmsLogOut.h"

TagXmsContext::TagXmsContext() : pbx(&evtLog) {}

TagXmsContext &TagXmsContext::Instance() {
  static TagXmsContext *ctx = [] {
    auto *c = new TagXmsContext();
    if (!ReadXmsCfg("XMS.cfg", c->cfg))
      XmsShowMessage("初始化不成功: Open XMS.cfg error!", "Corvane系统");
    return c;
  }();
  return *ctx;
}
