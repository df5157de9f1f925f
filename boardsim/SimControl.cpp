// The simulator's control verbs (the text commands of the control socket and `zadiz-boardsim
// ctl`): a table of verbs, each with the handler that plays the far end or reports.
#include "boardsim/SimServer.h"

#include "boardsim/SimMediaFiles.h"
#include "boardsim/SimShared.h"
#include "xms/acs/AcsNames.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

using zadiz::boardsim::DevText;
using zadiz::boardsim::SimNowMs;

// The words of one command; args[0] is the verb, args[1] the device for the verbs that take one.
struct SimServer::CtlArgs {
  // These are whitespace-separated words, so no element is ever an empty string.
  std::vector<std::string> args;
  // This requires a non-empty args vector, which Control checks before any handler runs.
  const std::string &Verb() const { return args[0]; }
  // The value after "--name", "" when the option is not given.
  std::string Option(const char *name) const {
    // The loop stops one word before the end, so an option name given as the last word returns "".
    // The first occurrence wins. For example, in {"call","0","--from","100"}, Option("--from")
    // returns "100".
    for (size_t i = 1; i + 1 < args.size(); ++i)
      if (args[i] == name) return args[i + 1];
    return {};
  }
};

struct SimServer::VerbRow {
  const char *verb;
  bool device;  // args[1] names a device (see ParseDevSpec), found before the handler runs
  // The handler is a pointer to a member function, invoked as (this->*run)(args, device).
  std::string (SimServer::*run)(const CtlArgs &, Dev *);
};

std::string SimServer::Control(const std::string &line) {
  // say, fax and hear share one handler, which chooses its action from Verb().
  static const VerbRow kVerbs[] = {
      {"quit", false, &SimServer::CtlQuit},      {"status", false, &SimServer::CtlStatus},
      {"stats", false, &SimServer::CtlStats},    {"fail-open", true, &SimServer::CtlFailOpen},
      {"call", true, &SimServer::CtlCall},       {"hangup", true, &SimServer::CtlHangup},
      {"answer", true, &SimServer::CtlAnswer},   {"keys", true, &SimServer::CtlKeys},
      {"say", true, &SimServer::CtlFarEndFile},  {"fax", true, &SimServer::CtlFarEndFile},
      {"hear", true, &SimServer::CtlFarEndFile}, {"connect", true, &SimServer::CtlConnect},
      {"video", true, &SimServer::CtlVideo},     {"answer-mode", true, &SimServer::CtlAnswerMode},
  };
  CtlArgs a;
  std::istringstream in(line);
  for (std::string w; in >> w;) a.args.push_back(w);
  if (a.args.empty()) return "ERR empty command\n";
  const VerbRow *row = nullptr;
  // This is a linear scan over the table. Verbs are unique, so at most one row matches.
  for (const VerbRow &r : kVerbs)
    if (a.Verb() == r.verb) row = &r;
  // A verb that takes no device runs with a null device pointer.
  if (row && !row->device) return (this->*row->run)(a, nullptr);
  // An unknown verb is reported only once its device is known, as for any device verb.
  if (a.args.size() < 2) return "ERR " + a.Verb() + ": device missing\n";
  Dev *d = ParseDevSpec(a.args[1]);
  if (!d) return "ERR no device '" + a.args[1] + "'\n";
  if (!row) return "ERR unknown verb '" + a.Verb() + "'\n";
  return (this->*row->run)(a, d);
}

std::string SimServer::CtlQuit(const CtlArgs &, Dev *) {
  // This only sets stop_ and replies.
  stop_ = true;
  return "OK\n";
}

std::string SimServer::CtlStatus(const CtlArgs &, Dev *) {
  std::string out;
  for (size_t i = 0; i < devs_.size(); ++i) {
    const Dev &d = devs_[i];
    char buf[160];
    // AcsStateName may return null for an unknown state, which is shown as "?".
    const char *st = AcsStateName(d.state);
    std::snprintf(buf, sizeof buf, "%s open=%d state=%s%s%s", DevText(d.id).c_str(), d.open,
                  st ? st : "?", d.line ? " line" : "", d.failOpen ? " fail-open" : "");
    out += buf;
    if (d.state != ACS_STATE_FREE) out += " calling=" + d.calling + " called=" + d.called;
    if (!d.sentKeys.empty()) out += " sent=" + d.sentKeys;
    // The heard audio counts 8 bytes per millisecond, so 16,000 bytes are shown as heard=2000ms.
    if (!d.heard.empty()) out += " heard=" + std::to_string(d.heard.size() / 8) + "ms";
    if (d.recording && !d.recSources.empty()) {
      out += " mixer=";
      for (size_t k = 0; k < d.recSources.size(); ++k)
        out += (k ? "," : "") + std::to_string(d.recSources[k].first) + ":" +
               std::to_string(d.recSources[k].second);
    }
    if (d.video && d.state != ACS_STATE_FREE) out += " video";
    if (d.h324On) out += " h324=on";
    if (!d.shown.empty()) {
      out += " shown=";
      for (size_t k = 0; k < d.shown.size(); ++k)
        out += (k ? "," : "") + d.shown[k].substr(d.shown[k].find_last_of('/') + 1);
    }
    out += "\n";
  }
  return out + "OK\n";
}

