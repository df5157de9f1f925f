// Media of a board line: the voice, fax and conference devices it borrows from its DSP, play,
// loop play, record, keys in and out, and fax.
#include "xms/DjXmsCall.h"

#include "platform/Platform.h"
#include "xms/DjXmsDrive.h"
#include "xms/XmsLogOut.h"
#include "xms/acs/AcsApi.h"

#include <algorithm>
#include <cstring>

// ---------------------------------------------------------------------------------------------
// Resources

int TagDjXmsCall::LinkResource(int kind, TagBaseDev *onto, bool keepLinkKeys) {
  // The device that receives the resource is `onto` when given, else the line's own device.
  // Whatever it already holds of this kind is dropped first, so calling again swaps in a fresh
  // device instead of holding two. On the -1 and -2 returns below the old device is already gone,
  // so the line is left with none.
  TagBaseDev &d = onto ? *onto : *dev_;
  if (kind == DEV_LIST_VOC)
    UnlinkVoc(d);
  else if (kind == DEV_LIST_FAX) {
    // The slot is cleared before Release, so no reader of `fax` sees a device already handed back.
    if (TagBaseDev *f = d.fax.exchange(nullptr)) f->Release();
  } else if (kind == DEV_LIST_CONF)
    ReleaseConf(d);
  // Resources come from this line's DSP.
  TagDspDev *dsp = dev_->dspDev;
  if (!dsp) {
    LineLog("LinkResource: dspDev==NULL.", false);
    return -1;
  }
  TagBaseDev *r = dsp->GetIdleDev(kind);
  if (!r) {
    LineLog("LinkResource: GetIdleDev==NULL.", false);
    return -2;
  }
  // This is set before any request goes out on the borrowed device.
  r->waker.store(&waker);
  if (kind == DEV_LIST_VOC) {
    // A device fresh from the pool may hold its previous owner's keys. Keys the line's far end
    // typed before a detector listened arrive with the link: a key collection keeps them.
    if (keepLinkKeys) r->ClearKeys();
    d.voc.store(r);
    LineLog("LinkResource(voc)...", false);
    // linkResult is zeroed before both link requests, so WaitResult waits for this link and not an
    // earlier one.
    d.linkResult.store(0);
    // Linking in both directions makes a two-way path: the line feeds the voice device, and the
    // voice device feeds the line.
    XMS_ctsLinkDevice(Stream(), &d.devId, &r->devId, nullptr);
    XMS_ctsLinkDevice(Stream(), &r->devId, &d.devId, nullptr);
    XmsWriteLog("DualLink(%s, %s)", d.DevText().c_str(), r->DevText().c_str());
    WaitResult(d.linkResult, 3);
    // Clearing only after the link completes drops the keys that came with it too. With
    // keepLinkKeys the clear happened before the link, so those keys stay.
    if (!keepLinkKeys) r->ClearKeys();
  } else if (kind == DEV_LIST_FAX) {
    // Fax and conference devices are only recorded here. No link is made for them; FaxTransfer
    // hands the fax device the voice device directly.
    d.fax.store(r);
  } else {
    d.conf.store(r);
  }
  LineLog("LinkResource: end.", false);
  return 0;
}

void TagDjXmsCall::UnlinkVoc(TagBaseDev &d) {
  // The exchange makes the unlink run once: a second caller finds null and returns.
  TagBaseDev *v = d.voc.exchange(nullptr);
  if (!v) return;
  d.linkResult.store(0);
  LineLog("UnlinkResource voc", false);
  // The names are taken once, so both log lines show the same pair.
  std::string a = d.DevText(), b = v->DevText();
  XmsWriteLog("DualUnlink(%s, %s)...", a.c_str(), b.c_str());
  XMS_ctsUnlinkDevice(Stream(), &d.devId, &v->devId, nullptr);
  XMS_ctsUnlinkDevice(Stream(), &v->devId, &d.devId, nullptr);
  XmsWriteLog("DualUnlink(%s, %s).", a.c_str(), b.c_str());
  WaitResult(d.linkResult, 4);
  LineLog("UnlinkResource.", false);
  // The device returns to the pool only after the unlink wait.
  v->Release();
}

