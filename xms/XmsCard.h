#pragma once
// TagXmsCard: the board card as the line manager sees it. Constructing it runs the board start-up
// (connect, discover, open); its channels are the board's line devices and every line's call is
// a TagDjXmsCall bound to its device. Destroying it closes the devices and the stream, so its
// lines must be freed first.
#include "runtime/ZsCard.h"
#include "xms/DjXmsDrive.h"

#include <memory>

class TagXmsCard : public TagZsCard {
public:
  TagXmsCard();                             // the process-wide board context
  explicit TagXmsCard(TagXmsContext &ctx);  // a given context (tests)
  ~TagXmsCard() override;

  int ChannelName(int ch, std::string &name) override;
  TagDjXmsDrive &Drive() { return *drive_; }

protected:
  TagZsCall *NewCall(int ch, int lineNo) override;

private:
  void TakeCounts();
  std::unique_ptr<TagDjXmsDrive> drive_;
};
