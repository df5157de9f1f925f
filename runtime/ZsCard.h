#pragma once
// TagZsCard: a source of telephone lines (the board card, the SIP card, the virtual-line card).
// The line manager asks each card for its channels, numbers them into one flat list of lines
// and has the card create each line together with its call object.

#include <cstdint>
#include <string>

struct TagRunCfg;
class TagZsCall;
class TagZsCard;
class TagTelBasic;

constexpr int kTelLineNameSize = 84;

// One line of the line manager.
struct TagTelLine {
  int32_t lineNo = 0;
  char name[kTelLineNameSize] = {};
  std::string scriptFile;
  TagZsCard *card = nullptr;       // not owned
  TagZsCall *call = nullptr;       // freed by the card's FreeLine
  TagTelBasic *program = nullptr;  // owned

  TagTelLine() = default;
  TagTelLine(const TagTelLine &) = delete;
  TagTelLine &operator=(const TagTelLine &) = delete;
  ~TagTelLine();
};

class TagZsCard {
public:
  int32_t state = 0;     // 0 when usable
  int32_t telCount = 0;  // number of channels

  TagZsCard() = default;
  TagZsCard(const TagZsCard &) = delete;
  TagZsCard &operator=(const TagZsCard &) = delete;

  virtual ~TagZsCard();
  // The channel's display name: 0, or -1 for a channel out of range.
  virtual int ChannelName(int ch, std::string &name);
  // A line with its call object for channel ch (null for a channel out of range): the line and
  // its call carry the channel's name; the call gets lineNo and this card.
  virtual TagTelLine *CreateLine(int ch, int lineNo);

  // The number of channels the card would have under cfg when it can change it while it runs,
  // or -1 when it cannot (the default). The line manager grows or shrinks the last card's lines
  // to it on a reload; other cards' counts apply at restart.
  virtual int LiveChannels(const TagRunCfg &cfg) const;

  // Destroys the line's program, its call and the line. The program goes first: its destruction
  // still raises the call's abort flag.
  void FreeLine(TagTelLine *line);

protected:
  // The card's call object for channel ch; null when it cannot make one.
  virtual TagZsCall *NewCall(int ch, int lineNo);
};

// The SIP card of this system: no channels.
class TagSipNoneDrive : public TagZsCard {
public:
  int ChannelName(int ch, std::string &name) override;
  TagTelLine *CreateLine(int ch, int lineNo) override;
};