void TagDjXmsCall::ReleaseConf(TagBaseDev &d) {
  // In direct-link mode conf names the partner line, which is not a resource to hand back.
  TagBaseDev *c = d.conf.exchange(nullptr);
  // Only a device whose main kind is ACS_KIND_CONFERENCE is released. The slot is cleared in every
  // case.
  if (c && c->devId.m_s16DeviceMain == ACS_KIND_CONFERENCE) c->Release();
}

// Keys are read from a VoIP line's own device, else from the bound H.324 session, else from the
// voice device. It returns null when none of these exists.
TagBaseDev *TagDjXmsCall::KeyDev() const {
  if (!dev_) return nullptr;
  if (IsVoip()) return dev_;
  if (TagBaseDev *h = dev_->h324.load()) return h;
  return dev_->voc.load();
}

// ---------------------------------------------------------------------------------------------
// Play

int TagDjXmsCall::StartPlay(const char *file) {
  if (!DevCheck()) return -1;
  // A video call plays 3GP on its video device and never touches the voice device.
  if (TagBaseDev *vd = VideoDev()) return StartPlay3gp(*vd, file);
  // The voice device is linked on first use. A failed link leaves voc null, which the next check
  // reports.
  if (!dev_->voc.load()) LinkResource(DEV_LIST_VOC);
  TagBaseDev *voc = dev_->voc.load();
  if (!voc) {
    LineLog("Play Err: Voice Resource NULL", false);
    return -1;
  }
  // On VoIP the first 8 bytes of the voice device's id are set as the channel's media parameter,
  // and the play waits for that result before starting.
  if (IsVoip()) {
    uint8_t route[8] = {};
    std::memcpy(route, &voc->devId, sizeof route);
    dev_->linkResult.store(0);
    XMS_ctsSetParam(Stream(), &dev_->devId, ACS_PARAM_VOIP_MEDIA, sizeof route, route);
    WaitResult(dev_->linkResult, 3);
  }
  // The end flag is zeroed before the request, because PlayFile and StopPlayOnly wait on it.
  voc->playEnded.store(0);
  AcsPlayProperty p;
  // snprintf cuts the board path to the field size and always terminates it.
  std::snprintf(p.m_s8PlayContent, sizeof p.m_s8PlayContent, "%s", BoardFilePath(file).c_str());
  int32_t r = XMS_ctsPlay(Stream(), &voc->devId, &p, nullptr);
  if (r < 0) {
    voc->playEnded.store(1);  // nothing plays, so nothing will say it ended
    LineLogf("Play Err: '%s', ret=%d, [%s]", file, r, voc->DevText().c_str());
  } else {
    LineLogf("Play '%s'...", file);
    loopVoc_ = voc;
  }
  return r;
}

// Each stop is sent only while its play is still running, and the call then waits for that
// device's end flag.
void TagDjXmsCall::StopPlayOnly() {
  if (TagBaseDev *vd = VideoDev())
    if (vd->playEnded.load() == 0) {
      AcsControl ctl;
      XMS_ctsStopPlay3gp(Stream(), &vd->devId, &ctl, nullptr);
      WaitResult(vd->playEnded, 3);
    }
  TagBaseDev *voc = dev_->voc.load();
  if (voc && voc->playEnded.load() == 0) {
    AcsControl ctl;
    XMS_ctsStopPlay(Stream(), &voc->devId, &ctl, nullptr);
    WaitResult(voc->playEnded, 3);
  }
}

