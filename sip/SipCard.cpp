#include "sip/SipCard.h"

#include <cstdio>

#include "log/Log.h"
#include "runtime/CfgKeys.h"
#include "runtime/RunCfg.h"
#include "runtime/TelDrive.h"
#include "sip/SipCall.h"
#include "sip/SipEndpoint.h"
#include "platform/RunFolder.h"

TagSipCard::TagSipCard(std::unique_ptr<SipEndpoint> ep, bool english)
    : ep_(std::move(ep)), english_(english) {
  telCount = ep_ ? ep_->LineCount() : 0;
}

// The lines (and their calls) are freed before the card: the endpoint goes last.
TagSipCard::~TagSipCard() = default;

int TagSipCard::ChannelName(int ch, std::string &name) {
  name.clear();
  if (ch < 0 || ch >= telCount) return -1;
  char buf[48];
  std::snprintf(buf, sizeof buf, english_ ? "SipLine%d#" : "SIP线路%d#", ch);
  name = buf;
  return 0;
}

TagZsCall *TagSipCard::NewCall(int ch, int lineNo) {
  if (!ep_) return nullptr;
  return new TagSipCall(ep_.get(), ch, lineNo, this);
}

namespace {

void Warn(const std::string &text) {
  std::fprintf(stderr, "zadiz: warning: %s\n", text.c_str());
  WriteLogAlways(text.c_str());
}

}  // namespace

void InstallSipCard() {
  TagTelDrive::RegisterCardType(
      CARD_SIP, "SIP",
      [](const TagRunCfg *run) -> std::unique_ptr<TagZsCard> {
        TagSipCfg cfg;
        std::vector<std::string> problems;
        std::string unread;
        const std::string path = ConfigPath("SIP.cfg");
        if (!ReadSipCfg(path, cfg, &problems, &unread)) {
          // No file means no SIP lines; a file that is there but cannot be read is a mistake
          // the operator must hear of, as the line numbers after the SIP lines move down.
          if (unread != "not found")
            Warn("\"" + path + "\" cannot be read (" + unread + "): no SIP lines started");
          return nullptr;
        }
        for (const std::string &w : UnknownCfgKeysInFile(path, {SipCfgKeyNames(), true, false}))
          Warn(w);
        for (const std::string &p : problems) Warn(p);
        if (cfg.linesNum <= 0) return nullptr;
        std::string why;
        std::unique_ptr<SipEndpoint> ep = SipEndpoint::Start(cfg, &why);
        if (!ep) {
          Warn("SIP lines not started: " + why);
          return nullptr;
        }
        char text[160];
        std::snprintf(text, sizeof text, "SIP card: %d lines on %s:%u", cfg.linesNum,
                      cfg.listenHost.c_str(), unsigned(ep->ListenPort()));
        WriteLogAlways(text);
        WriteRawLog(text);
        const bool english = run ? run->languageType != 0 : false;
        return std::make_unique<TagSipCard>(std::move(ep), english);
      },
      "SipCard");
}
