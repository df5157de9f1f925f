/*
 * Tests the board simulator end to end: config parsing, the wire protocol over a raw socket, and
 * the client API driving a simulator child process started by BoardSimProcess. Raw-socket helpers
 * build login and request frames with Writer and MakeFrame and parse replies with TakeFrame and
 * Reader, so protocol errors can be checked without the client library. API tests open a stream
 * and install an event callback: Collector counts event types, and Recorder keeps copies of whole
 * events. They then compare event sequences, while sim.Ctl drives the far end through text control
 * verbs and reads status lines. Media tests write audio and TIFF files into the simulator's folder
 * and rely on it running in sped-up time.
 */
#include "boardsim/SimConfig.h"
#include "boardsim/SimMediaFiles.h"
#include "tests/support/Process.h"
#include "xms/acs/AcsApi.h"
#include "xms/acs/AcsWire.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

using namespace zadiz::acs;
using zadiz_test::BoardSimProcess;

// Config lines have the form KEY = value. DSP lines list kind[/sub]*count groups separated by
// commas, and DSP entries keep the order they were written in, so DSP 2 ends up at index 0.
TEST(SimConfig, ParsesDspLinesAndRejectsBadOnes) {
  SimConfig c;
  std::string err;
  // The // line is skipped and the password keeps its inner space. A bare number such as 10 in a
  // group is read as a kind value, which the checks below expect to equal ACS_KIND_VOIP.
  ASSERT_TRUE(
      ParseSimConfig("// test\nUSER = a\nPASSWORD = b c\n"
                     "DSP = 2 : INTCH/SS7_ISUP*4, VOC/324*2, 10*3\nDSP = 1\n",
                     c, err))
      << err;
  EXPECT_EQ(c.user, "a");
  EXPECT_EQ(c.password, "b c");
  ASSERT_EQ(c.dsps.size(), 2u);
  ASSERT_EQ(c.dsps[0].groups.size(), 3u);
  EXPECT_EQ(c.dsps[0].groups[0].sub, ACS_CH_SS7_ISUP);
  EXPECT_EQ(c.dsps[0].groups[1].sub, ACS_VOC_SUB_324);
  EXPECT_EQ(c.dsps[0].groups[2].kind, ACS_KIND_VOIP);
  EXPECT_EQ(c.dsps[0].groups[2].count, 3);
  // The rejected inputs are a non-numeric DSP number, an unknown kind, a negative count, a BRD
  // group, a DSP number given twice, an unknown key and a line without '='. Each error text must
  // name a line.
  for (const char *bad : {"DSP = x : VOC*1", "DSP = 1 : NOPE*1", "DSP = 1 : VOC*-1",
                          "DSP = 1 : BRD*1", "DSP = 1\nDSP = 1", "COLOUR = red", "no equals"}) {
    SimConfig d;
    EXPECT_FALSE(ParseSimConfig(bad, d, err)) << bad;
    EXPECT_NE(err.find("line"), std::string::npos) << bad;
  }
}

