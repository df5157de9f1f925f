// The simulator's audio paths: what the far end of a line hears, from plays, direct links and
// conferences, and what a recording device takes in.
#include "boardsim/SimServer.h"

#include "boardsim/SimMediaFiles.h"

#include <algorithm>
#include <set>

// The audio is appended to everything the line has heard so far. When a hear file is set, the
// whole accumulated buffer is written again on each call, not just the new part.
void SimServer::Hear(Dev &line, const std::vector<uint8_t> &audio) {
  line.heard.insert(line.heard.end(), audio.begin(), audio.end());
  if (!line.hearFile.empty()) WriteRecording(line.hearFile, line.heard, false);
}

// A line feeds itself. For any other device, the result is every line whose links list contains
// dev. The direction is the opposite of LinesHearing, which looks at dev's own links.
std::vector<size_t> SimServer::LinesFeeding(size_t dev) const {
  if (devs_[dev].line) return {dev};
  std::vector<size_t> out;
  for (size_t i = 0; i < devs_.size(); ++i)
    if (devs_[i].line &&
        std::find(devs_[i].links.begin(), devs_[i].links.end(), dev) != devs_[i].links.end())
      out.push_back(i);
  return out;
}

// A line hears itself. For any other device, the result is only those of its own link targets that
// are lines.
std::vector<size_t> SimServer::LinesHearing(size_t dev) const {
  if (devs_[dev].line) return {dev};
  std::vector<size_t> out;
  for (size_t to : devs_[dev].links)
    if (devs_[to].line) out.push_back(to);
  return out;
}

// Results are appended to out without clearing it and may contain duplicates, so each caller
// removes repeats with a set.
void SimServer::ConfHearers(const Dev &conf, size_t except, std::vector<size_t> &out) const {
  for (const Dev::Member &m : conf.members)
    if (m.dev != except && m.hears)
      for (size_t l : LinesHearing(m.dev)) out.push_back(l);
}

// Targets are gathered from three places: lines linked to this line, conferences where a linked
// device talks, and conferences where the line itself talks. Seeding the set with the speaking
// line means it never hears itself, and each listener receives the audio once.
void SimServer::FarEndSays(size_t line, const std::vector<uint8_t> &audio) {
  std::vector<size_t> to;
  const Dev &d = devs_[line];
  for (size_t t : d.links) {
    if (devs_[t].line) to.push_back(t);
    for (const Dev &conf : devs_)
      for (const Dev::Member &m : conf.members)
        if (m.dev == t && m.talk) ConfHearers(conf, t, to);
  }
  for (const Dev &conf : devs_)
    for (const Dev::Member &m : conf.members)
      if (m.dev == line && m.talk) ConfHearers(conf, line, to);
  std::set<size_t> done{line};
  for (size_t l : to)
    if (done.insert(l).second) Hear(devs_[l], audio);
}

// A play reaches the lines that hear the voice device directly, plus the hearers of every
// conference in which that device is a playing member.
void SimServer::PlayHeard(size_t voc, const std::vector<uint8_t> &audio) {
  std::vector<size_t> to = LinesHearing(voc);
  for (const Dev &conf : devs_)
    for (const Dev::Member &m : conf.members)
      if (m.dev == voc && m.plays) ConfHearers(conf, voc, to);
  std::set<size_t> done;
  for (size_t l : to)
    if (done.insert(l).second) Hear(devs_[l], audio);
}