std::string SimServer::CtlStats(const CtlArgs &a, Dev *) {
  // "stats reset" clears the answer times and counters, then returns without reporting.
  if (a.args.size() > 1 && a.args[1] == "reset") {
    answerMs_.clear();
    callsOffered_ = playsWhole_ = playsCut_ = 0;
    return "OK\n";
  }
  std::vector<uint32_t> ms = answerMs_;
  std::sort(ms.begin(), ms.end());
  // The quantile index is q × (n − 1), truncated. With 10 answer times, the median is element 4
  // and p99 is element 8. An empty list reports 0.
  auto at = [&](double q) { return ms.empty() ? 0u : ms[size_t(q * double(ms.size() - 1))]; };
  return "OK calls=" + std::to_string(callsOffered_) + " answered=" + std::to_string(ms.size()) +
         " answer-median=" + std::to_string(at(0.5)) + "ms answer-p99=" + std::to_string(at(0.99)) +
         "ms plays-whole=" + std::to_string(playsWhole_) +
         " plays-cut=" + std::to_string(playsCut_) + "\n";
}

std::string SimServer::CtlFailOpen(const CtlArgs &a, Dev *d) {
  // No third word, or any third word other than "off", turns failure on.
  d->failOpen = !(a.args.size() > 2 && a.args[2] == "off");
  return "OK " + DevText(d->id) + (d->failOpen ? " fails to open\n" : " opens\n");
}

std::string SimServer::CtlCall(const CtlArgs &a, Dev *d) {
  if (!d->line) return "ERR " + DevText(d->id) + " is not a line channel\n";
  std::string from = a.Option("--from"), to = a.Option("--to");
  // Number lengths are checked before the open and busy checks, so a long number is reported
  // first.
  if (from.size() > ACS_MAX_NUMBER || to.size() > ACS_MAX_NUMBER) return "ERR number too long\n";
  if (!d->open) return "ERR " + DevText(d->id) + " is not open\n";
  if (d->state != ACS_STATE_FREE) return "ERR " + DevText(d->id) + " is busy\n";
  d->calling = from;
  // The per-call fields are reset before the new offer so that nothing from an earlier call
  // carries over.
  d->called = to;
  d->outgoing = false;
  d->video = a.Option("--video") == "1";
  d->h324Starts = 0;
  d->shown.clear();
  d->calledStatus = 0;
  d->lastCause = 0;
  d->callInMs = SimNowMs();
  ++callsOffered_;
  SetState(*d, ACS_STATE_CALLIN);
  if (d->id.m_s16DeviceMain == ACS_KIND_INTERFACE_CH && d->id.m_s16DeviceSub == ACS_CH_CAS) {
    // The register exchange of a CAS trunk comes before the call is offered.
    NewEvent(ACS_EVT_CAS_MFC_START, d->id);
    SendEventToOwner(*d);
    NewEvent(ACS_EVT_CAS_MFC_END, d->id);
    SendEventToOwner(*d);
  }
  AcsEvent &e = NewEvent(ACS_EVT_CALLIN, d->id);
  // snprintf always terminates the event fields. The lengths were already limited to
  // ACS_MAX_NUMBER.
  std::snprintf(e.m_szCalling, sizeof e.m_szCalling, "%s", from.c_str());
  std::snprintf(e.m_szCalled, sizeof e.m_szCalled, "%s", to.c_str());
  SendEventToOwner(*d);
  return "OK call on " + DevText(d->id) + "\n";
}

std::string SimServer::CtlHangup(const CtlArgs &, Dev *d) {
  if (d->state == ACS_STATE_FREE) return "ERR " + DevText(d->id) + " has no call\n";
  // Cause 16 is normal clearing.
  ClearCall(*d, 16);  // normal clearing
  return "OK hangup on " + DevText(d->id) + "\n";
}

