#pragma once
// TagSipCard: the SIP card. SIP_LINES_NUM lines from SIP.cfg in the run folder, numbered after
// the board lines and before the virtual lines, each with a TagSipCall; the card owns the SIP
// endpoint that serves them.
#include <memory>

#include "runtime/ZsCard.h"
#include "sip/SipConfig.h"

class SipEndpoint;

// The card kind of SIP lines (TagTelDrive::GetCall).
constexpr int CARD_SIP = 0;

class TagSipCard : public TagZsCard {
public:
  TagSipCard(std::unique_ptr<SipEndpoint> ep, bool english);
  ~TagSipCard() override;

  int ChannelName(int ch, std::string &name) override;
  SipEndpoint *Endpoint() const { return ep_.get(); }

protected:
  TagZsCall *NewCall(int ch, int lineNo) override;

private:
  std::unique_ptr<SipEndpoint> ep_;
  bool english_;
};

// Registers the SIP lines with the line manager: their card is built from SIP.cfg (no file, or 0
// lines: no SIP lines). Call once at start-up, in the numbering order of the line types.
void InstallSipCard();
