/*
 * Keeps a mutex-guarded map from room name to room; each room holds its media session, its
 * recording and playing handles, and its members keyed by line number. CreateConfRoom makes a room
 * on its first join, and ExitNameConf removes it when the last member leaves. The recording and
 * playing calls store their handles in the room, so a second start is refused and the closing exit
 * can stop them. All media work goes through the passed call object; ExitNameConf's media calls
 * and RoomPlay's waiting run without holding the lock.
 */
#include "runtime/NameConf.h"

#include "runtime/ZsCall.h"

int TagNameConfCtrl::CreateConfRoom(TagZsCall &call, const std::string &room, int listen) {
  std::lock_guard<std::mutex> lock(mu_);
  TagMeetRoom *r = nullptr;
  bool created = false;
  auto it = rooms_.find(room);
  if (it != rooms_.end()) {
    r = it->second.get();
  } else {
    // The values left in sipFlag and session after ConfCreateRoom are stored in the room and
    // passed to every later media call on it.
    int sipFlag = 1, session = 0;
    int ret = call.ConfCreateRoom(sipFlag, session);
    call.LineLogf("CreateConfRoom(isSipConf=%d): ret=%d, sess=%d", sipFlag, ret, session);
    // A failed create leaves no entry behind, so the next join under the same name tries again.
    if (ret < 0) return -2;
    auto nr = std::make_unique<TagMeetRoom>();
    nr->name = room;
    nr->session = session;
    nr->sipFlag = sipFlag;
    r = nr.get();
    rooms_[room] = std::move(nr);
    created = true;
  }
  int ret = call.ConfJoinRoom(r->session, r->sipFlag, listen);
  call.LineLogf("JoinConfRoom(sess=%d, isSipConf=%d, isListen=%d): %d", r->session, r->sipFlag,
                listen, ret);
  if (ret < 0) {
    // Only a room this call just created is closed and erased; an existing room keeps its other
    // members when one join fails.
    if (created) {
      call.ConfCloseRoom(r->session, r->sipFlag);
      rooms_.erase(room);
    }
    return -3;
  }
  // operator[] inserts the member, or overwrites the session and listen flag of a line already
  // listed, in which case the returned count does not grow; for example, the third distinct line
  // to join gets 3.
  TagMeetCh &m = r->members[call.lineNo];
  m.session = call.confSession;
  m.listen = listen;
  return static_cast<int>(r->members.size());
}

int TagNameConfCtrl::ExitNameConf(TagZsCall &call) {
  // The room's values are copied out under the lock because the room may be erased below, and the
  // media calls that follow use only these copies.
  int session = 0, sipFlag = 0, rec = 0, play = 0, lineRec = 0;
  bool closedRoom = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = rooms_.begin();
    // This is a linear search over all rooms, since rooms are not indexed by line.
    for (; it != rooms_.end(); ++it)
      if (it->second->members.count(call.lineNo)) break;
    if (it == rooms_.end()) return 0;
    TagMeetRoom &r = *it->second;
    session = r.session;
    sipFlag = r.sipFlag;
    rec = r.recHandle;
    play = r.playHandle;
    lineRec = r.members[call.lineNo].recHandle;
    r.members.erase(call.lineNo);
    // The last member out erases the room; its room recording and playing are stopped and the room
    // closed only after the lock is released.
    if (r.members.empty()) {
      rooms_.erase(it);
      closedRoom = true;
    }
  }
  if (lineRec) call.ConfStopLineRecord(lineRec);
  call.ConfLeaveRoom(session, sipFlag);
  if (closedRoom) {
    if (rec) call.ConfStopRoomRecord(session, sipFlag, rec);
    if (play) call.ConfStopRoomPlay(session, sipFlag, play);
    call.ConfCloseRoom(session, sipFlag);
    // This flag is set only by the exit that closed the room.
    call.isLastExitConf = 1;
  }
  call.LineLogf("ExitNameConf (session=%d, isSipConf=%d, isClosed=%d, rec=%d, play=%d)", session,
                sipFlag, closedRoom ? 1 : 0, rec, play);
  return session;
}

