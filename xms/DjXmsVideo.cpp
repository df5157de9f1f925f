// The 3G video path of a board line: the H.324 session bound after a video call connects, 3GP
// play and record on it, video links between two video calls, and the codec query of VoIP
// video calls.
#include "xms/DjXmsCall.h"

#include "xms/DjXmsDrive.h"
#include "xms/acs/AcsApi.h"

#include <cctype>
#include <cstring>

namespace {
// The handshake may take 10000 ms, checked every 50 ms: at most 200 checks per binding.
constexpr int kHandshakeMs = 10000;
constexpr int kHandshakeStepMs = 50;
constexpr uint16_t kPictureWidth = 176, kPictureHeight = 144;
constexpr uint8_t kVoipFps = 15;
constexpr uint16_t kVoipKbps = 128;

// The test is case-insensitive on the last four characters, so "A.JPG" is a picture. Null or names
// shorter than 4 characters are not.
bool IsPicture(const char *file) {
  std::string f = file ? file : "";
  if (f.size() < 4) return false;
  std::string ext = f.substr(f.size() - 4);
  for (char &c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".jpg" || ext == ".bmp";
}
}  // namespace

// It returns the line itself on a VoIP 3G call, the H.324 session on other 3G calls, and null
// otherwise or when no session is bound.
TagBaseDev *TagDjXmsCall::VideoDev() const {
  if (!dev_ || !dev_->is3gCall.load()) return nullptr;
  return IsVoip() ? dev_ : dev_->h324.load();
}

int TagDjXmsCall::VideoSetup() {
  // A VoIP line always queries codecs, even when not a 3G call. Other lines bind H.324 only on a
  // 3G call.
  if (IsVoip()) return InitSipVideo();
  if (!dev_->is3gCall.load()) return 0;
  return LinkH324();
}

// ---------------------------------------------------------------------------------------------
// VoIP video: the codecs come with the RTP codec parameter.

int TagDjXmsCall::InitSipVideo() {
  if (callType == 0) {
    LineLog("InitSipVideo(): zsCall->callType==0.", false);
    return 0;
  }
  // The flag is zeroed before the query. The wait happens only when the request was accepted, and
  // the result is 0 either way.
  dev_->changed.store(0);
  int32_t r = XMS_ctsGetParam(Stream(), &dev_->devId, ACS_PARAM_VOIP_RTPCODEC, 0, nullptr);
  LineLogf("InitSipVideo(): XMS_ctsGetParam(VOIP_PARAM_RTPCODEC): %d.", r);
  if (r >= 0) WaitResult(dev_->changed, 5);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// H.324 session

int TagDjXmsCall::BindH324(TagBaseDev &h) {
  // The line and session are linked both ways before the handshake starts.
  dev_->linkResult.store(0);
  XMS_ctsLinkDevice(Stream(), &dev_->devId, &h.devId, nullptr);
  XMS_ctsLinkDevice(Stream(), &h.devId, &dev_->devId, nullptr);
  WaitResult(dev_->linkResult, 3);
  // Codecs and the result flag are reset so LinkH324 reads only this binding's outcome. Keys are
  // cleared so none carry over from the last session.
  h.ResetCodecs();
  h.h324Result.store(0);
  h.ClearKeys();
  // Capabilities offered to the far end: AMR and G.723 audio, H.263 and MPEG-4 video.
  const uint8_t tcs[6] = {2, ACS_CODEC_AMR, ACS_CODEC_G723, 2, ACS_CODEC_H263, ACS_CODEC_MPEG4};
  int32_t r = XMS_ctsSetParam(Stream(), &h.devId, ACS_PARAM_H324_TCS, sizeof tcs, tcs);
  if (r < 0) LineLogf("SetParam(H324_PARAM_TCS) failed: %d", r);
  r = XMS_ctsControl324(Stream(), &h.devId, ACS_324_CTRL_START);
  if (r >= 0)
    LineLogf("Start h324 cmd OK.(mode=%d)", int(ACS_324_CTRL_START));
  else
    LineLogf("Start h324 cmd failed.(mode=%d): %d", int(ACS_324_CTRL_START), r);
  // The start command's result is returned. A failed TCS set is only logged.
  return r;
}

void TagDjXmsCall::UnbindH324(TagBaseDev &h) {
  if (XMS_ctsControl324(Stream(), &h.devId, ACS_324_CTRL_STOP) < 0)
    LineLog("Stop h324 cmd failed", false);
  LineLog("UnlinkH324...", false);
  dev_->linkResult.store(0);
  XMS_ctsUnlinkDevice(Stream(), &dev_->devId, &h.devId, nullptr);
  XMS_ctsUnlinkDevice(Stream(), &h.devId, &dev_->devId, nullptr);
  WaitResult(dev_->linkResult, 4);
  LineLog("UnlinkH324.", false);
}

int TagDjXmsCall::LinkH324() {
  // The first idle H.324 device, DSPs in ascending order.
  TagBaseDev *h = nullptr;
  for (TagDspDev *dsp : drive_.Context().pbx.Dsps())
    if ((h = dsp->GetIdleDev(DEV_LIST_H324))) break;
  if (!h) {
    LineLog("LinkH324: GetIdleDev==NULL.", false);
    LineLog("h324==NULL.", false);
    Hangup();
    return -1;
  }
  dev_->h324.store(h);
  int32_t start = BindH324(*h);
  // h324Result 0 means still waiting, 2 means reset, and any other positive value means done. The
  // loop never runs when the start command failed.
  for (int waited = 0; start >= 0;) {
    int32_t res = h->h324Result.load();
    if (res == 2) {
      // The far end reset the session: bind again and give it the whole time again.
      UnbindH324(*h);
      start = BindH324(*h);
      // Each rebind gets the full 10000 ms again, so repeated resets keep the loop going.
      waited = 0;
      continue;
    }
    // The loop also stops when the stream is lost or the line leaves the connected state.
    if (res > 0 || waited >= kHandshakeMs || GetAbort() || Closing() ||
        drive_.Context().IsStreamLost() || dev_->curState.load() != ACS_STATE_CONNECT)
      break;
    clock->Sleep(kHandshakeStepMs);
    waited += kHandshakeStepMs;
  }
  int32_t res = h->h324Result.load();
  // It fails when the start failed, no positive result came, or the last result was a reset; the
  // call is hung up.
  if (start < 0 || res <= 0 || res == 2) {
    LineLog("3G handshaking timeout.", false);
    Hangup();
    return -2;
  }
  // The line's own codec bytes are what play and the video links use.
  dev_->audioRxCodec.store(h->audioRxCodec.load());
  dev_->audioTxCodec.store(h->audioTxCodec.load());
  dev_->videoRxCodec.store(h->videoRxCodec.load());
  dev_->videoTxCodec.store(h->videoTxCodec.load());
  return 0;
}

void TagDjXmsCall::UnlinkH324() {
  TagBaseDev *h = dev_->h324.load();
  if (!h) return;
  // The video link ran through this session; the partner keeps a call without it.
  if (TagBaseDev *partner = dev_->_3gdest.load()) UnlinkTo3gDev(partner);
  UnbindH324(*h);
  // The slot is cleared before the keys are cleared and the device is released to the pool.
  dev_->h324.store(nullptr);
  h->ClearKeys();
  h->Release();
}

// ---------------------------------------------------------------------------------------------
// 3GP media

namespace {
void Fill3gp(Acs3gpProperty &p, const std::string &file, uint8_t type) {
  // snprintf cuts the path to the field size and always terminates it.
  std::snprintf(p.m_s8FileName, sizeof p.m_s8FileName, "%s", file.c_str());
  p.m_u8MediaType = type;
}
}  // namespace

// The audio and video halves of a 3GP play or record: the picture size, the call's codec in the
// direction asked for, and the frame rate and bit rate of the line's kind.
void TagDjXmsCall::Media3gp(const char *file, uint8_t type, uint8_t codec, Acs3gpProperty &audio,
                            Acs3gpProperty &video) const {
  const std::string path = BoardFilePath(file);
  // The audio half gets only the path and media type; picture size, codec and rates go on the
  // video half.
  Fill3gp(audio, path, type);
  Fill3gp(video, path, type);
  video.m_u16Width = kPictureWidth;
  video.m_u16Height = kPictureHeight;
  video.m_u8Codec = codec;
  const TagXmsCfg &cfg = drive_.Context().cfg;
  // VoIP uses the fixed 15 fps and 128 kbps. Other lines use configured values, narrowed to
  // uint8_t and uint16_t.
  video.m_u8Fps = IsVoip() ? kVoipFps : uint8_t(cfg.h324Fps);
  video.m_u16Kbps = IsVoip() ? kVoipKbps : uint16_t(cfg.h324Kbps);
}

int TagDjXmsCall::StartPlay3gp(TagBaseDev &vd, const char *file) {
  Acs3gpProperty audio, video;
  // A play uses the transmit video codec, a record the receive one. A .jpg or .bmp file plays as a
  // picture.
  Media3gp(file, IsPicture(file) ? ACS_3GP_PICTURE : ACS_3GP_AUDIO_VIDEO, dev_->videoTxCodec.load(),
           audio, video);
  vd.playEnded.store(0);
  int32_t r = XMS_ctsPlay3gp(Stream(), &vd.devId, &audio, &video);
  // On failure the flag is set so waiters do not hang on an end that never comes.
  if (r < 0) vd.playEnded.store(1);
  LineLogf("MEDIA_TYPE_MEDIAEX_ANV: %s:Play3GP(%s, video.Codec=0x%02x): %d", vd.DevText().c_str(),
           file, unsigned(video.m_u8Codec), r);
  return r;
}

int TagDjXmsCall::StartRecord3gp(TagBaseDev &vd, const char *file) {
  Acs3gpProperty audio, video;
  Media3gp(file, ACS_3GP_AUDIO_VIDEO, dev_->videoRxCodec.load(), audio, video);
  vd.recordEnded.store(0);
  int32_t r = XMS_ctsRecord3gp(Stream(), &vd.devId, &audio, &video);
  if (r < 0) vd.recordEnded.store(1);
  LineLogf("Record %s '%s': %d", vd.DevText().c_str(), file, r);
  return r;
}

// With wait false, the stops are sent and the call returns at once; StopAllMedia uses this under
// its lock.
void TagDjXmsCall::Stop3gp(TagBaseDev &vd, bool wait) {
  AcsControl ctl;
  if (vd.playEnded.load() == 0) {
    XMS_ctsStopPlay3gp(Stream(), &vd.devId, &ctl, nullptr);
    if (wait) WaitResult(vd.playEnded, 3);
  }
  if (vd.recordEnded.load() == 0) {
    XMS_ctsStopRecord3gp(Stream(), &vd.devId, &ctl, nullptr);
    if (wait) WaitResult(vd.recordEnded, 3);
  }
}

// ---------------------------------------------------------------------------------------------
// Video links: the video paths of the two calls are linked to each other, their sound through
// a voice device bound to each call.

namespace {
// It returns null for a non-VoIP line with no H.324 session.
TagBaseDev *VideoMedia(TagBaseDev &d) { return d.lineType == LINE_VOIP ? &d : d.h324.load(); }
}  // namespace

// Result values: -1 for null dest, no video media or no voice device, -2 unless both calls are 3G,
// -3 when both are VoIP, -4 when dest is linked elsewhere, 0 when already linked or linked now.
int TagDjXmsCall::LinkTo3gDev(TagBaseDev *dest) {
  if (!dest) return -1;
  if (!(dev_->is3gCall.load() && dest->is3gCall.load())) {
    LineLog("LinkTo3gDev: !(is3gCall && dest->is3gCall).", false);
    return -2;
  }
  if (IsVoip() && dest->lineType == LINE_VOIP) {
    LineLog("LinkTo3gDev: type==LN_VOIP && dest->type==LN_VOIP.", false);
    return -3;
  }
  if (dev_->_3gdest.load() == dest) return 0;
  // The dest check comes after this unlink, so a -4 return leaves this line without its old link.
  if (TagBaseDev *old = dev_->_3gdest.load()) UnlinkTo3gDev(old);
  if (dest->_3gdest.load()) {
    LineLog("LinkTo3gDev: dest->_3gdest != NULL.", false);
    return -4;
  }
  TagBaseDev *a = VideoMedia(*dev_), *b = VideoMedia(*dest);
  if (!a || !b) {
    LineLog("LinkTo3gDev: h324==NULL.", false);
    return -1;
  }
  TagBaseDev *va = dev_->dspDev ? dev_->dspDev->GetIdleDev(DEV_LIST_VOC) : nullptr;
  TagBaseDev *vb = dest->dspDev ? dest->dspDev->GetIdleDev(DEV_LIST_VOC) : nullptr;
  // If only one device was borrowed it is released, so neither stays out of the pool.
  if (!va || !vb) {
    if (va) va->Release();
    if (vb) vb->Release();
    LineLog("LinkTo3gDev: _3gvoc==NULL.", false);
    return -1;
  }
  dev_->_3gvoc.store(va);
  dest->_3gvoc.store(vb);
  auto dual = [&](TagBaseDev &x, TagBaseDev &y) {
    x.linkResult.store(0);
    XMS_ctsLinkDevice(Stream(), &x.devId, &y.devId, nullptr);
    XMS_ctsLinkDevice(Stream(), &y.devId, &x.devId, nullptr);
    WaitResult(x.linkResult, 3);
  };
  // Link order: each video media with its own voice device, then the two video medias, then the
  // two voice devices. UnlinkTo3gDev undoes them in reverse.
  dual(*a, *va);
  dual(*b, *vb);
  const TagXmsCfg &cfg = drive_.Context().cfg;
  auto fps = [&](TagBaseDev &side) {
    return side.lineType == LINE_VOIP ? int(kVoipFps) : int(uint8_t(cfg.h324Fps));
  };
  a->linkResult.store(0);
  // ret1 and ret2 are only logged. The wait after them is for a's link result.
  int32_t ret1 = XMS_ctsLinkDevice(Stream(), &a->devId, &b->devId, nullptr);
  int32_t ret2 = XMS_ctsLinkDevice(Stream(), &b->devId, &a->devId, nullptr);
  LineLogf(
      "Dual3gLink(%s, %s), ret1=%d:(fps=%d,sCodec=%d,dCodec=%d), "
      "ret2=%d:(fps=%d,sCodec=%d,dCodec=%d)",
      a->DevText().c_str(), b->DevText().c_str(), ret1, fps(*dev_), dev_->videoTxCodec.load(),
      dest->videoRxCodec.load(), ret2, fps(*dest), dest->videoTxCodec.load(),
      dev_->videoRxCodec.load());
  WaitResult(a->linkResult, 3);
  dual(*va, *vb);
  // Both sides point at each other, so either call can undo the link.
  dev_->_3gdest.store(dest);
  dest->_3gdest.store(dev_);
  LineLog("LinkTo3gDev: OK.", false);
  return 0;
}

int TagDjXmsCall::UnlinkTo3gDev(TagBaseDev *dest) {
  // Only the dest this line is linked to is accepted.
  if (!dest || dev_->_3gdest.load() != dest) {
    LineLog("UnlinkTo3gDev: _3gdest==NULL.", false);
    return -1;
  }
  dev_->_3gdest.store(nullptr);
  dest->_3gdest.store(nullptr);
  // Both voice slots are emptied here; the devices are released at the end.
  TagBaseDev *va = dev_->_3gvoc.exchange(nullptr), *vb = dest->_3gvoc.exchange(nullptr);
  TagBaseDev *a = VideoMedia(*dev_), *b = VideoMedia(*dest);
  auto unlink = [&](TagBaseDev *x, TagBaseDev *y) {
    // A pair with a null side is skipped, as happens when an H.324 session is already gone.
    if (!x || !y) return;
    x->linkResult.store(0);
    XMS_ctsUnlinkDevice(Stream(), &x->devId, &y->devId, nullptr);
    XMS_ctsUnlinkDevice(Stream(), &y->devId, &x->devId, nullptr);
    WaitResult(x->linkResult, 4);
  };
  unlink(va, vb);
  unlink(a, b);
  unlink(a, va);
  unlink(b, vb);
  if (va) va->Release();
  if (vb) vb->Release();
  LineLog("UnlinkTo3gDev: OK.", false);
  return 0;
}
