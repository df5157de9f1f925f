/*
 * Mixes conference rooms of SIP lines and runs the recordings and plays tied to rooms, members and
 * lines. Received queues each line's incoming samples in that member's ring; Mix takes one frame
 * per member of each room, adds any room play, and gives each member the room's sum; Sending adds
 * that result to the line's outgoing frame. Changes to rooms and members go through ep_.Run, the
 * frame clock's side, while the handle and line-recording maps are guarded by handleMu_ for the
 * script threads that call in directly.
 */
#include "sip/SipConference.h"

#include <algorithm>
#include <cstring>

#include "sip/SipRecorder.h"

namespace {

// Saturates instead of wrapping: 30000 + 10000 gives 32767, not a negative sample.
inline int16_t Clip(int v) { return int16_t(std::clamp(v, -32768, 32767)); }

}  // namespace

// Sums in int, so no overflow before Clip. A talker hears the sum minus its own voice; a listener
// hears all of it. Example: talkers A=100 and B=200, listener C=50: C is not added, A gets 200, B
// gets 100, C gets 300, and room gets 300. extra (a room play) reaches everyone.
void MixConferenceFrame(size_t n, const int16_t *const *in, const bool *talks, int16_t *const *out,
                        const int16_t *extra, int16_t *room) {
  int sum[kSipFrame];
  for (int i = 0; i < kSipFrame; ++i) sum[i] = extra ? extra[i] : 0;
  for (size_t k = 0; k < n; ++k)
    if (talks[k])
      for (int i = 0; i < kSipFrame; ++i) sum[i] += in[k][i];
  for (size_t k = 0; k < n; ++k) {
    if (talks[k])
      for (int i = 0; i < kSipFrame; ++i) out[k][i] = Clip(sum[i] - in[k][i]);
    else
      for (int i = 0; i < kSipFrame; ++i) out[k][i] = Clip(sum[i]);
  }
  if (room)
    for (int i = 0; i < kSipFrame; ++i) room[i] = Clip(sum[i]);
}

SipConference::SipConference(SipEndpoint &ep)
    : ep_(ep), recorder_(std::make_unique<SipRecorder>()) {
  // One member per line, made up front, so members_[ch] is valid for every channel 0..LineCount-1.
  for (int ch = 0; ch < ep.LineCount(); ++ch) members_.push_back(std::make_unique<Member>());
}

SipConference::~SipConference() = default;

// --- the frame clock ------------------------------------------------------------------------

void SipConference::Received(int ch, const int16_t *pcm, size_t n) {
  Member &m = *members_[size_t(ch)];
  // A line's own recording is fed whether or not the line is in a room.
  if (m.lineRec) m.lineRec->Feed(pcm, n);
  if (!m.room) return;
  const size_t cap = sizeof m.ring / sizeof m.ring[0];
  for (size_t i = 0; i < n; ++i) {
    if (m.count == cap) {  // the oldest goes: the member is heard late rather than never
      m.head = (m.head + 1) % cap;
      --m.count;
    }
    // Appends behind the oldest sample, wrapping at cap; Mix wraps head at 4 * kSipFrame, so the
    // two agree only while ring holds that many samples.
    m.ring[(m.head + m.count) % cap] = pcm[i];
    ++m.count;
  }
}

void SipConference::Mix() {
  const size_t cap = 4 * kSipFrame;
  for (auto &rp : rooms_) {
    Room &r = *rp;
    // A room with no members and no recording is skipped, so its play does not advance.
    if (r.members.empty() && !r.rec) continue;
    for (int ch : r.members) {
      Member &m = *members_[size_t(ch)];
      int i = 0;
      // Takes up to one frame from the ring; a short ring is padded with silence below.
      for (; i < kSipFrame && m.count; ++i, --m.count) {
        m.in[i] = m.ring[m.head];
        m.head = (m.head + 1) % cap;
      }
      for (; i < kSipFrame; ++i) m.in[i] = 0;
      // A member's own recording gets what the member said, before mixing.
      if (m.voiceRec) m.voiceRec->Feed(m.in, kSipFrame);
      m.mixed = true;
    }
    const int16_t *extra = nullptr;
    // Once ended is set (last sample used, StopHandle, CloseRoom or a newer play), the room mixes
    // no extra.
    if (Play *p = r.play.get(); p && !p->ended.load(std::memory_order_relaxed)) {
      int i = 0;
      for (; i < kSipFrame && p->pos < p->pcm.size(); ++i) r.extra[i] = p->pcm[p->pos++];
      for (; i < kSipFrame; ++i) r.extra[i] = 0;
      // Set as soon as the last sample is taken, so RoomPlayEnded reports 1 from then on.
      if (p->pos >= p->pcm.size()) p->ended.store(true, std::memory_order_release);
      extra = r.extra;
    }
    // ins, outs and talks are built by Resize and point into the members' buffers, so the mix
    // lands in each member's out.
    MixConferenceFrame(r.members.size(), r.ins.data(), r.talks.get(), r.outs.data(), extra, r.sum);
    // The room recording gets the full sum, play included.
    if (r.rec) r.rec->Feed(r.sum, kSipFrame);
  }
}