namespace {

// Connects to the simulator on loopback and returns the socket, or -1 if the connect fails. The 5
// s receive timeout lets SendAndDrain give up on a server that neither answers nor closes, instead
// of blocking forever.
int RawConnect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(uint16_t(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// Sends bytes, then reads until the server closes; returns the frames received and whether
// the connection was closed.
std::vector<Frame> SendAndDrain(int fd, const std::vector<uint8_t> &bytes, bool &closed) {
  // MSG_NOSIGNAL keeps a send to an already closed peer from raising SIGPIPE and ending the test
  // process.
  send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::vector<uint8_t> in;
  std::vector<Frame> frames;
  uint8_t buf[4096];
  closed = false;
  // The loop ends either on an orderly close (recv returns 0, which sets closed) or on an error,
  // including the receive timeout. Only the first counts as the server dropping the client.
  for (;;) {
    ssize_t k = recv(fd, buf, sizeof buf, 0);
    if (k == 0) {
      closed = true;
      break;
    }
    if (k < 0) break;
    in.insert(in.end(), buf, buf + k);
  }
  // TakeFrame returns 1 for as long as a complete frame can be cut from the front of the buffer,
  // so a trailing partial frame is left unparsed.
  Frame f;
  while (TakeFrame(in, f) == 1) frames.push_back(f);
  return frames;
}

// Builds an MSG_OPEN_STREAM frame with request id 1. The trailing 0, 32, 32, 0 match the arguments
// the tests pass to XMS_acsOpenStream, and version lets a test send an unsupported one.
std::vector<uint8_t> Login(const char *user, const char *pwd, uint16_t version = kVersion) {
  Writer w;
  w.U32(kMagic);
  w.U16(version);
  w.Text(user);
  w.Text(pwd);
  w.U8(0);
  w.I32(32);
  w.I32(32);
  w.I32(0);
  return MakeFrame(MSG_OPEN_STREAM, 1, w.Buffer());
}

// The mutex guards types for readers such as the discovery check. count is atomic so WaitUntil
// predicates can poll it without taking the lock.
struct Collector {
  std::mutex lock;
  std::vector<int32_t> types;
  std::atomic<int> count{0};
  static void Esr(const AcsEvent *e, void *p) {
    auto *c = static_cast<Collector *>(p);
    std::lock_guard<std::mutex> g(c->lock);
    c->types.push_back(e->m_s32EventType);
    ++c->count;
  }
};

// Fills a server ID for the local simulator with user zadiz. Only the password can vary, so a test
// can provoke a login failure.
AcsServerId Server(int port, const char *pwd = "zadiz") {
  AcsServerId s;
  std::strcpy(s.m_s8ServerIp, "127.0.0.1");
  s.m_u32ServerPort = uint32_t(port);
  std::strcpy(s.m_s8UserName, "zadiz");
  std::strcpy(s.m_s8UserPwd, pwd);
  return s;
}

}  // namespace

// Each malformed input goes over its own raw connection, which must end with an MSG_ERROR frame
// carrying the expected code and then a close. Meanwhile a stream opened through the library must
// keep getting answers.
TEST(BoardSim, MalformedInputDropsOnlyThatClient) {
  BoardSimProcess sim;
  ASSERT_GT(sim.Port(), 0);
  AcsServerId s = Server(sim.Port());
  AcsStreamHandle h = nullptr;
  ASSERT_EQ(XMS_acsOpenStream(&h, &s, 0, 32, 32, 0, nullptr), 0);
  Collector col;
  ASSERT_EQ(XMS_acsSetESR(h, &Collector::Esr, &col, 1), 0);

  Writer dev;
  dev.Device(AcsDeviceId{});
  std::vector<uint8_t> truncatedLogin = Login("zadiz", "zadiz");
  truncatedLogin[0] -= 2;  // length field shorter than the fields
  // Cutting the same two bytes off the end keeps the frame's size in step with its shortened
  // length. The framing still parses, and only the login fields come up short.
  truncatedLogin.resize(truncatedLogin.size() - 2);
  std::vector<uint8_t> trailing = Login("zadiz", "zadiz");
  // A three-byte payload cannot hold a device ID, so this open, sent after a good login, is
  // rejected.
  std::vector<uint8_t> openBad = MakeFrame(MSG_OPEN_DEVICE, 2, {1, 2, 3});
  trailing.insert(trailing.end(), openBad.begin(), openBad.end());
  std::vector<uint8_t> unknown = Login("zadiz", "zadiz");
  // 0x7777 is a message type that the case table expects the server to refuse as unknown.
  std::vector<uint8_t> u = MakeFrame(0x7777, 3, {});
  unknown.insert(unknown.end(), u.begin(), u.end());
  // The huge-length case declares an all-ones length, and the request-before-login case sends an
  // open with no login at all. Every case but the last two expects ACS_ERR_PROTOCOL.
  struct Case {
    const char *what;
    std::vector<uint8_t> bytes;
    int32_t code;
  } cases[] = {
      {"huge length", {0xff, 0xff, 0xff, 0xff, 1, 0, 0, 0, 0, 0, 0, 0}, ACS_ERR_PROTOCOL},
      {"request before login", MakeFrame(MSG_OPEN_DEVICE, 1, dev.Buffer()), ACS_ERR_PROTOCOL},
      {"truncated login", truncatedLogin, ACS_ERR_PROTOCOL},
      {"short device field", trailing, ACS_ERR_PROTOCOL},
      {"unknown message", unknown, ACS_ERR_PROTOCOL},
      {"old version", Login("zadiz", "zadiz", 99), ACS_ERR_VERSION},
      {"wrong password", Login("zadiz", "nope"), ACS_ERR_LOGIN},
  };
  for (const Case &k : cases) {
    int fd = RawConnect(sim.Port());
    ASSERT_GE(fd, 0);
    bool closed;
    std::vector<Frame> frames = SendAndDrain(fd, k.bytes, closed);
    close(fd);
    EXPECT_TRUE(closed) << k.what;
    ASSERT_FALSE(frames.empty()) << k.what;
    // The error frame is taken as the last one received, so earlier frames such as a login reply
    // are skipped. Its payload starts with the error code.
    EXPECT_EQ(frames.back().type, MSG_ERROR) << k.what;
    Reader r(frames.back().payload.data(), frames.back().payload.size());
    EXPECT_EQ(r.I32(), k.code) << k.what;
    // The good client is still served.
    int before = col.count;
    ASSERT_EQ(XMS_acsGetDeviceList(h, nullptr), 0) << k.what;
    // The wait asks for four events but gives up after 2 s, and the check needs only one new
    // event. This keeps the test independent of how many devices the default configuration
    // reports.
    zadiz_test::WaitUntil([&] { return col.count >= before + 4; }, std::chrono::seconds(2));
    EXPECT_GT(col.count.load(), before) << k.what;
  }
  XMS_acsCloseStream(h, nullptr);
}

TEST(BoardSim, RequestsAreAnsweredAndDiscoveryIsOrdered) {
  BoardSimProcess sim("DSP = 1 : INTCH/CAS*2, VOC*1\n");
  ASSERT_GT(sim.Port(), 0);
  AcsServerId bad = Server(sim.Port(), "wrong");
  AcsStreamHandle h = nullptr;
  // A rejected login must also leave the handle null.
  EXPECT_EQ(XMS_acsOpenStream(&h, &bad, 0, 32, 32, 0, nullptr), ACS_ERR_LOGIN);
  EXPECT_EQ(h, nullptr);
  AcsServerId s = Server(sim.Port());
  ASSERT_EQ(XMS_acsOpenStream(&h, &s, 0, 32, 32, 0, nullptr), 0);
  Collector col;
  XMS_acsSetESR(h, &Collector::Esr, &col, 1);
  ASSERT_EQ(XMS_acsGetDeviceList(h, nullptr), 0);
  // With CAS*2 and VOC*1 the device list arrives as six events: one DSP start, three QUERY_DEVICE
  // events for the 2 + 1 devices, the DSP end and the overall end.
  zadiz_test::WaitUntil([&] { return col.count >= 6; });
  {
    std::lock_guard<std::mutex> g(col.lock);
    std::vector<int32_t> want = {ACS_EVT_QUERY_ONE_DSP_START, ACS_EVT_QUERY_DEVICE,
                                 ACS_EVT_QUERY_DEVICE,        ACS_EVT_QUERY_DEVICE,
                                 ACS_EVT_QUERY_ONE_DSP_END,   ACS_EVT_QUERY_DEVICE_END};
    EXPECT_EQ(col.types, want);
  }
  AcsDeviceId ch;
  ch.m_s16DeviceMain = ACS_KIND_INTERFACE_CH;
  ch.m_s16DeviceSub = ACS_CH_CAS;
  ch.m_s8ModuleID = 1;
  AcsDeviceId missing = ch;
  missing.m_s16ChannelID = 99;
  // Channel 99 does not exist on module 1. Closing a device that was never opened is a state
  // error, not a missing-device error.
  EXPECT_EQ(XMS_ctsOpenDevice(h, &missing, nullptr), ACS_ERR_NO_DEVICE);
  EXPECT_EQ(XMS_ctsCloseDevice(h, &ch, nullptr), ACS_ERR_STATE);
  EXPECT_EQ(XMS_ctsOpenDevice(h, &ch, nullptr), 0);
  // Media belongs to voice, fax and H.324 devices (3GP also to VoIP channels of video calls).
  AcsPlayProperty play;
  std::strcpy(play.m_s8PlayContent, "hello.wav");
  AcsRecordProperty rec;
  Acs3gpProperty a3, v3;
  EXPECT_EQ(XMS_ctsPlay(h, &ch, &play, nullptr), ACS_ERR_STATE);
  EXPECT_EQ(XMS_ctsRecord(h, &ch, &rec, nullptr), ACS_ERR_STATE);
  EXPECT_EQ(XMS_ctsSendFax(h, &ch, &ch, "a.tif", "id", nullptr), ACS_ERR_STATE);
  EXPECT_EQ(XMS_ctsPlay3gp(h, &ch, &a3, &v3), ACS_ERR_STATE);
  EXPECT_EQ(XMS_ctsControl324(h, &ch, ACS_324_CTRL_STOP), ACS_ERR_STATE);
  EXPECT_EQ(XMS_ctsPlay(h, &missing, &play, nullptr), ACS_ERR_NO_DEVICE);
  AcsDeviceId notOpen = ch;
  notOpen.m_s16ChannelID = 1;
  // Channel 1 exists but was never opened by this stream, so alerting it fails on state rather
  // than on existence.
  EXPECT_EQ(XMS_ctsAlertCall(h, &notOpen, nullptr), ACS_ERR_STATE);
  // ch is open here, so this failure comes from the parameters (type 0, size 5000) and not from
  // device state.
  EXPECT_EQ(XMS_ctsSetParam(h, &ch, 0, 5000, "x"), ACS_ERR_ARGUMENT);
  // A second client cannot take a device the first holds; it is released when the first goes.
  AcsStreamHandle h2 = nullptr;
  ASSERT_EQ(XMS_acsOpenStream(&h2, &s, 0, 32, 32, 0, nullptr), 0);
  EXPECT_EQ(XMS_ctsOpenDevice(h2, &ch, nullptr), ACS_ERR_STATE);
  EXPECT_EQ(XMS_acsCloseStream(h, nullptr), 0);
  EXPECT_EQ(XMS_ctsOpenDevice(h2, &ch, nullptr), 0);
  EXPECT_EQ(XMS_acsCloseStream(h2, nullptr), 0);
}

// Each verb goes to the default simulator, and its reply only has to start with the expected text
// (rfind at position 0). A bare number names a line channel (3 is INTCH.CAS.1.0.3), and
// KIND:module:channel names any device. VOC channel 31 exists while 32 does not.
TEST(BoardSim, ControlVerbs) {
  BoardSimProcess sim;
  ASSERT_GT(sim.Port(), 0);
  struct Case {
    const char *cmd;
    const char *reply;
  } cases[] = {
      {"fail-open 3", "OK INTCH.CAS.1.0.3 fails to open"},
      {"fail-open 3 off", "OK INTCH.CAS.1.0.3 opens"},
      {"fail-open VOC:1:31", "OK VOC.VOC.1.0.31 fails to open"},
      {"fail-open VOC:1:32", "ERR no device 'VOC:1:32'"},
      {"call 30 --from 1 --to 2", "ERR no device '30'"},
      {"call 3 --from 1380000 --to 95555", "ERR INTCH.CAS.1.0.3 is not open"},
      {"call VOC:1:0 --from 1 --to 2", "ERR VOC.VOC.1.0.0 is not a line channel"},
      {"keys 3 12#", "OK keys queued on INTCH.CAS.1.0.3"},
      {"keys 3 12x", "ERR keys"},
      {"hangup 3", "ERR INTCH.CAS.1.0.3 has no call"},
      {"answer-mode 3 busy", "OK"},
      {"frobnicate 3", "ERR unknown verb 'frobnicate'"},
  };
  for (const Case &k : cases)
    EXPECT_EQ(sim.Ctl(k.cmd).rfind(k.reply, 0), 0u) << k.cmd << " -> " << sim.Ctl(k.cmd);
  // The fail-open on VOC:1:31 earlier was never turned off, so status must still show it. The
  // status output ends with a line holding OK.
  std::string status = sim.Ctl("status");
  EXPECT_NE(status.find("VOC.VOC.1.0.31 open=0 state=S_FREE fail-open"), std::string::npos);
  EXPECT_NE(status.find("\nOK\n"), std::string::npos);
}

namespace {

// Copies the fields the tests compare, so the checks can run after the callback has returned. data
// is built with m_u16DataSize so zero bytes inside it survive.
struct Seen {
  int32_t type, state, err, value;
  int16_t kind, ch;
  uint16_t dataType;
  std::string data, calling, called;
};

struct Recorder {
  std::mutex lock;
  std::vector<Seen> events;
  static void Esr(const AcsEvent *e, void *p) {
    auto *r = static_cast<Recorder *>(p);
    std::lock_guard<std::mutex> g(r->lock);
    r->events.push_back({e->m_s32EventType, e->m_s32State, e->m_s32ErrCode, e->m_s32Value,
                         e->m_DeviceID.m_s16DeviceMain, e->m_DeviceID.m_s16ChannelID,
                         e->m_u16DataType,
                         std::string(reinterpret_cast<const char *>(e->m_u8Data), e->m_u16DataSize),
                         e->m_szCalling, e->m_szCalled});
  }
  // Waits for n events after the mark and returns them.
  std::vector<Seen> Take(size_t n) {
    // If the wait times out, fewer than n events come back and the callers' comparisons fail.
    // Swapping the buffer out also clears it for the next step, so Take(0) just waits 20 ms and
    // returns whatever arrived.
    zadiz_test::WaitUntil([&] {
      std::lock_guard<std::mutex> g(lock);
      return events.size() >= n;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // nothing more should come
    std::lock_guard<std::mutex> g(lock);
    std::vector<Seen> out;
    out.swap(events);
    return out;
  }
};

// Reduces each event to one number for list comparison. A device-state event becomes its state
// negated (state 6 shows as -6), and any other event stays as its type.
std::vector<int32_t> Types(const std::vector<Seen> &v) {
  std::vector<int32_t> t;
  for (auto &s : v) t.push_back(s.type == ACS_EVT_DEVICESTATE ? -s.state : s.type);
  return t;
}

// Builds a device ID on module 1. The other fields keep AcsDeviceId's default construction.
AcsDeviceId Dev(int16_t kind, int16_t sub, int16_t ch) {
  AcsDeviceId d;
  d.m_s16DeviceMain = kind;
  d.m_s16DeviceSub = sub;
  d.m_s8ModuleID = 1;
  d.m_s16ChannelID = ch;
  return d;
}

}  // namespace

// Device states appear as their negative number in the expected lists.
TEST(BoardSim, CallControlLinksAndKeys) {
  // Control verbs number the line channels in configuration order. The two CAS channels are 0 and
  // 1 and the VoIP channel is 2, as the replies below show.
  BoardSimProcess sim("DSP = 1 : INTCH/CAS*2, VOIP*1, VOC*1, CONF*1\n");
  ASSERT_GT(sim.Port(), 0);
  AcsServerId s = Server(sim.Port());
  AcsStreamHandle h = nullptr;
  ASSERT_EQ(XMS_acsOpenStream(&h, &s, 0, 32, 32, 0, nullptr), 0);
  Recorder rec;
  XMS_acsSetESR(h, &Recorder::Esr, &rec, 1);
  AcsDeviceId t0 = Dev(ACS_KIND_INTERFACE_CH, ACS_CH_CAS, 0),
              t1 = Dev(ACS_KIND_INTERFACE_CH, ACS_CH_CAS, 1);
  AcsDeviceId voip = Dev(ACS_KIND_VOIP, 0, 0), voc = Dev(ACS_KIND_VOICE, 0, 0),
              conf = Dev(ACS_KIND_CONFERENCE, 0, 0);
  for (AcsDeviceId *d : {&t0, &t1, &voip, &voc, &conf})
    ASSERT_EQ(XMS_ctsOpenDevice(h, d, nullptr), 0);
  // Drops the five open events so later Take calls see only call traffic.
  rec.Take(5);

  // A call out that the far end answers.
  ASSERT_EQ(XMS_ctsMakeCallOut(h, &t0, "800", "95555", nullptr), 0);
  // An answered call yields three device states and then CALLOUT with state 1. The busy case below
  // expects any other state.
  auto ev = rec.Take(4);
  EXPECT_EQ(Types(ev), (std::vector<int32_t>{-6, -8, -9, ACS_EVT_CALLOUT}));
  EXPECT_EQ(ev.back().state, 1);
  EXPECT_EQ(XMS_ctsMakeCallOut(h, &t0, "800", "95555", nullptr), ACS_ERR_STATE);  // line busy
  EXPECT_NE(sim.Ctl("status").find(
                "INTCH.CAS.1.0.0 open=2 state=S_CONNECT line calling=800 called=95555"),
            std::string::npos);
  ASSERT_EQ(XMS_ctsClearCall(h, &t0, 0, nullptr), 0);
  ev = rec.Take(3);
  EXPECT_EQ(Types(ev), (std::vector<int32_t>{ACS_EVT_CLEARCALL, -10, -1}));
  // Clearing a connected call reports value 16, while the busy far end below reports 17.
  EXPECT_EQ(ev[0].value, 16);

  // A call out to a busy far end; the called status and cause can be asked for.
  ASSERT_EQ(sim.Ctl("answer-mode 0 busy"), "OK\n");
  ASSERT_EQ(XMS_ctsMakeCallOut(h, &t0, "800", "95555", nullptr), 0);
  ev = rec.Take(4);
  EXPECT_EQ(Types(ev), (std::vector<int32_t>{-6, ACS_EVT_CALLOUT, ACS_EVT_CLEARCALL, -1}));
  EXPECT_NE(ev[1].state, 1);
  EXPECT_EQ(ev[2].value, 17);
  // The two GetParam replies arrive as events. The test reads byte 1 of the called-status data and
  // byte 3 of the cause data, which must match the 17 seen above.
  XMS_ctsGetParam(h, &t0, ACS_PARAM_CALLED_STATUS, 0, nullptr);
  XMS_ctsGetParam(h, &t0, ACS_PARAM_CAUSE, 0, nullptr);
  ev = rec.Take(2);
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].data[1], 2);
  EXPECT_EQ(ev[1].data[3], 17);
  // Ringing until the far end answers.
  ASSERT_EQ(sim.Ctl("answer-mode 0 ring"), "OK\n");
  ASSERT_EQ(XMS_ctsMakeCallOut(h, &t0, "800", "95555", nullptr), 0);
  EXPECT_EQ(Types(rec.Take(2)), (std::vector<int32_t>{-6, -8}));
  EXPECT_EQ(sim.Ctl("answer 0").rfind("OK", 0), 0u);
  EXPECT_EQ(Types(rec.Take(2)), (std::vector<int32_t>{-9, ACS_EVT_CALLOUT}));
  ASSERT_EQ(XMS_ctsClearCall(h, &t0, 0, nullptr), 0);
  rec.Take(3);
  // Ringing for a while, then answered.
  ASSERT_EQ(sim.Ctl("answer-mode 0 answer --after 400"), "OK\n");
  ASSERT_EQ(XMS_ctsMakeCallOut(h, &t0, "800", "95555", nullptr), 0);
  EXPECT_EQ(Types(rec.Take(2)), (std::vector<int32_t>{-6, -8}));
  EXPECT_EQ(Types(rec.Take(2)), (std::vector<int32_t>{-9, ACS_EVT_CALLOUT}));
  EXPECT_EQ(sim.Ctl("answer-mode 0 answer --after x").rfind("ERR", 0), 0u);

  // A call in, alerted and answered; keys reach the voice device that hears the line.
  ASSERT_EQ(sim.Ctl("call 1 --from 1380000 --to 95555").rfind("OK", 0), 0u);
  ev = rec.Take(4);
  ASSERT_EQ(Types(ev),
            (std::vector<int32_t>{-7, ACS_EVT_CAS_MFC_START, ACS_EVT_CAS_MFC_END, ACS_EVT_CALLIN}));
  EXPECT_EQ(ev[3].calling, "1380000");
  EXPECT_EQ(ev[3].called, "95555");
  ASSERT_EQ(XMS_ctsAlertCall(h, &t1, nullptr), 0);
  EXPECT_EQ(Types(rec.Take(2)), (std::vector<int32_t>{ACS_EVT_ALERTCALL, -8}));
  ASSERT_EQ(XMS_ctsAnswerCallIn(h, &t1, nullptr), 0);
  EXPECT_EQ(Types(rec.Take(2)), (std::vector<int32_t>{ACS_EVT_ANSWERCALL, -9}));
  // Keys arriving while the line is linked to no voice device are queued. They come out as a DTMF
  // RECVIODATA on the voice device right after the link. Once linked, keys are sent at once, and
  // after the unlink they queue again.
  EXPECT_EQ(sim.Ctl("keys 1 12#"), "OK keys queued on INTCH.CAS.1.0.1\n");
  ASSERT_EQ(XMS_ctsLinkDevice(h, &t1, &voc, nullptr), 0);
  ev = rec.Take(2);
  ASSERT_EQ(Types(ev), (std::vector<int32_t>{ACS_EVT_LINKDEVICE, ACS_EVT_RECVIODATA}));
  EXPECT_EQ(ev[1].kind, ACS_KIND_VOICE);
  EXPECT_EQ(ev[1].dataType, ACS_IO_DTMF);
  EXPECT_EQ(ev[1].data, "12#");
  EXPECT_EQ(sim.Ctl("keys 1 45"), "OK keys sent on INTCH.CAS.1.0.1\n");
  EXPECT_EQ(rec.Take(1).at(0).data, "45");
  // Keys out, recorded for the far end to see.
  ASSERT_EQ(XMS_ctsSendIOData(h, &voc, ACS_IO_DTMF, 2, "99"), 0);
  EXPECT_EQ(Types(rec.Take(1)), (std::vector<int32_t>{ACS_EVT_SENDIODATA}));
  EXPECT_NE(sim.Ctl("status").find("VOC.VOC.1.0.0 open=2 state=S_FREE sent=99"), std::string::npos);
  ASSERT_EQ(XMS_ctsUnlinkDevice(h, &t1, &voc, nullptr), 0);
  EXPECT_EQ(Types(rec.Take(1)), (std::vector<int32_t>{ACS_EVT_UNLINKDEVICE}));
  EXPECT_EQ(sim.Ctl("keys 1 7"), "OK keys queued on INTCH.CAS.1.0.1\n");
  ASSERT_EQ(sim.Ctl("hangup 1").rfind("OK", 0), 0u);
  EXPECT_EQ(Types(rec.Take(3)), (std::vector<int32_t>{ACS_EVT_CLEARCALL, -10, -1}));

  // A VoIP line detects its own keys.
  ASSERT_EQ(sim.Ctl("call 2 --from 100 --to 200").rfind("OK", 0), 0u);
  rec.Take(2);
  ASSERT_EQ(sim.Ctl("keys 2 5*"), "OK keys sent on VOIP.VOIP.1.0.0\n");
  ev = rec.Take(2);
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].dataType, ACS_IO_RTP_DTMF);
  EXPECT_EQ(ev[0].data + ev[1].data, "5*");
  ASSERT_EQ(sim.Ctl("keys 2 9 --sip"), "OK keys sent on VOIP.VOIP.1.0.0\n");
  ev = rec.Take(1);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].dataType, ACS_IO_SIP_INFO);
  ASSERT_EQ(ev[0].data.size(), size_t(ACS_SIPINFO_SIZE));
  EXPECT_EQ(ev[0].data.substr(0, 17), std::string("application/dtmf\0", 17));
  EXPECT_EQ(ev[0].data.substr(ACS_SIPINFO_CTYPE_LEN, 6), "dtmf=9");

  // Conferences answer with a positive result and their event.
  AcsConfParam cp{1, 1};
  // Joining returns 1 rather than 0. Using the voice device as the conference is a state error.
  EXPECT_EQ(XMS_ctsJoinToConf(h, &conf, &voc, &cp, nullptr), 1);
  EXPECT_EQ(Types(rec.Take(1)), (std::vector<int32_t>{ACS_EVT_JOINTOCONF}));
  EXPECT_EQ(XMS_ctsJoinToConf(h, &voc, &voc, &cp, nullptr), ACS_ERR_STATE);
  XMS_acsCloseStream(h, nullptr);
}

