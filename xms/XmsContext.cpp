/*
 * Creates the process-wide board context on first use and fills its settings from XMS.cfg, showing
 * a message when the file cannot be read. The context is never freed.
 */
#include "xms/XmsContext.h"

#include <string>

#include "xms/XmsLogOut.h"
#include "platform/RunFolder.h"

TagXmsContext::TagXmsContext() : pbx(&evtLog) {}

TagXmsContext &TagXmsContext::Instance() {
  static TagXmsContext *ctx = [] {
    auto *c = new TagXmsContext();
    std::string why;
    if (!ReadXmsCfg(ConfigPath("XMS.cfg"), c->cfg, &why)) {
      std::string text = "初始化不成功: Open XMS.cfg error!";
      // A missing file shows only the base message; any other reason is appended.
      if (why != "not found") text += " (XMS.cfg " + why + ")";
      XmsShowMessage(text.c_str(), "Corvane系统");
    }
    return c;
  }();
  return *ctx;
}