void SipConference::Sending(int ch, int *frame) {
  Member &m = *members_[size_t(ch)];
  // Adds to the frame rather than replacing it, and only once per Mix: mixed is cleared so a
  // second Sending before the next Mix adds nothing.
  if (!m.room || !m.mixed) return;
  for (int i = 0; i < kSipFrame; ++i) frame[i] += m.out[i];
  m.mixed = false;
}

void SipConference::CallEnded(int ch) {
  Member &m = *members_[size_t(ch)];
  if (m.lineRec) m.lineRec->End();
  m.lineRec.reset();
  // The member keeps its room after the call ends; only its queued audio and line recording go.
  m.count = 0;
  m.mixed = false;
}

// --- rooms ----------------------------------------------------------------------------------

SipConference::Room *SipConference::FindRoom(int session) {
  for (auto &r : rooms_)
    if (r->session == session) return r.get();
  return nullptr;
}

void SipConference::Resize(Room &r) {
  r.ins.clear();
  r.outs.clear();
  // One slot more than members, so an empty room still has a non-empty array, as CreateRoom gives.
  r.talks = std::make_unique<bool[]>(r.members.size() + 1);
  for (size_t k = 0; k < r.members.size(); ++k) {
    Member &m = *members_[size_t(r.members[k])];
    r.ins.push_back(m.in);
    r.outs.push_back(m.out);
    r.talks[k] = !m.listen;
  }
}

void SipConference::Detach(Member &m) {
  Room *r = m.room;
  if (!r) return;
  // Member does not store its channel, so it is found by address in members_.
  int ch = -1;
  for (size_t c = 0; c < members_.size(); ++c)
    if (members_[c].get() == &m) ch = int(c);
  std::erase(r->members, ch);
  m.room = nullptr;
  m.mixed = false;
  m.count = 0;
  // The member's room-side recording ends here, but its handle stays in handles_ until StopHandle.
  if (m.voiceRec) m.voiceRec->End();
  m.voiceRec.reset();
  // Rebuilt so the mixer no longer points at the departed member's buffers.
  Resize(*r);
}

int SipConference::CreateRoom() {
  return ep_.Run([this] {
    auto r = std::make_unique<Room>();
    r->session = nextSession_;
    // Sessions wrap to kSipConfBase after INT32_MAX, so a session is always positive, which
    // ConfCreateRoom checks.
    nextSession_ = nextSession_ == INT32_MAX ? kSipConfBase : nextSession_ + 1;
    r->talks = std::make_unique<bool[]>(1);
    rooms_.push_back(std::move(r));
    return rooms_.back()->session;
  });
}

int SipConference::JoinRoom(int session, int ch, bool listen) {
  if (ch < 0 || ch >= int(members_.size())) return -1;
  return ep_.Run([this, session, ch, listen] {
    Room *r = FindRoom(session);
    if (!r) return -1;
    Member &m = *members_[size_t(ch)];
    // Joining the same room again only updates listen; joining another room leaves the old one
    // first.
    if (m.room != r) {
      Detach(m);
      r->members.push_back(ch);
      m.room = r;
      m.count = 0;
      m.mixed = false;
    }
    m.listen = listen;
    Resize(*r);
    return 0;
  });
}

int SipConference::LeaveRoom(int session, int ch) {
  if (ch < 0 || ch >= int(members_.size())) return -1;
  return ep_.Run([this, session, ch] {
    Member &m = *members_[size_t(ch)];
    if (!m.room || m.room->session != session) return -1;
    Detach(m);
    return 0;
  });
}

int SipConference::CloseRoom(int session) {
  // The room's recording and play end with it; member recordings ended as members left.
  return ep_.Run([this, session] {
    auto it = std::find_if(rooms_.begin(), rooms_.end(),
                           [&](const std::unique_ptr<Room> &r) { return r->session == session; });
    if (it == rooms_.end()) return -1;
    Room &room = **it;
    // Iterates a copy because Detach erases from room.members.
    for (int ch : std::vector<int>(room.members)) Detach(*members_[size_t(ch)]);
    if (room.rec) room.rec->End();
    if (room.play) room.play->ended.store(true);
    rooms_.erase(it);
    return 0;
  });
}

int SipConference::AddHandle(Handle h) {
  std::lock_guard<std::mutex> g(handleMu_);
  int id = nextHandle_;
  nextHandle_ = nextHandle_ == INT32_MAX ? kSipConfBase : nextHandle_ + 1;
  handles_[id] = std::move(h);
  return id;
}

