// The far end of 3G video calls: H.324 sessions on the H.324 voice devices (handshake, logical
// channels, user input) and 3GP media on them or on the VoIP channel of a video call.
#include "boardsim/SimServer.h"

#include "xms/acs/AcsWire.h"

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iterator>

using namespace zadiz::acs;

namespace {

bool IsH324(const AcsDeviceId &id) {
  return id.m_s16DeviceMain == ACS_KIND_VOICE && id.m_s16DeviceSub == ACS_VOC_SUB_324;
}

// What a 3GP or picture file takes to play: its size sent at the bit rate of the request
// (128 kbit/s when it names none), at least 100 ms. -1 when the file cannot be read.
int64_t Media3gpMs(const std::string &file, uint16_t kbps) {
  struct stat st {};
  if (file.empty() || ::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  if (kbps == 0) kbps = 128;
  int64_t ms = int64_t(st.st_size) * 8 / kbps;
  return ms < 100 ? 100 : ms;
}

}  // namespace

SimServer::Dev *SimServer::VideoLineOf(size_t dev) {
  Dev &d = devs_[dev];
  if (d.line) return d.video && d.state == ACS_STATE_CONNECT ? &d : nullptr;
  for (size_t i : LinesFeeding(dev))
    if (devs_[i].video && devs_[i].state == ACS_STATE_CONNECT) return &devs_[i];
  return nullptr;
}

size_t SimServer::H324Of(const Dev &line) const {
  for (size_t to : line.links)
    if (IsH324(devs_[to].id) && devs_[to].open && devs_[to].h324On) return to;
  return SIZE_MAX;
}

void SimServer::Send324(Dev &h, uint16_t dataType, uint8_t subType,
                        const std::vector<uint8_t> &data) {
  AcsEvent &e = NewEvent(ACS_EVT_3G324M, h.id);
  e.m_u16DataType = dataType;
  e.m_u8SubType = subType;
  if (!data.empty()) std::memcpy(e.m_u8Data, data.data(), data.size());
  e.m_u16DataSize = uint16_t(data.size());
  SendEventToOwner(h);
}

void SimServer::StartH324(Dev &h, Dev &line) {
  h.h324On = true;
  ++line.h324Starts;
  if (line.handshake == "never") return;
  if (line.handshake == "reset" && line.h324Starts == 1) {
    Send324(h, ACS_324_EVT_RESET, 0, {});
    return;
  }
  Send324(h, ACS_324_EVT_SIG, 0, {});
  // Receive and transmit channels of audio (logical channel 1) and video (2).
  for (uint8_t media : {0, 1})
    for (uint8_t dir : {0, 1}) {
      uint8_t codec = media == 0 ? line.farAudioCodec : line.farVideoCodec;
      Send324(h, ACS_324_EVT_OLC, 0, {dir, media, codec, uint8_t(media + 1), 0});
    }
  DeliverKeys(line);
}

void SimServer::End3gp(Dev &d, bool play, int32_t endCode) {
  uint8_t mediaType;
  if (play) {
    d.playing3gp = false;
    mediaType = d.play3gpType;
    // The far end has seen a file that played to its end.
    if (endCode == 0)
      if (Dev *line = VideoLineOf(size_t(&d - devs_.data()))) line->shown.push_back(d.play3gpFile);
  } else {
    d.recording3gp = false;
    mediaType = d.rec3gpType;
    std::vector<uint8_t> bytes;
    if (Dev *line = VideoLineOf(size_t(&d - devs_.data())); line && !line->farVideoFile.empty()) {
      std::ifstream in(line->farVideoFile, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::ofstream out(d.rec3gpFile, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) endCode = -1;
  }
  AcsEvent &e = NewEvent(play ? ACS_EVT_3GPP_PLAY : ACS_EVT_3GPP_RECORD, d.id);
  e.m_u8MediaType = mediaType;
  e.m_s32ErrCode = endCode;
  SendEventToOwner(d);
}

bool SimServer::Video(Client &c, uint32_t seq, uint16_t type, Dev &d, const Req &q) {
  const size_t self = size_t(&d - devs_.data());
  switch (type) {
    case MSG_CONTROL_324:
      if (!IsH324(d.id)) return Reply(c, seq, ACS_ERR_STATE), true;
      if (q.subType == ACS_324_CTRL_START) {
        Dev *line = VideoLineOf(self);
        if (!line) return Reply(c, seq, ACS_ERR_STATE), true;
        Reply(c, seq, ACS_OK);
        StartH324(d, *line);
      } else if (q.subType == ACS_324_CTRL_STOP) {
        Reply(c, seq, ACS_OK);
        if (d.playing3gp) End3gp(d, true, 1);
        if (d.recording3gp) End3gp(d, false, 1);
        if (d.h324On) {
          d.h324On = false;
          Send324(d, ACS_324_EVT_STOP, 1, {});
        }
      } else {
        Reply(c, seq, ACS_ERR_FAIL);
      }
      return true;
    case MSG_PLAY_3GP:
    case MSG_RECORD_3GP: {
      // On an H.324 device in session, or on the VoIP channel of a video call.
      bool ok = IsH324(d.id) ? d.h324On && VideoLineOf(self)
                             : d.id.m_s16DeviceMain == ACS_KIND_VOIP && VideoLineOf(self);
      if (!ok) return Reply(c, seq, ACS_ERR_STATE), true;
      const Acs3gpProperty &a = q.media3gpAudio, &v = q.media3gpVideo;
      std::string file = a.m_s8FileName[0] ? a.m_s8FileName : v.m_s8FileName;
      uint8_t mediaType = v.m_u8MediaType ? v.m_u8MediaType : a.m_u8MediaType;
      if (type == MSG_PLAY_3GP) {
        int64_t ms = Media3gpMs(file, v.m_u16Kbps);
        if (ms < 0) return Reply(c, seq, ACS_ERR_FAIL), true;
        Reply(c, seq, ACS_OK);
        if (d.playing3gp) End3gp(d, true, 1);
        d.playing3gp = true;
        d.play3gpFile = file;
        d.play3gpType = mediaType;
        AddTimer(d, uint64_t(ms), 5, ++d.play3gpGen);
      } else {
        if (d.recording3gp) End3gp(d, false, 1);
        std::ofstream probe(file, std::ios::binary | std::ios::trunc);
        if (file.empty() || !probe) return Reply(c, seq, ACS_ERR_FAIL), true;
        Reply(c, seq, ACS_OK);
        d.recording3gp = true;
        d.rec3gpFile = file;
        d.rec3gpType = mediaType;
        ++d.rec3gpGen;
      }
      return true;
    }
    case MSG_STOP_PLAY_3GP:
      Reply(c, seq, ACS_OK);
      if (d.playing3gp) End3gp(d, true, 1);
      return true;
    case MSG_STOP_RECORD_3GP:
      Reply(c, seq, ACS_OK);
      if (d.recording3gp) End3gp(d, false, 1);
      return true;
    default: return false;
  }
}