int TagNameConfCtrl::MemberCount(const std::string &room, std::map<int, int> *members) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = rooms_.find(room);
  if (it == rooms_.end()) return 0;
  if (members)
    for (const auto &[line, m] : it->second->members) (*members)[line] = m.listen;
  return static_cast<int>(it->second->members.size());
}

int TagNameConfCtrl::Membership(int line, int &session, int &listen, std::string &room) {
  std::lock_guard<std::mutex> lock(mu_);
  // The search stops at the first room listing the line; when no room does, all three outputs are
  // reset.
  for (const auto &[name, r] : rooms_) {
    auto m = r->members.find(line);
    if (m != r->members.end()) {
      session = r->session;
      listen = m->second.listen;
      room = name;
      return 1;
    }
  }
  session = 0;
  listen = 0;
  room.clear();
  return 0;
}

int TagNameConfCtrl::RoomRecord(TagZsCall &call, const std::string &room, const char *file) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = rooms_.find(room);
  if (it == rooms_.end()) return -1;
  TagMeetRoom &r = *it->second;
  // A nonzero recHandle means a room recording is running; a returned handle of 0 counts as
  // failure, because 0 marks none.
  if (r.recHandle) return -2;
  int handle = 0;
  int ret = call.ConfStartRoomRecord(r.session, r.sipFlag, file, handle);
  if (ret < 0 || handle == 0) return -3;
  r.recHandle = handle;
  return handle;
}

int TagNameConfCtrl::RoomPlay(TagZsCall &call, const std::string &room, const char *file,
                              int wait) {
  int session = 0, sipFlag = 0, handle = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = rooms_.find(room);
    if (it == rooms_.end()) return -1;
    TagMeetRoom &r = *it->second;
    if (r.playHandle) return -2;
    int ret = call.ConfStartRoomPlay(r.session, r.sipFlag, file, handle);
    if (ret < 0 || handle == 0) return -3;
    r.playHandle = handle;
    session = r.session;
    sipFlag = r.sipFlag;
  }
  // Without wait the handle is returned at once and stays stored, so another RoomPlay on this room
  // returns -2.
  if (!wait) return handle;
  // Polls every 100 ms until the play check reports nonzero, the call is aborted, or PollLine
  // returns false; the play is stopped in every one of these cases.
  while (!call.GetAbort() && call.PollLine()) {
    if (call.ConfCheckRoomPlay(session, sipFlag, handle) != 0) break;
    call.clock->Sleep(100);
  }
  call.ConfStopRoomPlay(session, sipFlag, handle);
  // The room may have closed (and been freed) while the lock was released: look it up again.
  std::lock_guard<std::mutex> lock(mu_);
  auto it = rooms_.find(room);
  // The room's playHandle is cleared only if it still holds this play's handle.
  if (it != rooms_.end() && it->second->playHandle == handle) it->second->playHandle = 0;
  return handle;
}

int TagNameConfCtrl::LineRecord(TagZsCall &call, const std::string &room, int line,
                                const char *file) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = rooms_.find(room);
  if (it == rooms_.end()) return -1;
  auto m = it->second->members.find(line);
  if (m == it->second->members.end()) return -1;
  TagMeetCh &ch = m->second;
  // While a line recording runs, the elapsed ticks are reported and nothing new is started; for
  // example, a start at tick 10000 and now 13500 gives 3500.
  if (ch.recHandle) return static_cast<int>(call.clock->Tick() - ch.recStart);
  // A null or empty file name starts nothing and returns 0, the same as a successful start.
  if (!file || !*file) return 0;
  int handle = 0;
  int ret = call.ConfStartLineRecord(ch.session, file, handle);
  if (ret < 0 || handle == 0) return -3;
  ch.recHandle = handle;
  ch.recStart = call.clock->Tick();
  return 0;
}

size_t TagNameConfCtrl::RoomCount() {
  std::lock_guard<std::mutex> lock(mu_);
  return rooms_.size();
}
