/*
 * Gives the base card its default behaviour and builds and tears down lines. CreateLine
 * range-checks the channel, copies the channel's name into the line and the call object from
 * NewCall. By default the name is empty, no call object is made and the channel count cannot
 * change while running. FreeLine deletes the program, then the call, then the line. The SIP card
 * here has no channels and makes no lines.
 */
#include "runtime/ZsCard.h"

#include <cstring>

#include "engine/TagTelBasic.h"
#include "runtime/ZsCall.h"

namespace {
// Copies text into a fixed buffer, cut to fit and always terminated.
void CopyName(char *dst, size_t size, const char *src) {
  size_t n = std::strlen(src);
  // Truncates to fit and needs size of at least 1: with size 84, a 100-character name keeps 83
  // characters and dst[83] becomes 0.
  if (n >= size) n = size - 1;
  std::memcpy(dst, src, n);
  dst[n] = 0;
}
}  // namespace

TagTelLine::~TagTelLine() {
  delete program;
  program = nullptr;
}

TagZsCard::~TagZsCard() = default;

int TagZsCard::ChannelName(int ch, std::string &name) {
  name.clear();
  if (ch < 0 || ch >= telCount) return -1;
  return 0;
}

TagZsCall *TagZsCard::NewCall(int, int) { return nullptr; }

int TagZsCard::LiveChannels(const TagRunCfg &) const { return -1; }

TagTelLine *TagZsCard::CreateLine(int ch, int lineNo) {
  if (ch < 0 || ch >= telCount) return nullptr;
  TagTelLine *line = new TagTelLine;
  line->lineNo = lineNo;
  line->card = this;
  std::string name;
  ChannelName(ch, name);
  CopyName(line->name, sizeof line->name, name.c_str());
  line->call = NewCall(ch, lineNo);
  if (line->call) {
    line->call->lineNo = lineNo;
    line->call->card = this;
    CopyName(line->call->name, sizeof line->call->name, line->name);
  }
  return line;
}

void TagZsCard::FreeLine(TagTelLine *line) {
  if (!line) return;
  delete line->program;
  // The null stops the line's destructor from deleting the program a second time.
  line->program = nullptr;
  delete line->call;
  line->call = nullptr;
  delete line;
}

int TagSipNoneDrive::ChannelName(int, std::string &name) {
  name.clear();
  return -1;
}

TagTelLine *TagSipNoneDrive::CreateLine(int, int) { return nullptr; }