std::string SimServer::CtlAnswer(const CtlArgs &, Dev *d) {
  // Answering applies only to an outgoing call that is in the alerting state.
  if (!d->outgoing || d->state != ACS_STATE_ALERTING)
    return "ERR " + DevText(d->id) + " has no call ringing out\n";
  FarEndAnswers(*d);
  return "OK answered on " + DevText(d->id) + "\n";
}

std::string SimServer::CtlKeys(const CtlArgs &a, Dev *d) {
  if (a.args.size() < 3 || a.args[2].find_first_not_of("0123456789*#ABCD") != std::string::npos)
    return "ERR keys: give the keys (0-9 * # A-D)\n";
  // The limit covers keys still waiting plus the new ones, not the new ones alone.
  if (d->farKeys.size() + a.args[2].size() > ACS_MAX_EVT_DATA) return "ERR too many keys waiting\n";
  // "--sip" counts only as the fourth word, and the setting is replaced by each keys command.
  d->sipInfoKeys = a.args.size() > 3 && a.args[3] == "--sip";
  d->farKeys += a.args[2];
  DeliverKeys(*d);
  // After DeliverKeys, an empty queue means every key went out. Otherwise the rest stay queued.
  return (d->farKeys.empty() ? "OK keys sent on " : "OK keys queued on ") + DevText(d->id) + "\n";
}

// say FILE: what the far end says; fax FILE: the document it sends; hear FILE: where what it
// hears is written.
std::string SimServer::CtlFarEndFile(const CtlArgs &a, Dev *d) {
  const std::string &verb = a.Verb();
  if (!d->line) return "ERR " + DevText(d->id) + " is not a line channel\n";
  if (a.args.size() < 3) return "ERR " + verb + ": file missing\n";
  const std::string &file = a.args[2];
  // Each file is checked before any device state changes, so a bad file leaves the device as it
  // was.
  if (verb == "say" && VoiceFileMs(file) < 0) return "ERR cannot read voice file " + file + "\n";
  if (verb == "fax" && TiffPageCount(file) <= 0) return "ERR not a TIFF document: " + file + "\n";
  if (verb == "hear") {
    d->heard.clear();
    // The accumulated audio is cleared, and an empty recording is written first to prove the path
    // is writable. Hear then rewrites the file on each addition.
    if (!WriteRecording(file, {}, false)) return "ERR cannot write " + file + "\n";
    d->hearFile = file;
    return "OK\n";
  }
  if (verb == "fax") {
    std::ifstream in(file, std::ios::binary);
    // The whole document is read into memory. TiffPageCount has already accepted the file.
    d->farFaxData.assign(std::istreambuf_iterator<char>(in), {});
    d->farFax = file;
    return "OK\n";
  }
  d->sayFile = file;
  // Whoever hears this far end now hears it say the file.
  FarEndSays(size_t(d - devs_.data()), VoiceFileAudio(d->sayFile));
  return "OK\n";
}

std::string SimServer::CtlConnect(const CtlArgs &a, Dev *d) {
  if (!d->line) return "ERR " + DevText(d->id) + " is not a line channel\n";
  if (a.args.size() < 3) return "ERR connect: CH CH2|off\n";
  // Any existing pairing is removed on both sides first, so "off" only unlinks the line.
  if (d->peer >= 0) devs_[size_t(d->peer)].peer = -1;
  d->peer = -1;
  if (a.args[2] == "off") return "OK\n";
  Dev *other = ParseDevSpec(a.args[2]);
  if (!other || !other->line || other == d)
    return "ERR connect: no other line '" + a.args[2] + "'\n";
  // The other line's previous partner is also unlinked, so every pairing stays symmetric.
  if (other->peer >= 0) devs_[size_t(other->peer)].peer = -1;
  d->peer = int(other - devs_.data());
  other->peer = int(d - devs_.data());
  return "OK " + DevText(d->id) + " <-> " + DevText(other->id) + "\n";
}

