// The simulator's connection layer against a hostile or careless peer: connections that never log
// in, password guessing, a client that never reads, and running out of descriptors.
#include "tests/support/Process.h"
#include "tests/support/ProcStat.h"
#include "xms/acs/AcsWire.h"

#include <gtest/gtest.h>
#include <thread>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

using namespace zadiz::acs;
using zadiz_test::BoardSimProcess;
using zadiz_test::CpuTicks;

namespace {

using Clock = std::chrono::steady_clock;

int Connect(int port, int recvTimeoutSec = 5) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(uint16_t(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  timeval tv{recvTimeoutSec, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

std::vector<uint8_t> LoginFrame(const char *user, const char *pwd) {
  Writer w;
  w.U32(kMagic);
  w.U16(kVersion);
  w.Text(user);
  w.Text(pwd);
  w.U8(0);
  w.I32(32);
  w.I32(32);
  w.I32(0);
  return MakeFrame(MSG_OPEN_STREAM, 1, w.Buffer());
}

// Reads until the server closes or the receive timeout; true when it closed.
bool ReadsToClose(int fd) {
  char buf[4096];
  for (;;) {
    ssize_t k = recv(fd, buf, sizeof buf, 0);
    if (k == 0) return true;
    if (k < 0) return errno == ECONNRESET;
  }
}

// Sends a login and returns the first frame's type (0 when none came) and the time it took.
uint16_t LoginReply(int port, const char *pwd, long &ms) {
  int fd = Connect(port);
  std::vector<uint8_t> f = LoginFrame("zadiz", pwd);
  auto start = Clock::now();
  send(fd, f.data(), f.size(), MSG_NOSIGNAL);
  std::vector<uint8_t> in;
  uint8_t buf[1024];
  Frame frame;
  uint16_t type = 0;
  while (type == 0) {
    ssize_t k = recv(fd, buf, sizeof buf, 0);
    if (k <= 0) break;
    in.insert(in.end(), buf, buf + k);
    if (TakeFrame(in, frame) == 1) type = frame.type;
  }
  ms = long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  close(fd);
  return type;
}

long RssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

}  // namespace

TEST(BoardSimConnections, SilentConnectionsAreTimedOutAndCapped) {
  BoardSimProcess sim("LOGIN_TIMEOUT_MS = 400\nMAX_PENDING_LOGINS = 3\n");
  ASSERT_GT(sim.Port(), 0);
  std::vector<int> silent;
  for (int i = 0; i < 5; ++i) silent.push_back(Connect(sim.Port()));
  // Every silent connection is closed: the two oldest to make room, the rest at the timeout.
  for (int fd : silent) {
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(ReadsToClose(fd));
    close(fd);
  }
  long ms = 0;
  EXPECT_EQ(LoginReply(sim.Port(), "zadiz", ms), MSG_REPLY);
}

TEST(BoardSimConnections, RepeatedWrongPasswordsAreSlowedAndCountedNeverLogged) {
  BoardSimProcess sim("LOGIN_DELAY_MS = 100\n", "1", true);
  ASSERT_GT(sim.Port(), 0);
  long first = 0, second = 0, third = 0;
  EXPECT_EQ(LoginReply(sim.Port(), "guess-one", first), MSG_ERROR);
  EXPECT_EQ(LoginReply(sim.Port(), "guess-two", second), MSG_ERROR);
  EXPECT_EQ(LoginReply(sim.Port(), "guess-three", third), MSG_ERROR);
  EXPECT_GE(first, 90);
  EXPECT_GE(third, 390);  // 100, 200, 400 ms: doubled per failure from the address
  long ms = 0;
  EXPECT_EQ(LoginReply(sim.Port(), "zadiz", ms), MSG_REPLY);  // the right password still works
  EXPECT_LT(ms, 2000);
  EXPECT_EQ(LoginReply(sim.Port(), "guess-four", ms), MSG_ERROR);
  EXPECT_LT(ms, 390);  // a successful login starts the count afresh
  std::string log = sim.StderrText();
  EXPECT_NE(log.find("(3 failures from this address"), std::string::npos) << log;
  EXPECT_EQ(log.find("guess-"), std::string::npos) << log;
}

TEST(BoardSimConnections, ClientThatNeverReadsIsDroppedBeforeMemoryGrows) {
  BoardSimProcess sim("DSP = 1 : INTCH/CAS*60, VOC*60\n");
  ASSERT_GT(sim.Port(), 0);
  long rssBefore = RssKb(sim.Pid());
  int fd = Connect(sim.Port(), 1);
  int small = 4096;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  std::vector<uint8_t> login = LoginFrame("zadiz", "zadiz");
  send(fd, login.data(), login.size(), MSG_NOSIGNAL);
  // Each device-list request answers with every device: many requests, never a read.
  std::vector<uint8_t> burst;
  for (uint32_t i = 0; i < 2000; ++i) {
    std::vector<uint8_t> f = MakeFrame(MSG_GET_DEVICE_LIST, i + 2, {});
    burst.insert(burst.end(), f.begin(), f.end());
  }
  bool dropped = false;
  for (int round = 0; round < 200 && !dropped; ++round)
    dropped = send(fd, burst.data(), burst.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
              errno != EAGAIN && errno != EWOULDBLOCK;
  // Once the send buffer is full the flood cannot go on; the simulator must have given up on
  // the client with its queue near the cap, not hundreds of megabytes later.
  EXPECT_LT(RssKb(sim.Pid()) - rssBefore, 64 * 1024);
  close(fd);
  // The simulator serves the next client once it has thrown the flood away; on a loaded machine
  // that can take longer than one login's receive timeout, so logins are tried until one answers.
  long ms = 0;
  EXPECT_TRUE(zadiz_test::WaitUntil(
      [&] { return LoginReply(sim.Port(), "zadiz", ms) == MSG_REPLY; }, std::chrono::seconds(30)));
}

TEST(BoardSimConnections, NoSpinAtTheDescriptorLimit) {
  BoardSimProcess sim;
  ASSERT_GT(sim.Port(), 0);
  rlimit low{24, 24};
  ASSERT_EQ(prlimit(sim.Pid(), RLIMIT_NOFILE, &low, nullptr), 0);
  std::vector<int> held;
  for (int i = 0; i < 40; ++i) held.push_back(Connect(sim.Port(), 1));
  long before = CpuTicks(sim.Pid());
  auto start = Clock::now();
  // For a second, one attempt per poll of the shared waiter: a steady stream, not a flood, so the
  // simulator's own time is what is measured. Each is refused or times out: the limit is reached.
  zadiz_test::WaitUntil([&] {
    long ms = 0;
    LoginReply(sim.Port(), "zadiz", ms);
    return Clock::now() - start >= std::chrono::milliseconds(1000);
  });
  long used = CpuTicks(sim.Pid()) - before;  // clock ticks (100 per second)
  EXPECT_LT(used, 50) << "the simulator spins at its descriptor limit";
  for (int fd : held)
    if (fd >= 0) close(fd);
  long ms = 0;
  uint16_t type = 0;
  for (int i = 0; i < 50 && type != MSG_REPLY; ++i) type = LoginReply(sim.Port(), "zadiz", ms);
  EXPECT_EQ(type, MSG_REPLY);
}