// It returns 0 when the play ends, the line goes offline or the call closes. It returns 1 when
// breakOn is set and a key is waiting, and -3 on abort. StartPlay's negative result is passed
// straight through.
int TagDjXmsCall::PlayFile(const char *file, int breakOn, int) {
  if (!dev_) return -1;
  int r = StartPlay(file);
  if (r < 0) {
    LineLogf("Play: StartPlayFile('%s'): %d", file, r);
    return r;
  }
  TagBaseDev *voc = dev_->voc.load();
  if (!IsVoip() && !voc && !dev_->h324.load()) {
    LineLog("Play: voc==NULL and h324==null.", false);
    return -2;
  }
  // A video call plays on its video device.
  if (TagBaseDev *vd = VideoDev()) voc = vd;
  if (!voc) return -2;
  int result = 0;
  // The loop polls every 100 ticks of the clock.
  while (!Closing()) {
    if (GetAbort()) return -3;
    if (!DevCheck()) {
      LineLog("Offline", false);
      break;
    }
    if (voc->playEnded.load() != 0) {
      LineLog("CheckPlayEnd", false);
      break;
    }
    // Keys are only counted here, not taken, so a following GetKeys still gets them.
    if (breakOn && KeysLen() > 0) {
      LineLog("keys: >0", false);
      result = 1;
      break;
    }
    clock->Sleep(100);
  }
  StopPlayOnly();
  return result;
}

int TagDjXmsCall::StartLoopPlay(const char *file, int) {
  if (!dev_) return -1;
  int r = StartPlay(file);
  if (r < 0) {
    loopPlay = 0;
    return r;
  }
  loopFile = file;
  // A 3G call plays its file once and leaves loopPlay at 0. Any other call marks the loop running
  // from this tick.
  loopPlay = dev_->is3gCall.load() ? 0 : 1;
  loopStart = clock->Tick();
  loopPos = 0;
  return r;
}

// It restarts only when no loop is marked and a file is remembered: -1 while marked, -2 with no
// file, -3 if the play fails. A failure leaves loopPlay 0, so a later call can try again.
int TagDjXmsCall::ReLoopPlay() {
  if (loopPlay) return -1;
  if (loopFile.empty()) return -2;
  if (StartPlay(loopFile.c_str()) < 0) return -3;
  loopStart = clock->Tick();
  loopPlay = 1;
  return 0;
}

// devLock serializes callers, and mediaStopping makes a call that arrives during a stop return at
// once. The stops here are sent without waiting for end events, unlike StopPlayOnly and
// StopRecord.
void TagDjXmsCall::StopAllMedia(TagBaseDev &d) {
  std::lock_guard<std::mutex> g(d.devLock);
  if (d.mediaStopping.exchange(1)) return;
  AcsControl ctl;
  // The video device is the line itself on a VoIP 3G call and the H.324 session otherwise. Stop3gp
  // is told not to wait.
  if (TagBaseDev *vd = d.lineType == LINE_VOIP ? (d.is3gCall.load() ? &d : nullptr) : d.h324.load())
    Stop3gp(*vd, false);
  if (TagBaseDev *rec = d.recDev.load())
    if (rec->recordEnded.load() == 0) {
      LineLog("StopRecord:4", false);
      XMS_ctsStopRecord(Stream(), &rec->devId, &ctl, nullptr);
    }
  if (TagBaseDev *voc = d.voc.load()) {
    if (voc->playEnded.load() == 0) XMS_ctsStopPlay(Stream(), &voc->devId, &ctl, nullptr);
    if (voc->recordEnded.load() == 0) {
      LineLog("StopRecord:6", false);
      XMS_ctsStopRecord(Stream(), &voc->devId, &ctl, nullptr);
    }
  } else {
    LineLog("StopRecord:5", false);
  }
  // The flag is cleared at the end, so a later stop runs again.
  d.mediaStopping.store(0);
}

void TagDjXmsCall::StopPlay() {
  TagZsCall::StopPlay();
  // This uses the same flag as StopAllMedia, so while that is stopping the line these device stops
  // are skipped. loopPlay is cleared either way.
  if (dev_ && !dev_->mediaStopping.exchange(1)) {
    StopPlayOnly();
    StopRecord();
    dev_->mediaStopping.store(0);
  }
  loopPlay = 0;
}

// ---------------------------------------------------------------------------------------------
// Record

