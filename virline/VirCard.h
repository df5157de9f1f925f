#pragma once
// TagVirCard: the virtual-line card. VIR_LINES_NUM lines (a negative count gives one, 0 none),
// named "VirtualLine%d#" in English and "虚拟线路%d#" otherwise. The call object of each line
// comes from the card's call factory; without one a line gets the base call object (line type 0).
#include <functional>

#include "runtime/ZsCard.h"

class TagZsCall;

// The card kind of virtual lines (TagTelDrive::GetCall).
constexpr int CARD_VIRTUAL = 2;

class TagVirCard : public TagZsCard {
public:
  // Makes the call object of a virtual channel (the line manager fills in line number, card and
  // name afterwards). Returning null leaves the line without a call.
  using CallFactory = std::function<TagZsCall *(TagVirCard &card, int ch, int lineNo)>;

  TagVirCard(int virLinesNum, bool english);

  uint8_t english = 0;  // language flag

  int ChannelName(int ch, std::string &name) override;
  // VIR_LINES_NUM of cfg: virtual lines can be added and removed while the platform runs.
  int LiveChannels(const TagRunCfg &cfg) const override;

  // Process-wide; set once at start-up before the line manager is built. nullptr: base calls.
  static void SetCallFactory(CallFactory factory);

protected:
  TagZsCall *NewCall(int ch, int lineNo) override;
};

// Registers the virtual lines with the line manager: a TagVirCard of VIR_LINES_NUM lines.
void RegisterVirtualCard();
