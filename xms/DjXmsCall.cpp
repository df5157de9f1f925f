#include "xms/DjXmsCall.h"

#include "xms/DjXmsDrive.h"

TagDjXmsCall::TagDjXmsCall(TagDjXmsDrive &drive, int ch)
    : drive_(drive), dev_(drive.Device(ch)), channel_(ch) {
  lineNo = ch;
  if (dev_) lineType = dev_->lineType;
  drive_.AttachCall(ch, this);
}

TagDjXmsCall::~TagDjXmsCall() { drive_.AttachCall(channel_, nullptr); }

void TagDjXmsCall::SetConnected() {
  // Restamped even when already connected: the event says the call is (again) up now.
  connectTime.store(clock->Now(), std::memory_order_release);
  TagZsCall::SetCallState(CS_CONNECTED);
}
