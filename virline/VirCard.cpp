/*
 * Provides the virtual-line card. Its channel count comes from the virtual-line setting of the
 * configuration, and channel names depend on the language flag. Each line's call object comes from
 * one process-wide factory kept under a mutex. RegisterVirtualCard hands the line manager a
 * constructor for the card under CARD_VIRTUAL.
 */
#include "virline/VirCard.h"

#include <cstdio>
#include <mutex>

#include "runtime/RunCfg.h"
#include "runtime/TelDrive.h"
#include "runtime/ZsCall.h"

namespace {
// Built on first use: the virtual-line integration may install its factory from a static
// initialiser.
struct TagVirFactory {
  std::mutex lock;
  TagVirCard::CallFactory factory;
};
// The function-local static is constructed on first call, so a factory installed during another
// file's static initialisation finds it ready.
TagVirFactory &Factory() {
  static TagVirFactory f;
  return f;
}
}  // namespace

namespace {
// A negative setting gives one channel; 0 stays 0 and gives none.
int VirChannels(int virLinesNum) { return virLinesNum < 0 ? 1 : virLinesNum; }
}  // namespace

TagVirCard::TagVirCard(int virLinesNum, bool isEnglish) {
  telCount = VirChannels(virLinesNum);
  english = isEnglish ? 1 : 0;
  state = 0;
}

int TagVirCard::ChannelName(int ch, std::string &name) {
  name.clear();
  if (ch < 0 || ch >= telCount) return -1;
  char buf[64];
  // Channel numbers are zero-based here: channel 0 is named "VirtualLine0#".
  std::snprintf(buf, sizeof buf, english ? "VirtualLine%d#" : "虚拟线路%d#", ch);
  name = buf;
  return 0;
}

int TagVirCard::LiveChannels(const TagRunCfg &cfg) const { return VirChannels(cfg.virLinesNum); }

void TagVirCard::SetCallFactory(CallFactory factory) {
  std::lock_guard<std::mutex> guard(Factory().lock);
  Factory().factory = std::move(factory);
}

// The factory is copied under the lock and called outside it. Without a factory a base call is
// made, and whatever call is returned is marked as a virtual line.
TagZsCall *TagVirCard::NewCall(int ch, int lineNo) {
  CallFactory factory;
  {
    std::lock_guard<std::mutex> guard(Factory().lock);
    factory = Factory().factory;
  }
  TagZsCall *call = factory ? factory(*this, ch, lineNo) : new TagZsCall;
  if (call) call->lineType = LINE_VIR;
  return call;
}

void RegisterVirtualCard() {
  TagTelDrive::RegisterCardType(
      CARD_VIRTUAL, "virtual",
      [](const TagRunCfg *cfg) {
        // Without a configuration the card has one line and non-English names.
        return cfg ? std::make_unique<TagVirCard>(cfg->virLinesNum, cfg->languageType != 0)
                   : std::make_unique<TagVirCard>(1, false);
      },
      "VirCard");
}