int TagDjXmsCall::StartRecord(const char *file, int sec) {
  if (!dev_) return -1;
  if (TagBaseDev *vd = VideoDev()) return StartRecord3gp(*vd, file);
  // There are two paths. With no conf device, or in conference mode, the voice device records,
  // mixing in the conference or the VoIP channel. Otherwise conf holds the directly linked partner
  // line, and one voice device hears both sides.
  const bool confMode = drive_.Context().cfg.isConf != 0;
  TagBaseDev *conf = dev_->conf.load();
  TagBaseDev *rd = nullptr;
  AcsRecordProperty p;
  if (!conf || confMode) {
    if (!dev_->voc.load()) LinkResource(DEV_LIST_VOC);
    rd = dev_->voc.load();
    if (!rd) {
      LineLog("Record Err: Voice Resource NULL", false);
      return -1;
    }
    if (conf) {
      p.m_u8MixerEnable = 1;
      // The mixer takes the conference's channel id, so the recording hears the whole conference.
      p.m_Src1 = {ACS_MIXER_SRC_CONF, uint16_t(conf->devId.m_s16ChannelID)};
    } else if (IsVoip()) {
      p.m_u8MixerEnable = 1;
      p.m_Src1 = {ACS_MIXER_SRC_CHANNEL, uint16_t(dev_->devId.m_s16ChannelID)};
    }
  } else {
    // A direct link: a voice device of its own hears both sides of the linked call.
    TagBaseDev *partner = conf;
    // A VoIP line records on its own voice device, and a VoIP partner's voice device serves when
    // the partner is VoIP. Only otherwise is an idle device borrowed and fed by both lines.
    if (IsVoip())
      rd = dev_->voc.load();
    else if (partner->lineType == LINE_VOIP)
      rd = partner->voc.load();
    else if (dev_->dspDev && (rd = dev_->dspDev->GetIdleDev(DEV_LIST_VOC))) {
      dev_->linkResult.store(0);
      XMS_ctsLinkDevice(Stream(), &dev_->devId, &rd->devId, nullptr);
      WaitResult(dev_->linkResult, 3);
      partner->linkResult.store(0);
      XMS_ctsLinkDevice(Stream(), &partner->devId, &rd->devId, nullptr);
      WaitResult(partner->linkResult, 3);
      // Only a borrowed device goes into recDev, which is what StopRecord unlinks and releases.
      dev_->recDev.store(rd);
    }
    if (!rd) {
      LineLog("Record Err: recDev Resource NULL", false);
      return -1;
    }
    // A VoIP side is mixed in from its channel; any other side reaches the mixer through the
    // voice device that records, which both lines feed.
    auto source = [rd](const TagBaseDev &side, bool voip) -> AcsMixerSource {
      if (voip) return {ACS_MIXER_SRC_CHANNEL, uint16_t(side.devId.m_s16ChannelID)};
      return {ACS_MIXER_SRC_DEVICE, uint16_t(rd->devId.m_s16ChannelID)};
    };
    p.m_u8MixerEnable = 1;
    p.m_Src1 = source(*dev_, IsVoip());
    p.m_Src2 = source(*partner, partner->lineType == LINE_VOIP);
  }
  rd->recordEnded.store(0);
  std::snprintf(p.m_s8FileName, sizeof p.m_s8FileName, "%s", BoardFilePath(file).c_str());
  // For example, sec 30 gives 3000; sec 0 or below gives 0.
  p.m_u32MaxTime = sec > 0 ? uint32_t(sec) * 100 : 0;
  // A negative recPos sets the append flag on the record request.
  p.m_u8Append = recPos < 0 ? 1 : 0;
  int32_t r = XMS_ctsRecord(Stream(), &rd->devId, &p, nullptr);
  // On failure nothing will end the record, so the flag is set here to keep the waits below from
  // hanging.
  if (r < 0) rd->recordEnded.store(1);
  LineLogf("Record %s '%s': %d", rd->DevText().c_str(), file, r);
  return r;
}