namespace {

// Writes b to path, replacing any file already there. The temporary stream closes at the end of
// the statement.
void WriteBytes(const std::string &path, const std::vector<uint8_t> &b) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
}

// A little-endian TIFF whose IFDs are chained as given (offsets into the file).
std::vector<uint8_t> Tiff(int pages, bool loop = false) {
  // The 8-byte header holds II, 42 and a first IFD offset of 8. Each IFD is a zero entry count
  // plus a 4-byte next offset, 6 bytes in all, so three pages chain 8 to 14 to 20 to 0. With loop
  // set, the last IFD points back to 8.
  std::vector<uint8_t> b = {'I', 'I', 42, 0, 8, 0, 0, 0};
  for (int i = 0; i < pages; ++i) {
    uint32_t next = i + 1 < pages ? uint32_t(b.size() + 6) : (loop ? 8u : 0u);
    b.insert(b.end(), {0, 0});  // no entries
    for (int k = 0; k < 4; ++k) b.push_back(uint8_t(next >> (8 * k)));
  }
  return b;
}

}  // namespace

TEST(SimMediaFiles, DurationsPagesAndRecordings) {
  zadiz_test::TempRunFolder folder(zadiz_test::TempRunFolder::kStay, "zadiz-simmedia");
  const std::string dir = folder.Path();
  // 16000 A-law bytes give 2000 ms, which is 8 bytes per ms. A WAV holding 4000 audio bytes gives
  // 500 ms and returns the same bytes.
  WriteBytes(dir + "/raw.alaw", std::vector<uint8_t>(16000, 0x55));
  EXPECT_EQ(VoiceFileMs(dir + "/raw.alaw"), 2000);
  ASSERT_TRUE(WriteRecording(dir + "/a.wav", std::vector<uint8_t>(4000, 0x11), false));
  EXPECT_EQ(VoiceFileMs(dir + "/a.wav"), 500);
  EXPECT_EQ(VoiceFileAudio(dir + "/a.wav"), std::vector<uint8_t>(4000, 0x11));
  // The third argument appends, so r.alaw ends up holding 1, 2, 3.
  ASSERT_TRUE(WriteRecording(dir + "/r.alaw", {1, 2}, false));
  ASSERT_TRUE(WriteRecording(dir + "/r.alaw", {3}, true));
  EXPECT_EQ(VoiceFileAudio(dir + "/r.alaw"), (std::vector<uint8_t>{1, 2, 3}));
  // A RIFF header with a truncated data chunk gives -1, and so does a missing file.
  WriteBytes(dir + "/bad.wav",
             {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'd', 'a', 't', 'a'});
  EXPECT_EQ(VoiceFileMs(dir + "/bad.wav"), -1);
  EXPECT_EQ(VoiceFileMs(dir + "/missing.wav"), -1);
  struct Case {
    std::vector<uint8_t> bytes;
    int pages;
  } cases[] = {{Tiff(1), 1},
               {Tiff(3), 3},
               {Tiff(2, true), 2},
               {{'I', 'I', 42, 0, 99, 0, 0, 0}, 0},
               {{'P', 'K'}, 0}};
  // Chained IFDs count once each. A chain that loops back counts its two distinct IFDs, a first
  // IFD offset past the end of the file gives 0, and a non-TIFF file gives 0.
  for (const Case &k : cases) {
    WriteBytes(dir + "/t.tif", k.bytes);
    EXPECT_EQ(TiffPageCount(dir + "/t.tif"), k.pages);
  }
}

