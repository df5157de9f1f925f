// The script HTTP server on the real platform, answering curl; a client that never finishes its
// request holds only the line serving it, and quitting does not wait for it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdio>
#include <string>

#include "tests/support/Process.h"
#include "tests/support/TempRunFolder.h"
#include "tests/support/FreePort.h"

using namespace zadiz_test;

namespace {

// Builds one line's script. It listens on the given port, prints ready and loops on
// HttpServerRecv, sleeping 20 ms whenever that returns a negative value. The first 12 characters
// of the head pick the answer, and the empty head given for the default page leaves the whole head
// to the server.
std::string ServerScript(int port) {
  return "hs = HttpServerOpen(" + std::to_string(port) + ")\n" + R"(head = ""
body = ""
ip = ""
first = ""
Print("ready")
while (1)
{
c = HttpServerRecv(hs, head, body, ip)
if (c < 0)
{
Sleep(0.02)
continue;
}
Substr(head, 0, 12, first)
if (first == "GET /missing")
{
HttpServerSend(c, "HTTP/1.1 404 Not Found\r\n", "")
HttpServerClose(c)
}
else if (first == "POST /echo H")
HttpServerSend(c, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n", "got:" + body + " from " + ip)
else
HttpServerSend(c, "", "hello page")
}
)";
}

// Runs curl with -i, so the output holds the response head as well as the body; --max-time bounds
// each call to 10 seconds. Returns an empty string when popen fails.
std::string Curl(const std::string &args) {
  std::string out;
  FILE *p = popen(("curl -s -i --max-time 10 " + args).c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::string Url(int port, const char *path) {
  return "http://127.0.0.1:" + std::to_string(port) + path;
}

TEST(HttpServerPlatform, AnswersCurlAndASlowClientHoldsOnlyItsLine) {
  TempRunFolder dir{TempRunFolder::kEnter};
  // Each of the two lines serves its own port.
  int p0 = FreePort(), p1 = FreePort();
  TempRunFolder::WriteFile(
      "ZaDizRun.cfg",
      "VIR_LINES_NUM = 2\nSOUND_DEVICE = null\nLOAD_DELAY = 5\nDISP_DELAY = 100\n"
      "0 = s0.zs\n1 = s1.zs\n");
  TempRunFolder::WriteFile("s0.zs", ServerScript(p0));
  TempRunFolder::WriteFile("s1.zs", ServerScript(p1));
  // Runs the program headless in the temporary folder; readiness shows in each line's stdout file.
  pid_t pid = Spawn({"--headless", "--dir", dir.Path()}, "run");
  ASSERT_TRUE(WaitUntil([] {
    return TempRunFolder::ReadFile("_stdout0.txt") == "ready" &&
           TempRunFolder::ReadFile("_stdout1.txt") == "ready";
  })) << TempRunFolder::ReadFile("run.err")
      << TempRunFolder::ReadFile("errmsg0.txt");

  std::string get = Curl(Url(p0, "/hello"));
  EXPECT_EQ(get.rfind("HTTP/1.1 200 OK\r\nServer: CorvaneMarlo/1.7\r\n", 0), 0u) << get;
  EXPECT_NE(get.find("\r\nContent-Length: 10\r\n\r\nhello page"), std::string::npos) << get;
  std::string post = Curl("--data a=1 " + Url(p0, "/echo"));
  EXPECT_EQ(post.rfind("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n", 0),
            0u)
      << post;
  EXPECT_NE(post.find("\r\n\r\ngot:a=1 from 127.0.0.1"), std::string::npos) << post;
  // The 404 head has no length, so the server completes it with Content-Length: 0 and the blank
  // line.
  EXPECT_EQ(Curl(Url(p0, "/missing")), "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");

  // A client that sends half a head and then nothing: line 0 waits for it, line 1 serves on.
  int slow = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(p0));
  ASSERT_EQ(connect(slow, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  ASSERT_EQ(send(slow, "GET /slow HTTP/1.1\r\n", 20, 0), 20);
  for (int i = 0; i < 3; ++i)
    EXPECT_NE(Curl(Url(p1, "/hello")).find("hello page"), std::string::npos);

  // Unsigned subtraction of tick counts stays correct across a wrap.
  uint32_t start = GetTickCount32();
  EXPECT_EQ(RunZadiz({"--ctl", "quit", "--dir", dir.Path()}, "ctl"), 0);
  // 36 seconds is only an upper bound; the next check requires well under 10.
  EXPECT_EQ(WaitExit(pid, std::chrono::seconds(36)), 0) << TempRunFolder::ReadFile("run.err");
  // Quitting does not wait out the 20-second request limit of line 0.
  EXPECT_LT(static_cast<int>(GetTickCount32() - start), 10000);
  close(slow);
}

}  // namespace
