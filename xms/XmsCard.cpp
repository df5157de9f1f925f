/*
 * Builds the card around a board driver, copying the driver's state and telephone count once at
 * construction. A new call is made only when the driver has a device on that channel, and the call
 * is bound to it.
 */
#include "xms/XmsCard.h"

#include "xms/DjXmsCall.h"

TagXmsCard::TagXmsCard() : drive_(std::make_unique<TagDjXmsDrive>()) { TakeCounts(); }

TagXmsCard::TagXmsCard(TagXmsContext &ctx) : drive_(std::make_unique<TagDjXmsDrive>(ctx)) {
  TakeCounts();
}

TagXmsCard::~TagXmsCard() = default;

void TagXmsCard::TakeCounts() {
  state = drive_->state;
  telCount = drive_->telCount;
}

int TagXmsCard::ChannelName(int ch, std::string &name) { return drive_->GetChannelName(ch, name); }

TagZsCall *TagXmsCard::NewCall(int ch, int lineNo) {
  if (!drive_->Device(ch)) return nullptr;
  auto *call = new TagDjXmsCall(*drive_, ch);
  call->lineNo = lineNo;
  return call;
}