int SipConference::StartRoomRecord(int session, const std::string &file, int &handle) {
  handle = 0;
  std::string why;
  std::shared_ptr<SipRecording> rec = recorder_->Open(file, 0, false, &why);
  if (!rec) return -1;
  int r = ep_.Run([this, session, rec] {
    Room *room = FindRoom(session);
    // One recording per room: a second start fails and the opened file is stopped below.
    if (!room || room->rec) return -1;
    room->rec = rec;
    return 0;
  });
  if (r < 0) {
    recorder_->Stop(rec);
    return -1;
  }
  handle = AddHandle({rec, nullptr});
  return 0;
}

int SipConference::StartMemberRecord(int ch, const std::string &file, int &handle) {
  handle = 0;
  if (ch < 0 || ch >= int(members_.size())) return -1;
  std::string why;
  std::shared_ptr<SipRecording> rec = recorder_->Open(file, 0, false, &why);
  if (!rec) return -1;
  int r = ep_.Run([this, ch, rec] {
    Member &m = *members_[size_t(ch)];
    // The member must be in a room and have no room-side recording yet.
    if (!m.room || m.voiceRec) return -1;
    m.voiceRec = rec;
    return 0;
  });
  if (r < 0) {
    recorder_->Stop(rec);
    return -1;
  }
  handle = AddHandle({rec, nullptr});
  return 0;
}

int SipConference::StartRoomPlay(int session, std::vector<int16_t> pcm, int &handle) {
  handle = 0;
  auto play = std::make_shared<Play>();
  play->pcm = std::move(pcm);
  int r = ep_.Run([this, session, play] {
    Room *room = FindRoom(session);
    if (!room) return -1;
    // A new play replaces the old one, whose handle then reports ended.
    if (room->play) room->play->ended.store(true);
    room->play = play;
    return 0;
  });
  if (r < 0) return -1;
  handle = AddHandle({nullptr, play});
  return 0;
}

int SipConference::RoomPlayEnded(int handle) {
  std::lock_guard<std::mutex> g(handleMu_);
  auto it = handles_.find(handle);
  // An unknown handle, or one that is a recording, counts as ended, so a script polling after
  // StopHandle stops waiting.
  if (it == handles_.end() || !it->second.play) return 1;
  return it->second.play->ended.load(std::memory_order_acquire) ? 1 : 0;
}

int SipConference::StopHandle(int handle) {
  Handle h;
  {
    std::lock_guard<std::mutex> g(handleMu_);
    auto it = handles_.find(handle);
    if (it == handles_.end()) return -1;
    h = std::move(it->second);
    handles_.erase(it);
  }
  // Marked before the Run so RoomPlayEnded sees the end at once.
  if (h.play) h.play->ended.store(true, std::memory_order_release);
  if (h.rec) recorder_->Stop(h.rec);
  // Let go of them on the frame clock's side too.
  ep_.Run([this, h] {
    // Drops a reference only while it is still this handle's, leaving a newer play or recording in
    // place.
    for (auto &r : rooms_) {
      if (h.play && r->play == h.play) r->play.reset();
      if (h.rec && r->rec == h.rec) r->rec.reset();
    }
    for (auto &m : members_)
      if (h.rec && m->voiceRec == h.rec) m->voiceRec.reset();
    return 0;
  });
  return 0;
}

// --- a line's own recording -------------------------------------------------------------------

int SipConference::StartLineRecord(int ch, const std::string &file, int seconds, bool append,
                                   std::string *why) {
  if (ch < 0 || ch >= int(members_.size())) return -1;
  // Any earlier line recording is stopped first, so a line has at most one.
  StopLineRecord(ch);
  std::shared_ptr<SipRecording> rec = recorder_->Open(file, seconds, append, why);
  if (!rec) return -1;
  {
    std::lock_guard<std::mutex> g(handleMu_);
    lineRecs_[ch] = rec;
  }
  int r = ep_.Run([this, ch, rec] {
    members_[size_t(ch)]->lineRec = rec;
    return 0;
  });
  // Undoes the start when the frame clock's side did not take it.
  if (r < 0) {
    StopLineRecord(ch);
    if (why) *why = "the SIP endpoint does not answer";
    return -1;
  }
  return 0;
}

int SipConference::StopLineRecord(int ch) {
  std::shared_ptr<SipRecording> rec;
  {
    std::lock_guard<std::mutex> g(handleMu_);
    auto it = lineRecs_.find(ch);
    // -1 when the line has no recording; TagSipCall::StopPlay then logs nothing.
    if (it == lineRecs_.end()) return -1;
    rec = std::move(it->second);
    lineRecs_.erase(it);
  }
  recorder_->Stop(rec);
  ep_.Run([this, ch, rec] {
    if (members_[size_t(ch)]->lineRec == rec) members_[size_t(ch)]->lineRec.reset();
    return 0;
  });
  // -2 reports a write failure, which TagSipCall::StopPlay stores in stopResult.
  return rec->WriteError() ? -2 : 0;
}