int TagDjXmsCall::Record(const char *file, int sec, int breakOn) {
  int r = StartRecord(file, sec);
  if (r < 0) return r;
  // The device is chosen in the same order StopRecord checks: video, then borrowed, then voice.
  TagBaseDev *rd = VideoDev();
  if (!rd) rd = dev_->recDev.load();
  if (!rd) rd = dev_->voc.load();
  if (!rd) return -2;
  const uint32_t start = clock->Tick();
  int result = 0;
  while (!Closing()) {
    if (GetAbort()) return -3;
    if (!DevCheck() || rd->recordEnded.load() != 0) break;
    if (breakOn && KeysLen() > 0) {
      LineLog("keys: >0", false);
      result = 1;
      break;
    }
    // Unsigned subtraction keeps the difference right across a Tick wrap. For example, sec 30
    // stops once 30000 ticks have passed.
    if (sec > 0 && clock->Tick() - start >= uint32_t(sec) * 1000) break;
    clock->Sleep(100);
  }
  // The record is stopped on every exit except abort.
  StopRecord();
  return result;
}

int TagDjXmsCall::StopRecord() {
  AcsControl ctl;
  if (TagBaseDev *vd = VideoDev())
    if (vd->recordEnded.load() == 0) {
      XMS_ctsStopRecord3gp(Stream(), &vd->devId, &ctl, nullptr);
      WaitResult(vd->recordEnded, 3);
    }
  // The exchange releases the borrowed device once. It is unlinked from this line and from the
  // partner read from conf.
  if (TagBaseDev *rd = dev_->recDev.exchange(nullptr)) {
    if (rd->recordEnded.load() == 0) {
      LineLog("StopRecord:1", false);
      XMS_ctsStopRecord(Stream(), &rd->devId, &ctl, nullptr);
      WaitResult(rd->recordEnded, 3);
    }
    XMS_ctsUnlinkDevice(Stream(), &dev_->devId, &rd->devId, nullptr);
    if (TagBaseDev *partner = dev_->conf.load())
      XMS_ctsUnlinkDevice(Stream(), &partner->devId, &rd->devId, nullptr);
    rd->Release();
  }
  // The voice device stays linked after its record stops.
  if (TagBaseDev *voc = dev_->voc.load()) {
    if (voc->recordEnded.load() == 0) {
      LineLog("StopRecord:3", false);
      XMS_ctsStopRecord(Stream(), &voc->devId, &ctl, nullptr);
      WaitResult(voc->recordEnded, 3);
    }
    LineLog("StopRecord().", false);
  } else {
    LineLog("StopRecord:2", false);
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Keys

int TagDjXmsCall::GetKeys(std::string &keys, int maxLen, int timeout, char endKey) {
  // Result values: a positive count of keys removed (end key included), 0 with no key device or
  // when offline on the voice device, -1 on timeout with the buffer delivered, -2 when offline or
  // closing, -4 on abort.
  keys.clear();
  TagBaseDev *kd = KeyDev();
  // Keys collected straight after answering: no play has attached a voice device yet, so the
  // collection attaches one itself, as a play would (not on a direct link, where a voice device
  // on the channel would take the partner's place).
  if (!kd && dev_ && !dev_->linkDev.load() && DevCheck() &&
      LinkResource(DEV_LIST_VOC, nullptr, true) == 0)
    kd = KeyDev();
  // With no key device, it returns 0 and keys stays empty.
  if (!kd) return 0;
  // '*' and '.' are one end key.
  const bool starEnd = endKey == '*' || endKey == '.';
  const uint32_t start = clock->Tick();
  while (!Closing()) {
    {
      std::lock_guard<std::mutex> g(kd->keyLock);
      // take removes n keys from the front, copies the first `deliver` of them out, and returns n.
      // For example, buffer "12#4" with '#' at i=2 gives take(3,2): keys "12", "4" left, returns
      // 3.
      auto take = [&](int n, int deliver) {
        keys.assign(kd->keyBuf, size_t(deliver));
        std::memmove(kd->keyBuf, kd->keyBuf + n, size_t(kd->keyCount - n));
        kd->keyCount -= n;
        kd->keyBuf[kd->keyCount] = 0;
        return n;
      };
      if (endKey) {
        for (int i = 0; i < kd->keyCount; ++i) {
          char c = kd->keyBuf[i];
          // '#' is checked first and is never delivered; a matching endKey is delivered. For
          // example, endKey '*' and buffer "5*" give "5*" and return 2.
          if (c == '#') return take(i + 1, i);
          if (c == endKey || (starEnd && (c == '*' || c == '.'))) return take(i + 1, i + 1);
        }
      }
      // With no end key present, a full maxLen is delivered. For example, maxLen 4 and buffer
      // "12345" give "1234" and leave "5".
      if (maxLen > 0 && kd->keyCount >= maxLen) return take(maxLen, maxLen);
    }
    if (GetAbort()) return -4;
    if (!DevCheck()) {
      if (kd == dev_->voc.load()) {
        LineLog("IsOnline() = 0", false);
        return 0;
      }
      return -2;
    }
    // For example, timeout 5 gives up after 5000 ticks. A timeout of 0 or below never times out.
    if (timeout > 0 && clock->Tick() - start >= uint32_t(timeout) * 1000) {
      std::lock_guard<std::mutex> g(kd->keyLock);
      keys.assign(kd->keyBuf, size_t(kd->keyCount));
      kd->keyCount = 0;
      kd->keyBuf[0] = 0;
      return -1;
    }
    clock->Sleep(30);
  }
  return -2;
}

int TagDjXmsCall::KeysLen() {
  TagBaseDev *kd = KeyDev();
  if (!kd) return 0;
  std::lock_guard<std::mutex> g(kd->keyLock);
  return kd->keyCount;
}

void TagDjXmsCall::ClearKeys() {
  if (TagBaseDev *kd = KeyDev()) kd->ClearKeys();
  // Zeroing the shown count makes the next RefreshKeyDisplay show the buffer again.
  shownKeyCount_ = 0;
  ShowKeys("");
}

void TagDjXmsCall::RefreshKeyDisplay() {
  TagBaseDev *kd = KeyDev();
  if (!kd) return;
  std::string keys;
  {
    std::lock_guard<std::mutex> g(kd->keyLock);
    // A non-VoIP line skips the redraw when the count is unchanged. ShowKeys runs after the lock
    // is released.
    if (kd->keyCount == shownKeyCount_ && !IsVoip()) return;
    shownKeyCount_ = kd->keyCount;
    keys.assign(kd->keyBuf, size_t(kd->keyCount));
  }
  ShowKeys(keys);
}

int TagDjXmsCall::SetKeys(const char *keysText) {
  if (!dev_) return -1;
  std::string keys = keysText ? keysText : "";
  if (IsVoip()) {
    uint8_t info[ACS_SIPINFO_SIZE] = {};
    // The content type goes at the front and the body at ACS_SIPINFO_CTYPE_LEN. For example, keys
    // "12" give the body "dtmf=12", cut to what fits.
    std::memcpy(info, "application/dtmf", 16);
    std::snprintf(reinterpret_cast<char *>(info) + ACS_SIPINFO_CTYPE_LEN,
                  sizeof info - ACS_SIPINFO_CTYPE_LEN, "dtmf=%s", keys.c_str());
    return XMS_ctsSendIOData(Stream(), &dev_->devId, ACS_IO_SIP_INFO, sizeof info, info);
  }
  if (!dev_->voc.load()) LinkResource(DEV_LIST_VOC);
  TagBaseDev *voc = dev_->voc.load();
  if (!voc) {
    LineLog("SetKeys Err: Voice Resource NULL", false);
    return -1;
  }
  // The flag is zeroed before sending, because the wait below ends on it.
  voc->sendDataEnded.store(0);
  // The board sends at most 16 keys at a time.
  if (keys.size() > 16) keys.resize(16);
  int32_t r =
      XMS_ctsSendIOData(Stream(), &voc->devId, ACS_IO_DTMF, uint16_t(keys.size()), keys.data());
  if (r < 0) {
    LineLogf("XMS_ctsSendIOData() Err: ret=%d", r);
    return -1;
  }
  WaitResult(voc->sendDataEnded, 20);
  // This applies only outside conference mode and only when a partner is directly linked.
  TagBaseDev *partner = dev_->linkDev.load();
  if (!drive_.Context().cfg.isConf && partner) {
    // The voice device stood in for the partner on the channel: put the partner back.
    UnlinkVoc(*dev_);
    dev_->linkResult.store(0);
    XMS_ctsLinkDevice(Stream(), &dev_->devId, &partner->devId, nullptr);
    XMS_ctsLinkDevice(Stream(), &partner->devId, &dev_->devId, nullptr);
    WaitResult(dev_->linkResult, 4);
  }
  return r;
}

// ---------------------------------------------------------------------------------------------
// Fax

void TagDjXmsCall::SetFaxLocalId(const char *id) {
  if (!dev_) return;
  dev_->faxLocalId = id ? id : "";
  // The id is cut to its first 20 characters.
  if (dev_->faxLocalId.size() > 20) dev_->faxLocalId.resize(20);
}

void TagDjXmsCall::GetFaxResource(int &total, int &free) {
  total = free = 0;
  // Both counts stay 0 when there is no line or no DSP.
  if (dev_ && dev_->dspDev) {
    int32_t t = 0, f = 0;
    dev_->dspDev->GetFreeCount(DEV_LIST_FAX, t, f);
    total = t;
    free = f;
  }
}

int TagDjXmsCall::SendFax(const char *file) { return FaxTransfer(file, true); }
int TagDjXmsCall::RecvFax(const char *file) { return FaxTransfer(file, false); }

// Result values: -1 with no voice device, -2 with no fax device, -3 when the transfer does not
// start, -4 on abort, otherwise the stop call's result.
int TagDjXmsCall::FaxTransfer(const char *file, bool send) {
  if (!dev_) return -1;
  const char *what = send ? "SendFax" : "RecvFax";
  StopAllMedia(*dev_);
  clock->Sleep(120);
  // LinkResource always replaces the voice device, so the fax runs on a freshly linked one.
  if (LinkResource(DEV_LIST_VOC) < 0 || !dev_->voc.load()) {
    LineLogf("%s: Voc Resource not found!", what);
    return -1;
  }
  if (LinkResource(DEV_LIST_FAX) < 0 || !dev_->fax.load()) {
    LineLogf("%s: Fax Resource not found!", what);
    return -2;
  }
  TagBaseDev *voc = dev_->voc.load(), *fax = dev_->fax.load();
  fax->faxResult.store(0);
  // Only a send uses the configured local id; a receive always gets the fixed id.
  std::string id = send && !dev_->faxLocalId.empty() ? dev_->faxLocalId : "Corvane";
  // Only the fax device goes back to the pool; the voice device stays linked.
  auto release = [&] {
    if (TagBaseDev *f = dev_->fax.exchange(nullptr)) f->Release();
  };
  const std::string path = BoardFilePath(file);
  int32_t r =
      send ? XMS_ctsSendFax(Stream(), &fax->devId, &voc->devId, path.c_str(), id.c_str(), nullptr)
           : XMS_ctsReceiveFax(Stream(), &fax->devId, &voc->devId, path.c_str(), id.c_str(),
                               nullptr);
  // A result of 0 also counts as a failed start.
  if (r < 1) {
    if (send)
      LineLogf("FaxStartSendFile(%s) Error : %d", file, r);
    else
      LineLogf(
          "XMS_ctsReceiveFax(%s) Error : %d, faxDeviceID=0x%x, faxDevType=%d, vocDeviceID=0x%x, "
          "vocDevType=%d",
          file, r, unsigned(fax->devId.m_s16ChannelID), fax->devId.m_s16DeviceMain,
          unsigned(voc->devId.m_s16ChannelID), voc->devId.m_s16DeviceMain);
    release();
    return -3;
  }
  LineLogf(send ? "FaxStartSendFile(%s)...," : "XMS_ctsReceiveFax(%s)...,", file);
  while (!Closing()) {
    if (GetAbort()) {
      release();
      return -4;
    }
    if (fax->faxResult.load() != 0) break;
    if (!DevCheck()) {
      LineLog("IsOnline(): false", false);
      break;
    }
    clock->Sleep(120);
  }
  // The stop is sent even after the fax finished or the line dropped, and its result is what the
  // caller gets.
  r = send ? XMS_ctsStopSendFax(Stream(), &fax->devId, nullptr)
           : XMS_ctsStopReceiveFax(Stream(), &fax->devId, nullptr);
  release();
  return r;
}