std::string SimServer::CtlVideo(const CtlArgs &a, Dev *d) {
  if (!d->line) return "ERR " + DevText(d->id) + " is not a line channel\n";
  // Codecs by name or number (an unknown number makes the platform refuse the channel).
  auto codec = [](const std::string &t, bool video, uint8_t &out) {
    static const std::map<std::string, uint8_t> names = {{"AMR", ACS_CODEC_AMR},
                                                         {"G723", ACS_CODEC_G723},
                                                         {"H263", ACS_CODEC_H263},
                                                         {"MPEG4", ACS_CODEC_MPEG4}};
    // An option that is not given keeps the current codec.
    if (t.empty()) return true;
    auto it = names.find(t);
    if (it != names.end()) {
      // Codec values of 128 and above count as video. A name given for the wrong medium is
      // rejected.
      bool isVideo = it->second >= 128;
      if (isVideo != video) return false;
      out = it->second;
      return true;
    }
    // A numeric codec has at most 3 digits, and its value is between 0 and 254.
    if (t.size() > 3 || t.find_first_not_of("0123456789") != std::string::npos) return false;
    int v = std::stoi(t);
    if (v > 254) return false;
    out = uint8_t(v);
    return true;
  };
  // The current values are taken as a starting point and written back only when every option is
  // valid, so a bad option changes nothing.
  uint8_t audio = d->farAudioCodec, video = d->farVideoCodec;
  std::string hs = a.Option("--handshake");
  if (!codec(a.Option("--audio"), false, audio) || !codec(a.Option("--video"), true, video) ||
      (!hs.empty() && hs != "ok" && hs != "never" && hs != "reset"))
    return "ERR video: [--audio AMR|G723|N] [--video H263|MPEG4|N] "
           "[--handshake ok|never|reset] [--send FILE]\n";
  d->farAudioCodec = audio;
  d->farVideoCodec = video;
  if (!hs.empty()) d->handshake = hs;
  std::string send = a.Option("--send");
  // An empty --send keeps the previous file, so this command never clears it.
  if (!send.empty()) d->farVideoFile = send;
  return "OK\n";
}

std::string SimServer::CtlAnswerMode(const CtlArgs &a, Dev *d) {
  static const char *kModes[] = {"answer", "ring", "busy", "reject", "noanswer"};
  if (a.args.size() < 3 || std::find_if(std::begin(kModes), std::end(kModes), [&](const char *m) {
                             return a.args[2] == m;
                           }) == std::end(kModes))
    return "ERR answer-mode: answer|ring|busy|reject|noanswer [--after MS]\n";
  std::string after = a.Option("--after");
  // --after has at most 7 digits, so the largest delay is 9,999,999 ms.
  if (!after.empty() &&
      (after.size() > 7 || after.find_first_not_of("0123456789") != std::string::npos))
    return "ERR answer-mode: --after takes milliseconds\n";
  d->answerMode = a.args[2];
  // Without --after the delay is 0.
  d->answerAfterMs = after.empty() ? 0 : std::stoull(after);
  return "OK\n";
}

SimServer::Dev *SimServer::ParseDevSpec(const std::string &text) {
  // "N": the N-th line channel (0-based, the platform's board line order);
  // "KIND:MODULE:CHANNEL": any device, KIND by name ("INTCH", "VOC", ...) or number.
  auto number = [](const std::string &s, int &v) {
    // A number here is 1 to 6 digits, so stoi cannot overflow or throw.
    if (s.empty() || s.size() > 6 || s.find_first_not_of("0123456789") != std::string::npos)
      return false;
    v = std::stoi(s);
    return true;
  };
  int n;
  // An all-digit spec is an index into lines_. For example, "3" gives devs_[lines_[3]] when there
  // are at least four lines, and null otherwise.
  if (number(text, n)) return size_t(n) < lines_.size() ? &devs_[lines_[size_t(n)]] : nullptr;
  size_t a = text.find(':'), b = text.rfind(':');
  // Two distinct colons are required. In "VOC:1:5", the kind is VOC, the module is 1 and the
  // channel is 5. In "VOC:1:2:3", the module text "1:2" fails to parse.
  if (a == std::string::npos || a == b) return nullptr;
  std::string kindText = text.substr(0, a);
  int kind, module, ch;
  // Only a negative kind is rejected here.
  if (!number(kindText, kind)) kind = AcsKindByName(kindText.c_str());
  if (kind < 0 || !number(text.substr(a + 1, b - a - 1), module) || !number(text.substr(b + 1), ch))
    return nullptr;
  // This is a linear search, and the first device matching kind, module and channel is returned.
  for (Dev &d : devs_)
    if (d.id.m_s16DeviceMain == kind && d.id.m_s8ModuleID == module && d.id.m_s16ChannelID == ch)
      return &d;
  return nullptr;
}
