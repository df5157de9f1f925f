// Linking board lines: directly (the two channels hear each other) or, with IS_CONF, through a
// conference device of the linking line; and the named conference rooms on conference devices.
#include "xms/DjXmsCall.h"

#include "xms/DjXmsDrive.h"
#include "xms/acs/AcsApi.h"

namespace {
// Talk (mode 0) gives input 1, output 1; listen (mode 1) gives input 0, output 2. Joins and leaves
// both use this, so a leave repeats its join's options.
AcsConfParam ConfOptions(uint8_t mode) {
  AcsConfParam p;
  p.m_u8Input = mode == 0 ? 1 : 0;  // talk: the member is heard
  p.m_u8Output = mode == 0 ? 1 : 2;
  return p;
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// The link map

int TagDjXmsCall::DoLink(int destLine, int value, uint8_t mode) {
  // A line already in the map returns 0 with no board request, so relinking it keeps its first
  // mode and value.
  if (links_.count(destLine)) return 0;
  int r = LinkByIndex(destLine, mode);
  if (r >= 0) {
    if (!links_.count(lineNo)) {
      links_.clear();
      links_[lineNo] = {lineNo, 0, lineType};
    }
    // A failed link leaves the map unchanged.
    links_[destLine] = {destLine, mode, value};
  }
  // Only talk links are logged; listen links are not.
  if (mode == 0) LineLogf("LinkTo(dest=%d) : ret=%d", destLine, r);
  return r;
}

int TagDjXmsCall::LinkTo(int destLine, int value) { return DoLink(destLine, value, 0); }
int TagDjXmsCall::ListenTo(int destLine, int value) { return DoLink(destLine, value, 1); }

// Returns -1 for a line not in the map, and passes this line itself on to UnlinkAll. For other
// lines the entry is erased even when the board unlink fails.
int TagDjXmsCall::UnlinkTo(int destLine, int) {
  LineLogf("UnlinkTo(dest=%d)...", destLine);
  auto it = links_.find(destLine);
  if (it == links_.end()) {
    LineLog("UnlinkTo dest 不在会议中", false);
    return -1;
  }
  if (destLine == lineNo) return UnlinkAll();
  int r = UnlinkByIndex(destLine, it->second.mode);
  links_.erase(destLine);
  return r;
}

// The results of the per-member unlinks are ignored. Only ClearConf's result is returned, and the
// map is always emptied.
int TagDjXmsCall::UnlinkAll() {
  for (const auto &[line, m] : links_) {
    if (line == lineNo) continue;
    LineLogf("SubConf(sour=%d, dest=%d)...", lineNo, line);
    UnlinkByIndex(line, m.mode);
  }
  int r = ClearConf();
  links_.clear();
  return r;
}

// Fills three parallel vectors in ascending line order and returns their length; 0 when nothing is
// linked.
int TagDjXmsCall::GetLinkList(std::vector<int> &lines, std::vector<int> &modes,
                              std::vector<int> &values) {
  lines.clear();
  modes.clear();
  values.clear();
  for (const auto &[line, m] : links_) {
    lines.push_back(m.line);
    modes.push_back(m.mode);
    values.push_back(m.value);
  }
  return int(links_.size());
}

int TagDjXmsCall::LinkByIndex(int destLine, uint8_t mode) {
  if (!dev_) return -1;
  TagBaseDev *dest = drive_.Device(destLine);
  if (!dest) return -2;
  // linkIdle stays 0 for the whole operation and is set back to 1 on every path past the device
  // checks.
  dev_->linkIdle.store(0);
  // The 3G path is taken when either side carries a 3G call. Otherwise cfg.isConf chooses between
  // a conference and a direct link.
  int r = dev_->is3gCall.load() || dest->is3gCall.load() ? LinkTo3gDev(dest)
          : drive_.Context().cfg.isConf                  ? AddConf(dest, mode)
                                                         : AddForLink(dest);
  dev_->linkIdle.store(1);
  return r;
}

int TagDjXmsCall::UnlinkByIndex(int destLine, uint8_t mode) {
  if (!dev_) return -1;
  TagBaseDev *dest = drive_.Device(destLine);
  if (!dest) return -2;
  dev_->linkIdle.store(0);
  // The 3G path is taken only when dest is the recorded _3gdest, not by the call kind, so it
  // undoes exactly the 3G link that was made.
  int r = dev_->_3gdest.load() == dest  ? UnlinkTo3gDev(dest)
          : drive_.Context().cfg.isConf ? SubConf(dest, mode)
                                        : SubForLink();
  dev_->linkIdle.store(1);
  return r;
}

// ---------------------------------------------------------------------------------------------
// Direct links

int TagDjXmsCall::AddForLink(TagBaseDev *dest) {
  if (!dest) {
    LineLog("AddForLink Err: dest is NULL.", false);
    return -1;
  }
  // A link to the same partner returns 0. A link to another partner is undone first, and the new
  // link then goes ahead.
  TagBaseDev *cur = dev_->linkDev.load();
  if (cur == dest) {
    LineLog("AddForLink : linkDev==dest.", false);
    return 0;
  }
  if (cur) {
    LineLog("AddForLink Err: linkDev not NULL.", false);
    SubForLink();
  }
  // A destination already linked elsewhere is refused with -3.
  if (dest->linkDev.load()) {
    LineLog("dest->linkDev != NULL", false);
    return -3;
  }
  if (dev_->isHanguping.load() || dest->isHanguping.load()) {
    LineLog("isHanguping || dest->isHanguping", false);
    return -4;
  }
  // In direct mode, conf holds the partner as well as linkDev, so CreateConf sees a non-null conf
  // for a directly linked line.
  dev_->linkDev.store(dest);
  dest->linkDev.store(dev_);
  dev_->conf.store(dest);
  dest->conf.store(dev_);
  StopAllMedia(*dev_);
  StopAllMedia(*dest);
  // A VoIP side gets a voice device, passing itself as the source; a trunk side gives its voice
  // device up, since only VoIP media runs through one.
  for (TagBaseDev *side : {dev_, dest}) {
    if (side->lineType == LINE_VOIP)
      LinkResource(DEV_LIST_VOC, side);
    else
      UnlinkVoc(*side);
  }
  // A VoIP channel is reached through its voice device.
  auto media = [](TagBaseDev *side) {
    return side->lineType == LINE_VOIP ? side->voc.load() : side;
  };
  TagBaseDev *a = media(dev_), *b = media(dest);
  // Undoes all four pointers when either side lacks a media device; the same -3 as a busy
  // destination.
  if (!a || !b) {
    dev_->linkDev.store(nullptr);
    dest->linkDev.store(nullptr);
    dev_->conf.store(nullptr);
    dest->conf.store(nullptr);
    LineLog("AddForLink Err: voc or destVoc is NULL.", false);
    return -3;
  }
  // Cleared before both link directions are requested. The wait's result is ignored, and 0 is
  // returned whether or not the board answered within 4 s.
  a->linkResult.store(0);
  XMS_ctsLinkDevice(Stream(), &a->devId, &b->devId, nullptr);
  XMS_ctsLinkDevice(Stream(), &b->devId, &a->devId, nullptr);
  WaitResult(a->linkResult, 4);
  return 0;
}

int TagDjXmsCall::SubForLink() {
  // exchange makes a second concurrent call return -100 without touching the link. Every other
  // return clears the flag again.
  if (dev_->unlinking.exchange(1)) return -100;
  TagBaseDev *partner = dev_->linkDev.load();
  if (!partner) {
    LineLog("SubForLink Err: linkDev is NULL.", false);
    dev_->unlinking.store(0);
    return -1;
  }
  auto media = [](TagBaseDev *side) {
    return side->lineType == LINE_VOIP ? side->voc.load() : side;
  };
  TagBaseDev *a = media(dev_), *b = media(partner);
  auto clear = [&] {
    dev_->linkDev.store(nullptr);
    partner->linkDev.store(nullptr);
    dev_->conf.store(nullptr);
    partner->conf.store(nullptr);
  };
  if (!a || !b) {
    clear();
    LineLog("SubForLink Err: voc or dest.voc is NULL.", false);
    dev_->unlinking.store(0);
    return -2;
  }
  // Order: stop media, unlink both directions, wait, release the partner's voice device, clear the
  // pointers, and finally release this line's voice device.
  LineLog("Stop...", false);
  StopAllMedia(*dev_);
  StopAllMedia(*partner);
  LineLog("DualUnlink...", false);
  a->linkResult.store(0);
  XMS_ctsUnlinkDevice(Stream(), &a->devId, &b->devId, nullptr);
  XMS_ctsUnlinkDevice(Stream(), &b->devId, &a->devId, nullptr);
  WaitResult(a->linkResult, 4);
  LineLog("conf->UnlinkResource...", false);
  UnlinkVoc(*partner);
  clear();
  LineLog("UnlinkResource...", false);
  UnlinkVoc(*dev_);
  LineLog("SubForLink OK.", false);
  dev_->unlinking.store(0);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Conference links

int TagDjXmsCall::CreateConf(TagBaseDev *) {
  // Any non-null conf counts as created, including a direct-link partner stored there.
  if (dev_->conf.load()) return 0;
  if (LinkResource(DEV_LIST_VOC) < 0 || !dev_->voc.load()) {
    LineLog("CreateConf: Voc Resource not found!", false);
    return -1;
  }
  if (LinkResource(DEV_LIST_CONF) < 0 || !dev_->conf.load()) {
    LineLog("CreateConf: Conf Resource not found!", false);
    return -2;
  }
  TagBaseDev *conf = dev_->conf.load(), *voc = dev_->voc.load();
  // First join: the line's media (the channel on VoIP, otherwise the voice device) with input 1,
  // output 1. Second join: the voice device with input 2, output 1. On a trunk line, both joins
  // name the voice device.
  TagBaseDev *first = IsVoip() ? dev_ : voc;
  const struct {
    TagBaseDev *media;
    uint8_t in, out;
  } joins[2] = {{first, 1, 1}, {voc, 2, 1}};
  for (const auto &j : joins) {
    AcsConfParam p;
    p.m_u8Input = j.in;
    p.m_u8Output = j.out;
    conf->confResult.store(0);
    int32_t r = XMS_ctsJoinToConf(Stream(), &conf->devId, &j.media->devId, &p, nullptr);
    // A join returning 0 counts as a failure too. The conference device is released and -3 is
    // returned.
    if (r < 1) {
      ReleaseConf(*dev_);
      LineLogf("CreateConf: XMS_ctsJoinToConf() Error : %d", r);
      return -3;
    }
    LineLog("CreateConf: XMS_ctsJoinToConf()...", false);
    WaitResult(conf->confResult, 5);
  }
  return 0;
}

int TagDjXmsCall::AddConf(TagBaseDev *dest, uint8_t mode) {
  // The conference is created on first use. A call with dest equal to this line only makes sure it
  // exists.
  if (!dev_->conf.load() && CreateConf(dest) < 0) {
    LineLog("AddConf Err: CreateConf() failed.", false);
    return -2;
  }
  if (dest == dev_) return 0;
  if (LinkResource(DEV_LIST_VOC, dest) < 0 || !dest->voc.load()) {
    LineLog("AddConf Err: dest->voc is NULL.", false);
    return -4;
  }
  TagBaseDev *conf = dev_->conf.load();
  // Chooses the media by the same rule as CreateConf's first join, but for dest.
  TagBaseDev *media = dest->lineType == LINE_VOIP ? dest : dest->voc.load();
  AcsConfParam p = ConfOptions(mode);
  conf->confResult.store(0);
  int32_t r = XMS_ctsJoinToConf(Stream(), &conf->devId, &media->devId, &p, nullptr);
  if (r < 1) {
    LineLogf("AddConf XMS_ctsJoinToConf() Error : %d", r);
    return -3;
  }
  LineLog("AddConf XMS_ctsJoinToConf()...", false);
  WaitResult(conf->confResult, 5);
  return 0;
}

int TagDjXmsCall::SubConf(TagBaseDev *dest, uint8_t mode) {
  if (!dest) {
    LineLog("SubConf Err: dest is NULL.", false);
    return -1;
  }
  TagBaseDev *conf = dev_->conf.load();
  if (!conf) {
    LineLog("SubConf Err: conf is NULL.", false);
    return -2;
  }
  TagBaseDev *voc = dest->voc.load();
  if (!voc) {
    LineLog("SubConf Err: dest->voc is NULL.", false);
    return -3;
  }
  TagBaseDev *media = dest->lineType == LINE_VOIP ? dest : voc;
  AcsConfParam p = ConfOptions(mode);
  // For this line itself, the two passes mirror CreateConf's two joins: the mode's options on the
  // line media, then input 2 on the voice device. Other lines take one pass.
  for (int pass = 0; pass < (dest == dev_ ? 2 : 1); ++pass) {
    if (pass == 1) {
      p.m_u8Input = 2;
      media = voc;
    }
    conf->confResult.store(0);
    int32_t r = XMS_ctsLeaveFromConf(Stream(), &conf->devId, &media->devId, &p, nullptr);
    if (r < 1) {
      LineLogf("XMS_ctsLeaveFromConf() Error : %d", r);
      return -3;
    }
    LineLog("XMS_ctsLeaveFromConf()...", false);
    WaitResult(conf->confResult, 5);
  }
  // Only reached when every leave succeeded; an error return keeps dest's media and voice device.
  StopAllMedia(*dest);
  UnlinkVoc(*dest);
  return 0;
}

int TagDjXmsCall::ClearConf() {
  // In direct mode this undoes a direct link if one exists and always returns 0.
  if (!drive_.Context().cfg.isConf) {
    if (dev_->linkDev.load()) SubForLink();
    return 0;
  }
  TagBaseDev *conf = dev_->conf.load();
  if (!conf) return -1;
  // This line leaves before the clear request; the conference device is released last.
  SubConf(dev_, 0);
  conf->confResult.store(0);
  int32_t r = XMS_ctsClearConf(Stream(), &conf->devId, nullptr);
  if (r < 1) {
    LineLogf("XMS_ctsClearConf() Error : %d", r);
    return -3;
  }
  LineLog("XMS_ctsClearConf()...", false);
  WaitResult(conf->confResult, 5);
  StopAllMedia(*dev_);
  UnlinkVoc(*dev_);
  ReleaseConf(*dev_);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Named conference rooms. A room is a conference device; its session is a handle of the board
// driver. Members join with their voice device; room recordings and room plays borrow a voice
// device of the room's DSP.

int TagDjXmsCall::ConfCreateRoom(int &sipFlag, int &session) {
  // Zeroed first, so a failure leaves session 0, which AddHandle never issues. sipFlag is always
  // 0.
  sipFlag = 0;
  session = 0;
  if (!dev_ || !dev_->dspDev) return -1;
  TagBaseDev *c = dev_->dspDev->GetIdleDev(DEV_LIST_CONF);
  if (!c) {
    LineLog("ConfCreateRoom: GetIdleDev==NULL.", false);
    return -1;
  }
  session = drive_.AddHandle(c, nullptr);
  return 0;
}

int TagDjXmsCall::ConfJoinRoom(int session, int, int listen) {
  TagBaseDev *c = drive_.HandleDev(session);
  if (!c || !dev_) return -1;
  // A voice device is taken on demand, since a member joins through it.
  if (!dev_->voc.load()) LinkResource(DEV_LIST_VOC);
  TagBaseDev *voc = dev_->voc.load();
  if (!voc) return -1;
  AcsConfParam p = ConfOptions(listen ? 1 : 0);
  c->confResult.store(0);
  int32_t r = XMS_ctsJoinToConf(Stream(), &c->devId, &voc->devId, &p, nullptr);
  if (r < 1) return -1;
  WaitResult(c->confResult, 5);
  roomConf_ = c;
  roomListen_ = listen ? 1 : 0;
  confSession = lineNo + 1;
  return 0;
}

int TagDjXmsCall::ConfLeaveRoom(int session, int) {
  TagBaseDev *c = drive_.HandleDev(session);
  TagBaseDev *voc = dev_ ? dev_->voc.load() : nullptr;
  // Cleared before any check, so even a failed leave forgets the room.
  roomConf_ = nullptr;
  if (!c || !voc) return -1;
  AcsConfParam p = ConfOptions(roomListen_);
  c->confResult.store(0);
  int32_t r = XMS_ctsLeaveFromConf(Stream(), &c->devId, &voc->devId, &p, nullptr);
  if (r < 1) return -1;
  WaitResult(c->confResult, 5);
  return 0;
}

int TagDjXmsCall::ConfCloseRoom(int session, int) {
  TagBaseDev *c = drive_.HandleDev(session);
  if (!c) return -1;
  c->confResult.store(0);
  int32_t r = XMS_ctsClearConf(Stream(), &c->devId, nullptr);
  if (r >= 1) WaitResult(c->confResult, 5);
  // The handle is dropped and the device released even when the clear request fails; the failure
  // is still returned as -1.
  drive_.DropHandle(session);
  c->Release();
  return r >= 1 ? 0 : -1;
}

int TagDjXmsCall::RoomMediaStart(TagBaseDev *c, const char *file, bool play, int &handle) {
  handle = 0;
  if (!c || !c->dspDev || !file) return -1;
  // Borrows an idle voice device from the room's DSP. The device is released on failure or in
  // RoomMediaStop.
  TagBaseDev *v = c->dspDev->GetIdleDev(DEV_LIST_VOC);
  if (!v) return -1;
  int32_t r;
  if (play) {
    AcsConfParam p;
    p.m_u8Input = 2;  // what the voice device plays goes into the room
    c->confResult.store(0);
    r = XMS_ctsJoinToConf(Stream(), &c->devId, &v->devId, &p, nullptr);
    if (r >= 1) WaitResult(c->confResult, 5);
    AcsPlayProperty pp;
    std::snprintf(pp.m_s8PlayContent, sizeof pp.m_s8PlayContent, "%s", BoardFilePath(file).c_str());
    // Set to 0 before the request so ConfCheckRoomPlay reports a running play, and back to 1 when
    // the join or the play fails. The play is not requested after a failed join.
    v->playEnded.store(0);
    r = r < 1 ? -1 : XMS_ctsPlay(Stream(), &v->devId, &pp, nullptr);
    if (r < 0) v->playEnded.store(1);
  } else {
    AcsRecordProperty rp;
    std::snprintf(rp.m_s8FileName, sizeof rp.m_s8FileName, "%s", BoardFilePath(file).c_str());
    rp.m_u8MixerEnable = 1;
    // The recording's mixer source is the room's conference channel, so it captures the room's
    // mix.
    rp.m_Src1 = {ACS_MIXER_SRC_CONF, uint16_t(c->devId.m_s16ChannelID)};
    v->recordEnded.store(0);
    r = XMS_ctsRecord(Stream(), &v->devId, &rp, nullptr);
    if (r < 0) v->recordEnded.store(1);
  }
  if (r < 0) {
    if (play) {
      AcsConfParam p;
      p.m_u8Input = 2;
      XMS_ctsLeaveFromConf(Stream(), &c->devId, &v->devId, &p, nullptr);
    }
    v->Release();
    return -1;
  }
  // Pairs the voice device with its room, so RoomMediaStop can leave the conference.
  handle = drive_.AddHandle(v, c);
  return 0;
}

void TagDjXmsCall::RoomMediaStop(int handle, bool play) {
  TagBaseDev *c = nullptr;
  TagBaseDev *v = drive_.HandleDev(handle, &c);
  // An unknown handle is ignored.
  if (!v) return;
  AcsControl ctl;
  if (play) {
    // A play or recording that already ended is not stopped again. Otherwise the stop waits up to
    // 3 s for the end report.
    if (v->playEnded.load() == 0) {
      XMS_ctsStopPlay(Stream(), &v->devId, &ctl, nullptr);
      WaitResult(v->playEnded, 3);
    }
    if (c) {
      AcsConfParam p;
      p.m_u8Input = 2;
      c->confResult.store(0);
      if (XMS_ctsLeaveFromConf(Stream(), &c->devId, &v->devId, &p, nullptr) >= 1)
        WaitResult(c->confResult, 5);
    }
  } else if (v->recordEnded.load() == 0) {
    XMS_ctsStopRecord(Stream(), &v->devId, &ctl, nullptr);
    WaitResult(v->recordEnded, 3);
  }
  drive_.DropHandle(handle);
  v->Release();
}

int TagDjXmsCall::ConfStartRoomRecord(int session, int, const char *file, int &handle) {
  return RoomMediaStart(drive_.HandleDev(session), file, false, handle);
}
int TagDjXmsCall::ConfStopRoomRecord(int, int, int handle) {
  RoomMediaStop(handle, false);
  return 0;
}
int TagDjXmsCall::ConfStartRoomPlay(int session, int, const char *file, int &handle) {
  return RoomMediaStart(drive_.HandleDev(session), file, true, handle);
}
int TagDjXmsCall::ConfCheckRoomPlay(int, int, int handle) {
  TagBaseDev *v = drive_.HandleDev(handle);
  // 1 when the play has ended or the handle is unknown, 0 while it runs.
  return !v || v->playEnded.load() != 0 ? 1 : 0;
}
int TagDjXmsCall::ConfStopRoomPlay(int, int, int handle) {
  RoomMediaStop(handle, true);
  return 0;
}

int TagDjXmsCall::ConfStartLineRecord(int memberSession, const char *file, int &handle) {
  handle = 0;
  // memberSession is the confSession set by ConfJoinRoom, so subtracting 1 gives the member's
  // channel.
  TagBaseDev *line = drive_.Device(memberSession - 1);
  TagBaseDev *src = line ? line->voc.load() : nullptr;
  if (!src || !src->dspDev || !file) return -1;
  TagBaseDev *v = src->dspDev->GetIdleDev(DEV_LIST_VOC);
  if (!v) return -1;
  AcsRecordProperty rp;
  std::snprintf(rp.m_s8FileName, sizeof rp.m_s8FileName, "%s", BoardFilePath(file).c_str());
  rp.m_u8MixerEnable = 1;
  // The recording's mixer source is the member's own voice device channel, recorded on an idle
  // voice device from that device's DSP.
  rp.m_Src1 = {ACS_MIXER_SRC_DEVICE, uint16_t(src->devId.m_s16ChannelID)};
  v->recordEnded.store(0);
  if (XMS_ctsRecord(Stream(), &v->devId, &rp, nullptr) < 0) {
    v->recordEnded.store(1);
    v->Release();
    return -1;
  }
  // Stored without a room, so ConfStopLineRecord only stops the recording and leaves no
  // conference.
  handle = drive_.AddHandle(v, nullptr);
  return 0;
}

int TagDjXmsCall::ConfStopLineRecord(int handle) {
  RoomMediaStop(handle, false);
  return 0;
}