// The device is added as a member if it is not one yet. The flags are only ever set here, never
// cleared, and repeating a join keeps the existing member.
void SimServer::JoinConf(Dev &conf, size_t media, uint8_t in, uint8_t out) {
  auto it = std::find_if(conf.members.begin(), conf.members.end(),
                         [&](const Dev::Member &m) { return m.dev == media; });
  if (it == conf.members.end()) {
    conf.members.push_back({media});
    it = conf.members.end() - 1;
  }
  // Option 1: 1 the member's line is heard, 2 what the device plays is heard; option 2: the
  // member's line hears the conference.
  bool newTalk = in == 1 && !it->talk, newHears = out != 0 && !it->hears;
  if (in == 1) it->talk = true;
  if (in == 2) it->plays = true;
  if (out != 0) it->hears = true;
  const Dev::Member joined = *it;
  // When the member starts to talk, each line feeding it that already has a say file is heard by
  // the conference's hearers. The speaking line itself is skipped.
  if (newTalk)
    for (size_t l : LinesFeeding(media))
      if (!devs_[l].sayFile.empty()) {
        std::vector<size_t> to;
        ConfHearers(conf, media, to);
        std::set<size_t> done{l};
        std::vector<uint8_t> audio = VoiceFileAudio(devs_[l].sayFile);
        for (size_t h : to)
          if (done.insert(h).second) Hear(devs_[h], audio);
      }
  // When the member starts to hear, its lines receive the say file of each line feeding another
  // talking member. A line is not fed its own voice back.
  if (newHears)
    for (const Dev::Member &m : conf.members)
      if (m.dev != joined.dev && m.talk)
        for (size_t l : LinesFeeding(m.dev))
          if (!devs_[l].sayFile.empty()) {
            std::vector<uint8_t> audio = VoiceFileAudio(devs_[l].sayFile);
            for (size_t h : LinesHearing(media))
              if (h != l) Hear(devs_[h], audio);
          }
}

// The device is removed from the member list of every device. Devices that have no conference
// members are left unchanged.
void SimServer::DropMember(size_t media) {
  for (Dev &conf : devs_)
    conf.members.erase(std::remove_if(conf.members.begin(), conf.members.end(),
                                      [&](const Dev::Member &m) { return m.dev == media; }),
                       conf.members.end());
}

// The match needs module, channel and kind. A request for an interface channel also accepts a line
// device whose kind is VoIP.
SimServer::Dev *SimServer::ModuleDev(int module, int16_t kind, int channel) {
  for (Dev &d : devs_)
    if (d.id.m_s8ModuleID == module && d.id.m_s16ChannelID == channel &&
        (d.id.m_s16DeviceMain == kind ||
         (kind == ACS_KIND_INTERFACE_CH && d.line && d.id.m_s16DeviceMain == ACS_KIND_VOIP)))
      return &d;
  return nullptr;
}

// A recording holds what the far ends of the lines that reach the recording device say, mixed:
// the lines feeding the device, and the mixer's sources (a channel, a voice device, or every
// talking member of a conference).
std::vector<uint8_t> SimServer::RecordedAudio(const Dev &rec) const {
  // The index comes from pointer arithmetic, so rec must be an element of devs_.
  size_t self = size_t(&rec - devs_.data());
  // A set ensures that a line reached through several sources is mixed only once.
  std::set<size_t> lines;
  for (size_t l : LinesFeeding(self)) lines.insert(l);
  int module = rec.id.m_s8ModuleID;
  // ModuleDev is not const. The devices it returns are only read here.
  auto *me = const_cast<SimServer *>(this);
  for (const auto &[kind, ch] : rec.recSources) {
    if (kind == ACS_MIXER_SRC_CHANNEL) {
      if (Dev *d = me->ModuleDev(module, ACS_KIND_INTERFACE_CH, ch))
        lines.insert(size_t(d - devs_.data()));
    } else if (kind == ACS_MIXER_SRC_DEVICE) {
      if (Dev *d = me->ModuleDev(module, ACS_KIND_VOICE, ch))
        for (size_t l : LinesFeeding(size_t(d - devs_.data()))) lines.insert(l);
    } else if (kind == ACS_MIXER_SRC_CONF) {
      if (Dev *c = me->ModuleDev(module, ACS_KIND_CONFERENCE, ch))
        for (const Dev::Member &m : c->members)
          if (m.talk)
            for (size_t l : LinesFeeding(m.dev)) lines.insert(l);
    }
  }
  std::vector<std::vector<uint8_t>> tracks;
  for (size_t l : lines)
    if (!devs_[l].sayFile.empty()) tracks.push_back(VoiceFileAudio(devs_[l].sayFile));
  // When no line reaching the device has a say file, the recording is empty and no mixing takes
  // place.
  return tracks.empty() ? std::vector<uint8_t>() : MixAlaw(tracks);
}
