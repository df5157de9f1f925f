#include "boardsim/SimConfig.h"
#include "tests/xms/BoardSimProcess.h"
#include "xms/acs/AcsApi.h"
#include "xms/acs/AcsWire.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

using namespace acswire;

TEST(SimConfig, ParsesDspLinesAndRejectsBadOnes) {
  SimConfig c;
  std::string err;
  ASSERT_TRUE(ParseSimConfig("// test\nUSER = a\nPASSWORD = b c\n"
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
  for (const char *bad : {"DSP = x : VOC*1", "DSP = 1 : NOPE*1", "DSP = 1 : VOC*-1", "DSP = 1 : BRD*1",
                          "DSP = 1\nDSP = 1", "COLOUR = red", "no equals"}) {
    SimConfig d;
    EXPECT_FALSE(ParseSimConfig(bad, d, err)) << bad;
    EXPECT_NE(err.find("line"), std::string::npos) << bad;
  }
}

namespace {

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
  send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::vector<uint8_t> in;
  std::vector<Frame> frames;
  uint8_t buf[4096];
  closed = false;
  for (;;) {
    ssize_t k = recv(fd, buf, sizeof buf, 0);
    if (k == 0) {
      closed = true;
      break;
    }
    if (k < 0) break;
    in.insert(in.end(), buf, buf + k);
  }
  Frame f;
  while (TakeFrame(in, f) == 1) frames.push_back(f);
  return frames;
}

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

AcsServerId Server(int port, const char *pwd = "zadiz") {
  AcsServerId s;
  std::strcpy(s.m_s8ServerIp, "127.0.0.1");
  s.m_u32ServerPort = uint32_t(port);
  std::strcpy(s.m_s8UserName, "zadiz");
  std::strcpy(s.m_s8UserPwd, pwd);
  return s;
}

} // namespace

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
  truncatedLogin[0] -= 2; // length field shorter than the fields
  truncatedLogin.resize(truncatedLogin.size() - 2);
  std::vector<uint8_t> trailing = Login("zadiz", "zadiz");
  std::vector<uint8_t> openBad = MakeFrame(MSG_OPEN_DEVICE, 2, {1, 2, 3});
  trailing.insert(trailing.end(), openBad.begin(), openBad.end());
  std::vector<uint8_t> unknown = Login("zadiz", "zadiz");
  std::vector<uint8_t> u = MakeFrame(0x7777, 3, {});
  unknown.insert(unknown.end(), u.begin(), u.end());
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
    EXPECT_EQ(frames.back().type, MSG_ERROR) << k.what;
    Reader r(frames.back().payload.data(), frames.back().payload.size());
    EXPECT_EQ(r.I32(), k.code) << k.what;
    // The good client is still served.
    int before = col.count;
    ASSERT_EQ(XMS_acsGetDeviceList(h, nullptr), 0) << k.what;
    for (int i = 0; i < 200 && col.count < before + 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GT(col.count.load(), before) << k.what;
  }
  XMS_acsCloseStream(h, nullptr);
}

TEST(BoardSim, RequestsAreAnsweredAndDiscoveryIsOrdered) {
  BoardSimProcess sim("DSP = 1 : INTCH/CAS*2, VOC*1\n");
  ASSERT_GT(sim.Port(), 0);
  AcsServerId bad = Server(sim.Port(), "wrong");
  AcsStreamHandle h = nullptr;
  EXPECT_EQ(XMS_acsOpenStream(&h, &bad, 0, 32, 32, 0, nullptr), ACS_ERR_LOGIN);
  EXPECT_EQ(h, nullptr);
  AcsServerId s = Server(sim.Port());
  ASSERT_EQ(XMS_acsOpenStream(&h, &s, 0, 32, 32, 0, nullptr), 0);
  Collector col;
  XMS_acsSetESR(h, &Collector::Esr, &col, 1);
  ASSERT_EQ(XMS_acsGetDeviceList(h, nullptr), 0);
  for (int i = 0; i < 200 && col.count < 6; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  {
    std::lock_guard<std::mutex> g(col.lock);
    std::vector<int32_t> want = {ACS_EVT_QUERY_ONE_DSP_START, ACS_EVT_QUERY_DEVICE, ACS_EVT_QUERY_DEVICE,
                                 ACS_EVT_QUERY_DEVICE, ACS_EVT_QUERY_ONE_DSP_END, ACS_EVT_QUERY_DEVICE_END};
    EXPECT_EQ(col.types, want);
  }
  AcsDeviceId ch;
  ch.m_s16DeviceMain = ACS_KIND_INTERFACE_CH;
  ch.m_s16DeviceSub = ACS_CH_CAS;
  ch.m_s8ModuleID = 1;
  AcsDeviceId missing = ch;
  missing.m_s16ChannelID = 99;
  EXPECT_EQ(XMS_ctsOpenDevice(h, &missing, nullptr), ACS_ERR_NO_DEVICE);
  EXPECT_EQ(XMS_ctsCloseDevice(h, &ch, nullptr), ACS_ERR_STATE);
  EXPECT_EQ(XMS_ctsOpenDevice(h, &ch, nullptr), 0);
  // Requests of call control and media are encoded, checked and answered "not supported".
  AcsPlayProperty play;
  std::strcpy(play.m_s8PlayContent, "hello.wav");
  AcsVoipCallData voip;
  EXPECT_EQ(XMS_ctsPlay(h, &ch, &play, nullptr), ACS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(XMS_ctsMakeCallOut(h, &ch, "1", "2", &voip), ACS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(XMS_ctsSendIOData(h, &ch, ACS_IO_DTMF, 3, "123"), ACS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(XMS_ctsLinkDevice(h, &ch, &ch, nullptr), ACS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(XMS_ctsPlay(h, &missing, &play, nullptr), ACS_ERR_NO_DEVICE);
  EXPECT_EQ(XMS_ctsSetParam(h, &ch, 0, 5000, "x"), ACS_ERR_ARGUMENT);
  // A second client cannot take a device the first holds; it is released when the first goes.
  AcsStreamHandle h2 = nullptr;
  ASSERT_EQ(XMS_acsOpenStream(&h2, &s, 0, 32, 32, 0, nullptr), 0);
  EXPECT_EQ(XMS_ctsOpenDevice(h2, &ch, nullptr), ACS_ERR_STATE);
  EXPECT_EQ(XMS_acsCloseStream(h, nullptr), 0);
  EXPECT_EQ(XMS_ctsOpenDevice(h2, &ch, nullptr), 0);
  EXPECT_EQ(XMS_acsCloseStream(h2, nullptr), 0);
}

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
  for (const Case &k : cases) EXPECT_EQ(sim.Ctl(k.cmd).rfind(k.reply, 0), 0u) << k.cmd << " -> " << sim.Ctl(k.cmd);
  std::string status = sim.Ctl("status");
  EXPECT_NE(status.find("VOC.VOC.1.0.31 open=0 state=S_FREE fail-open"), std::string::npos);
  EXPECT_NE(status.find("\nOK\n"), std::string::npos);
}