TEST(BoardSim, PlayRecordAndFaxInSimulatedTime) {
  BoardSimProcess sim("DSP = 1 : INTCH/CAS*1, VOC*1, FAX*1\n", "1000");
  ASSERT_GT(sim.Port(), 0);
  AcsServerId s = Server(sim.Port());
  AcsStreamHandle h = nullptr;
  ASSERT_EQ(XMS_acsOpenStream(&h, &s, 0, 32, 32, 0, nullptr), 0);
  Recorder rec;
  XMS_acsSetESR(h, &Recorder::Esr, &rec, 1);
  AcsDeviceId t0 = Dev(ACS_KIND_INTERFACE_CH, ACS_CH_CAS, 0), voc = Dev(ACS_KIND_VOICE, 0, 0),
              fax = Dev(ACS_KIND_FAX, 0, 0);
  for (AcsDeviceId *d : {&t0, &voc, &fax}) ASSERT_EQ(XMS_ctsOpenDevice(h, d, nullptr), 0);
  rec.Take(3);
  const std::string dir = sim.Dir();

  // A 2 s file ends by itself (2 ms at 1000 times); a 1000 s file is stopped.
  WriteBytes(dir + "/short.alaw", std::vector<uint8_t>(16000, 0x55));
  // 8,000,000 bytes at 8 per ms is 1000 s of audio, one real second at 1000 times. That outlasts
  // the 20 ms Take(0) waits, so no event may appear before the stop. A stopped play reports err 1,
  // a finished one 0.
  WriteBytes(dir + "/long.alaw", std::vector<uint8_t>(8000000, 0x55));
  AcsPlayProperty play;
  std::strcpy(play.m_s8PlayContent, (dir + "/short.alaw").c_str());
  ASSERT_EQ(XMS_ctsPlay(h, &voc, &play, nullptr), 0);
  auto ev = rec.Take(1);
  ASSERT_EQ(Types(ev), (std::vector<int32_t>{ACS_EVT_PLAY}));
  EXPECT_EQ(ev[0].err, 0);
  std::strcpy(play.m_s8PlayContent, (dir + "/long.alaw").c_str());
  ASSERT_EQ(XMS_ctsPlay(h, &voc, &play, nullptr), 0);
  EXPECT_TRUE(rec.Take(0).empty());
  AcsControl stop;
  ASSERT_EQ(XMS_ctsStopPlay(h, &voc, &stop, nullptr), 0);
  ev = rec.Take(1);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].err, 1);
  std::strcpy(play.m_s8PlayContent, (dir + "/none.alaw").c_str());
  // Playing a file that does not exist fails at once with ACS_ERR_FAIL.
  EXPECT_EQ(XMS_ctsPlay(h, &voc, &play, nullptr), ACS_ERR_FAIL);

  // A recording of a line holds what its far end says, for the time asked (5 s).
  ASSERT_TRUE(WriteRecording(dir + "/hello.wav", std::vector<uint8_t>(8000, 0x2A), false));
  ASSERT_EQ(sim.Ctl("say 0 " + dir + "/hello.wav"), "OK\n");
  ASSERT_EQ(XMS_ctsLinkDevice(h, &t0, &voc, nullptr), 0);
  rec.Take(1);
  AcsRecordProperty r;
  std::strcpy(r.m_s8FileName, (dir + "/out.wav").c_str());
  // 500 is expected to yield 40000 bytes, 5 s at 8000 bytes per second, so each unit is 10 ms. The
  // first 8000 bytes are the far end's audio and the rest is silence.
  r.m_u32MaxTime = 500;
  ASSERT_EQ(XMS_ctsRecord(h, &voc, &r, nullptr), 0);
  ev = rec.Take(1);
  ASSERT_EQ(Types(ev), (std::vector<int32_t>{ACS_EVT_RECORD}));
  EXPECT_EQ(ev[0].err, 0);
  std::vector<uint8_t> audio = VoiceFileAudio(dir + "/out.wav");
  ASSERT_EQ(audio.size(), 40000u);
  EXPECT_EQ(audio[0], 0x2A);
  EXPECT_EQ(audio[7999], 0x2A);
  EXPECT_EQ(audio[8000], 0xD5);  // silence after the far end stopped talking
  std::strcpy(r.m_s8FileName, "/nonexistent/dir/out.wav");
  // A path in a folder that does not exist makes Record fail up front.
  EXPECT_EQ(XMS_ctsRecord(h, &voc, &r, nullptr), ACS_ERR_FAIL);

  // Fax out counts the document's pages; fax in receives the far end's document.
  WriteBytes(dir + "/doc.tif", Tiff(3));
  // SendFax returns 1, and its SENDFAX event's value is the TIFF's page count, 3 here.
  EXPECT_EQ(XMS_ctsSendFax(h, &fax, &voc, (dir + "/doc.tif").c_str(), "Corvane", nullptr), 1);
  ev = rec.Take(1);
  ASSERT_EQ(Types(ev), (std::vector<int32_t>{ACS_EVT_SENDFAX}));
  EXPECT_EQ(ev[0].value, 3);
  EXPECT_EQ(XMS_ctsSendFax(h, &fax, &voc, (dir + "/none.tif").c_str(), "Corvane", nullptr),
            ACS_ERR_FAIL);
  ASSERT_EQ(sim.Ctl("fax 0 " + dir + "/doc.tif"), "OK\n");
  EXPECT_EQ(XMS_ctsReceiveFax(h, &fax, &voc, (dir + "/in.tif").c_str(), "Corvane", nullptr), 1);
  ev = rec.Take(1);
  ASSERT_EQ(Types(ev), (std::vector<int32_t>{ACS_EVT_RECVFAX}));
  EXPECT_EQ(ev[0].value, 3);
  EXPECT_EQ(TiffPageCount(dir + "/in.tif"), 3);
  XMS_acsCloseStream(h, nullptr);
}
