#include "virline/VirCard.h"

#include <cstdio>
#include <mutex>

#include "runtime/ZsCall.h"

namespace {
// Built on first use: the virtual-line integration may install its factory from a static
// initialiser.
struct TagVirFactory {
  std::mutex lock;
  TagVirCard::CallFactory factory;
};
TagVirFactory &Factory() {
  static TagVirFactory f;
  return f;
}
}  // namespace

TagVirCard::TagVirCard(int virLinesNum, bool isEnglish) {
  telCount = virLinesNum < 0 ? 1 : virLinesNum;
  english = isEnglish ? 1 : 0;
  state = 0;
}

int TagVirCard::ChannelName(int ch, std::string &name) {
  name.clear();
  if (ch < 0 || ch >= telCount) return -1;
  char buf[64];
  std::snprintf(buf, sizeof buf, english ? "VirtualLine%d#" : "虚拟线路%d#", ch);
  name = buf;
  return 0;
}

void TagVirCard::SetCallFactory(CallFactory factory) {
  std::lock_guard<std::mutex> guard(Factory().lock);
  Factory().factory = std::move(factory);
}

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
