// The socket and HTTP builtins in scripts run by the real compiler and run loop, against peers
// written in Python on loopback.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>
#include <string>

#include "engine/EngineHooks.h"
#include "builtins/StringFamily.h"
#include "net/NetFamily.h"
#include "tests/engine/EngineTestUtil.h"
#include "tests/net/PyPeer.h"
#include "tests/support/Process.h"
#include "tests/support/FreePort.h"

using zadiz_test::FreePort;

namespace {

// Registers the net and string families once per process, through the static's one-time
// initialisation. The string family adds 0 when it registers anything and -100 when it registers
// nothing, so that failure shows as a wrong total.
int Registered() {
  static const int registered =
      zadiz::net::RegisterNetBuiltins() + (zadiz::builtins::RegisterStringFamily() > 0 ? 0 : -100);
  return registered;
}

// Runs `text` once with the families it uses registered.
std::unique_ptr<TestProgram> RunNet(const TempDir &dir, const std::string &text) {
  // EXPECT rather than ASSERT, so the script still runs and its own failures still show.
  EXPECT_EQ(Registered(), 20);
  return RunOnce(dir, text);
}

void Expect(TestProgram &t, std::initializer_list<std::pair<const char *, std::string>> wants) {
  // Compares each variable's text and names the variable in any failure.
  for (const auto &[name, text] : wants) EXPECT_EQ(t.Text(name), text) << name;
}

// Binds to port 0 and prints the port the system chose, which the test reads through Ready(). Each
// connection is echoed until its peer closes or sends exactly "bye", after which the echo side
// closes it.
const char *kTcpEcho = R"(
import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(5)
print(s.getsockname()[1])
while True:
    c, _ = s.accept()
    while True:
        d = c.recv(4096)
        if not d or d == b"bye": break
        c.sendall(d)
    c.close()
)";

// Datagrams under 100 bytes come back unchanged; longer ones are answered with 20,000 'x' bytes.
const char *kUdpEcho = R"(
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])
while True:
    d, a = s.recvfrom(65535)
    s.sendto(d if len(d) < 100 else b"x" * 20000, a)
)";

TEST(NetScript, TcpEchoWithAPythonPeer) {
  // Ready() is the printed port; an empty value means the peer never started.
  PyPeer peer(kTcpEcho);
  ASSERT_FALSE(peer.Ready().empty());
  TempDir dir;
  std::string port = peer.Ready();
  // TcpRead before anything was sent gives -1. The while loop repeats TcpTest until data is
  // waiting, so the reads that follow find the echo.
  auto t = RunNet(dir,
                  "hd = 0\nn = 0\nr = 0\nbuf = \"\"\nsmall = \"....\"\n"
                  "o = TcpOpen(\"127.0.0.1\", " +
                      port +
                      ", 3, hd)\n"
                      "early = TcpRead(hd, buf, n)\n"
                      "w = TcpWrite(hd, \"hello world\", 0, n)\n"
                      "while (r < 1)\nTcpTest(hd, r)\n"
                      "got = TcpRead(hd, small, n)\n"
                      "rest = TcpRead(hd, buf, n)\n"
                      "long = TcpWrite(hd, \"abc\", 5, n)\n"
                      "TcpWrite(hd, \"bye\", 0, n)\n"
                      "r = 0\nwhile (r < 1)\nTcpTest(hd, r)\n"
                      "closed = TcpRead(hd, buf, n)\n"
                      "c = TcpClose(hd)\n"
                      "dead = 0\nTcpTest(hd, dead)\n");
  // The read into the four-character string takes only 4 bytes, "hell", and the read into the
  // empty buffer takes the other 7. Writing 5 bytes of a 3-byte string gives -100. After "bye" the
  // peer closes, so the read returns 0; TcpClose sets the handle to -1, for which TcpTest gives
  // -1.
  Expect(*t, {{"early", "-1"},
              {"w", "11"},
              {"got", "4"},
              {"small", "hell"},
              {"rest", "7"},
              {"buf", "o world"},
              {"long", "-100"},
              {"closed", "0"},
              {"c", "0"},
              {"hd", "-1"},
              {"dead", "-1"}});
  EXPECT_GT(t->Var("o")->ToInt(), 2);
}

TEST(NetScript, TcpOpenFailuresAndNetstrings) {
  TempDir dir;
  // A free port with nothing listening, so the connect is refused.
  std::string port = std::to_string(FreePort());
  // IntToNetstr writes big-endian: 258 becomes the bytes 1 and 2, which Asc reads back.
  auto t = RunNet(dir,
                  "hd = 0\nhd2 = 0\ns = \"\"\nv = 0\nw = 0\n"
                  "refused = TcpOpen(\"127.0.0.1\", " +
                      port +
                      ", 2, hd)\n"
                      "noname = TcpOpen(\"\", 80, 2, hd2)\n"
                      "IntToNetstr(258, 2, s)\n"
                      "a = Asc(s, 0, v)\nb = Asc(s, 1, w)\n"
                      "x = 0\nNetstrToInt(s, 0, 2, x)\n"
                      "m = 0\nIntToNetstr(-1, 2, s)\nNetstrToInt(s, 0, 2, m)\n"
                      "IntToNetstr(305419896, 4, s)\nq = 0\nNetstrToInt(s, 0, 4, q)\n"
                      "badw = IntToNetstr(1, 3, s)\n"
                      "e1 = NetstrToInt(5, 0, 2, q)\ne2 = NetstrToInt(s, 0, 3, q)\n"
                      "e3 = NetstrToInt(s, 2, 4, q)\ne4 = NetstrToInt(s, -1, 2, q)\n"
                      "z = 0\nok = NetstrToInt(s, 3, 2, z)\n");
  // A refused connect gives -5 and an empty host -2, and each leaves -2 in its handle. -1
  // round-trips through two bytes as -1, so reading is signed. Width 3 is refused for writing with
  // -1. For reading, a number instead of a string gives -1, width 3 gives -2, and offset 2 with
  // width 4 or a negative offset gives -3.
  Expect(*t, {{"refused", "-5"},
              {"hd", "-2"},
              {"noname", "-2"},
              {"hd2", "-2"},
              {"v", "1"},
              {"w", "2"},
              {"x", "258"},
              {"m", "-1"},
              {"q", "305419896"},
              {"badw", "-1"},
              {"e1", "-1"},
              {"e2", "-2"},
              {"e3", "-3"},
              {"e4", "-3"},
              {"ok", "0"},
              {"z", "30720"}});
}

TEST(NetScript, TcpServerAcceptsAPythonClient) {
  TempDir dir;
  std::string port = std::to_string(FreePort());
  // The client retries until the script listens, sends a line and prints the answer.
  PyPeer client(R"(
import socket, sys, time
print("up")
while True:
    try:
        c = socket.create_connection(("127.0.0.1", int(sys.argv[1]))); break
    except OSError: time.sleep(0.02)
c.sendall(b"ping"); print(c.recv(100).decode()); c.close()
)",
                port);
  // "up" is printed before the client starts retrying, so this only confirms that the peer process
  // runs.
  ASSERT_EQ(client.Ready(), "up");
  // TcpAccept is repeated until it yields a handle. TcpCloseAll also closes the listener, so the
  // later accept gives -1 and sets its handle to -1.
  auto t = RunNet(dir,
                  "ls = 0\nhd = -1\nip = \"\"\nbuf = \"\"\nn = 0\n"
                  "none = 0\n"
                  "s = TcpServer(" +
                      port +
                      ", 0, ls)\n"
                      "while (hd < 0)\nTcpAccept(ls, hd, ip)\n"
                      "TcpRead(hd, buf, n)\n"
                      "TcpWrite(hd, \"pong:\" + buf, 0, n)\n"
                      "TcpCloseAll()\n"
                      "after = TcpAccept(ls, none, ip)\n");
  // The client prints what it received, so this line is the script's answer.
  EXPECT_EQ(client.NextLine(), "pong:ping");
  Expect(*t, {{"ip", "127.0.0.1"}, {"buf", "ping"}, {"after", "-1"}, {"none", "-1"}});
}

// A body announced larger than HTTP_MAX_BODY is never read: the script server answers 413 and
// HttpServerRecv gives -3 with the head; Http( gives -3 for such a response. The peer announces
// 2 GiB and sends a few bytes, so reading the body would wait out the receive limits instead.
TEST(NetScript, HttpBodiesOverTheLimitAreRefusedUnread) {
  TempDir dir;
  std::string port = std::to_string(FreePort());
  // The peer plays both sides. A thread answers every request with a 2 GiB Content-Length and five
  // body bytes. The main thread posts to the script's server, announcing 2 GiB while sending 1000
  // bytes, then prints the status line of the answer.
  PyPeer peer(R"(
import socket, sys, threading, time
srv = socket.socket(); srv.bind(("127.0.0.1", 0)); srv.listen(5)
served = threading.Event()
def serve():
    while True:
        c, _ = srv.accept(); c.recv(4096)
        c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2147483647\r\n\r\nstart")
        served.set()
threading.Thread(target=serve, daemon=True).start()
print(srv.getsockname()[1])
while True:
    try:
        c = socket.create_connection(("127.0.0.1", int(sys.argv[1]))); break
    except OSError: time.sleep(0.02)
c.sendall(b"POST /up HTTP/1.1\r\nContent-Length: 2147483647\r\n\r\n" + b"x" * 1000)
print(c.recv(200).decode().split("\r\n")[0])
served.wait(30)  # the server side lives until the script has asked it
)",
              port);
  ASSERT_FALSE(peer.Ready().empty());
  // HttpServerRecv returns -1 while nothing has arrived, and the loop ends on the -3 for the
  // oversized request. Http( is given host:port without a scheme.
  auto t = RunNet(dir, "hs = HttpServerOpen(" + port +
                           ")\nc = -1\nhead = \"\"\nbody = \"\"\nip = \"\"\n"
                           "while (c == -1)\nc = HttpServerRecv(hs, head, body, ip)\n"
                           "resp = \"\"\nrhead = \"\"\n"
                           "got = Http(\"get\", \"127.0.0.1:" +
                           peer.Ready() + "/big\", \"\", \"\", resp, rhead)\n");
  EXPECT_EQ(peer.NextLine(), "HTTP/1.1 413 Payload Too Large");
  // Both heads are kept without their closing blank line, and neither body is read.
  Expect(*t, {{"c", "-3"},
              {"head", "POST /up HTTP/1.1\r\nContent-Length: 2147483647"},
              {"body", ""},
              {"got", "-3"},
              {"resp", ""},
              {"rhead", "HTTP/1.1 200 OK\r\nContent-Length: 2147483647"}});
}

TEST(NetScript, UdpEchoWithAPythonPeer) {
  PyPeer peer(kUdpEcho);
  ASSERT_FALSE(peer.Ready().empty());
  TempDir dir;
  std::string port = peer.Ready();
  // UdpOpen(0) takes any local port; UdpTest reports 0 while nothing is waiting.
  auto t = RunNet(dir,
                  "ip = \"\"\np = 0\nd = \"\"\nn = 0\n"
                  "hd = UdpOpen(0)\n"
                  "idle = UdpTest(hd)\n"
                  "sent = UdpSend(hd, \"127.0.0.1\", " +
                      port +
                      ", \"ping\")\n"
                      "got = UdpRecv(hd, ip, p, d)\n"
                      "first = d\n"
                      "empty = UdpSend(hd, \"127.0.0.1\", " +
                      port +
                      ", \"\")\n"
                      "nohost = UdpSend(hd, 5, " +
                      port +
                      ", \"x\")\n"
                      "many = \"\"\nRepeatstr(many, \"y\", 200)\n"
                      "UdpSend(hd, \"127.0.0.1\", " +
                      port +
                      ", many)\n"
                      "big = UdpRecv(hd, ip, p, d)\n"
                      "c = UdpClose(hd)\n");
  // UdpRecv gives the sender's address and port, here the peer's own. An empty payload is refused
  // with -100 and a non-string host with -200. The peer's 20,000-byte answer arrives as 10,240
  // bytes.
  Expect(*t, {{"idle", "0"},
              {"sent", "4"},
              {"got", "4"},
              {"ip", "127.0.0.1"},
              {"p", port},
              {"empty", "-100"},
              {"nohost", "-200"},
              {"big", "10240"},
              {"c", "0"}});
  // first kept the ping before d was reused for the big datagram.
  EXPECT_EQ(t->Text("first"), "ping");
  EXPECT_EQ(t->Text("d"), std::string(10240, 'x'));
}

}  // namespace

namespace {

// Python's http.server (files from the current folder) with a chunked responder, an interim
// 100 Continue answer and a POST echo; then two TLS copies with the certificates given.
const char *kHttpPeer = R"(
import http.server, ssl, sys, threading, time
class H(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *a): pass
    def do_GET(self):
        if self.path == "/chunked":
            self.wfile.write(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n")
            for c in [b"4\r\nWi", b"ki\r\n6\r\npedia \r\n", b"0\r\n\r\n"]:
                self.wfile.write(c); self.wfile.flush(); time.sleep(0.05)
            self.close_connection = True
        elif self.path == "/continue":
            self.wfile.write(b"HTTP/1.1 100 Continue\r\n\r\n"); self.wfile.flush(); time.sleep(0.1)
            self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\nreal")
            self.close_connection = True
        else:
            super().do_GET()
    def do_POST(self):
        data = self.rfile.read(int(self.headers["Content-Length"]))
        out = ("%s %s %s|" % (self.command, self.headers["Host"], self.headers["Content-type"])).encode() + data
        self.send_response(201); self.send_header("Content-Length", str(len(out))); self.end_headers()
        self.wfile.write(out)
def serve(certs):
    s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
    if certs:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER); ctx.load_cert_chain(*certs)
        s.socket = ctx.wrap_socket(s.socket, server_side=True)
    threading.Thread(target=s.serve_forever, daemon=True).start()
    return s.server_address[1]
a = sys.argv[1].split(",")
print(serve(None), serve(a[0:2]), serve(a[2:4]))
threading.Event().wait()
)";

bool MakeCert(const std::string &name) {
  std::string cmd =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost "
      "-addext subjectAltName=IP:127.0.0.1 -keyout " +
      name + ".key -out " + name + ".pem >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

TEST(NetScript, HttpAgainstPythonHttpServer) {
  TempDir dir;
  // Two separate self-signed pairs; only trusted.pem is made a trust anchor below.
  ASSERT_TRUE(MakeCert("trusted") && MakeCert("other"));
  dir.Write("file.txt", "file body");
  // Only the first certificate is trusted: the second server must fail verification.
  setenv("SSL_CERT_FILE", (dir.Path() + "/trusted.pem").c_str(), 1);
  // The four file names reach the peer as one comma-separated argument: the first pair for one TLS
  // server, the second pair for the other. Ready() then holds three ports: plain, trusted TLS and
  // untrusted TLS.
  PyPeer peer(kHttpPeer, "trusted.pem,trusted.key,other.pem,other.key");
  std::string plain, good, bad;
  {
    std::istringstream in(peer.Ready());
    in >> plain >> good >> bad;
  }
  // bad is the last of the three, so a value here means all three ports came.
  ASSERT_FALSE(bad.empty()) << peer.Ready();
  // base begins with a quote because it is pasted into the script as the start of a string
  // literal.
  std::string base = "\"127.0.0.1:" + plain;
  auto t = RunNet(dir,
                  "resp = \"\"\nhead = \"\"\nh2 = \"\"\nr2 = \"\"\nr3 = \"\"\nh3 = \"\"\n"
                  "r4 = \"\"\nh4 = \"\"\nr5 = \"\"\nh5 = \"\"\nr6 = \"\"\nh6 = \"\"\n"
                  "file = Http(\"get\", " +
                      base +
                      "/file.txt\", \"\", \"\", resp, head)\n"
                      "chunked = Http(\"GET\", " +
                      base +
                      "/chunked\", \"\", \"\", r2, h2)\n"
                      "post = Http(\"post\", \"http://127.0.0.1:" +
                      plain +
                      "/echo\", \"a=1&b=2\", "
                      "\"text/plain\", r3, h3)\n"
                      "cont = Http(\"get\", " +
                      base +
                      "/continue\", \"\", \"\", r4, h4)\n"
                      "tls = Http(\"get\", \"https://127.0.0.1:" +
                      good +
                      "/file.txt\", \"\", \"\", r5, h5)\n"
                      "untrusted = Http(\"get\", \"https://127.0.0.1:" +
                      bad +
                      "/file.txt\", \"\", \"\", r6, h6)\n"
                      "missing = Http(\"get\", " +
                      base + "/nope.txt\", \"\", \"\", r6, h6)\n");
  // Http( gives the body length: 9 for "file body", 10 for the chunked body and 4 for "real" after
  // the 100 Continue. The echo holds the method, the Host header with its port and the content
  // type. A certificate that fails verification gives -1.
  Expect(*t, {{"file", "9"},
              {"resp", "file body"},
              {"chunked", "10"},
              {"r2", "Wikipedia "},
              {"post", std::to_string(
                           std::string("POST 127.0.0.1:" + plain + " text/plain|a=1&b=2").size())},
              {"r3", "POST 127.0.0.1:" + plain + " text/plain|a=1&b=2"},
              {"cont", "4"},
              {"r4", "real"},
              {"tls", "9"},
              {"r5", "file body"},
              {"untrusted", "-1"}});
  EXPECT_EQ(t->Text("head").rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << t->Text("head");
  // The stored head has no closing blank line.
  EXPECT_EQ(t->Text("head").find("\r\n\r\n"), std::string::npos);
  // A 404 still comes back with its head in h6.
  EXPECT_EQ(t->Text("h6").rfind("HTTP/1.1 404", 0), 0u) << t->Text("h6");
  EXPECT_EQ(t->Text("h3").rfind("HTTP/1.1 201", 0), 0u);
}

}  // namespace

namespace {

// Connections to the port still waiting for their handshake (SYN sent, no answer yet).
int PendingConnects(int port) {
  // Each row of /proc/net/tcp after the header holds slot, local address, remote address and
  // state. Addresses end in a colon and four uppercase hex port digits, and state 02 is SYN_SENT,
  // so rows whose remote port is this one are local connects still in their handshake.
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  int n = 0;
  char hex[8];
  // ":%04X" makes five characters plus the NUL, which fits in eight.
  std::snprintf(hex, sizeof hex, ":%04X", port);
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string slot, local, remote, state;
    f >> slot >> local >> remote >> state;
    if (remote.size() > 5 && remote.substr(remote.size() - 5) == hex && state == "02") ++n;
  }
  return n;
}

// A connect that cannot complete (the listener's queue is full) ends as soon as the line halts,
// long before its 30-second limit.
TEST(NetScript, HaltEndsAPendingConnect) {
  ASSERT_EQ(Registered(), 20);
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  // A backlog of 0 asks for the smallest accept queue.
  ASSERT_EQ(listen(listener, 0), 0);
  socklen_t len = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len);
  int port = ntohs(a.sin_port);
  // Fill the accept queue: later handshakes go unanswered.
  std::vector<int> fillers;
  // Nonblocking, so each connect returns at once even when its handshake stalls; nothing ever
  // accepts them.
  for (int i = 0; i < 4; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    fillers.push_back(fd);
  }
  // A connect stuck in its handshake shows the queue is full.
  ASSERT_TRUE(zadiz_test::WaitUntil([&] { return PendingConnects(port) > 0; }));
  // The count before the script runs, so any rise can only come from its TcpOpen.
  int before = PendingConnects(port);

  TempDir dir;
  TestProgram t(
      dir, "hd = 0\nr = TcpOpen(\"127.0.0.1\", " + std::to_string(port) + ", 30, hd)\nExit(0)\n");
  ASSERT_EQ(t.prog->InitRet(), 0) << t.echo;
  // RunUntilExit blocks, so it runs on its own thread while this one halts it.
  std::thread run([&] { RunUntilExit(*t.prog); });
  // Waits until the script's own connect is pending, so the halt lands during it.
  bool waiting = zadiz_test::WaitUntil([&] { return PendingConnects(port) > before; });
  uint32_t start = GetTickCount32();
  t.prog->SetHalt(true);
  run.join();
  EXPECT_TRUE(waiting);
  EXPECT_LT(static_cast<int>(GetTickCount32() - start), 2000);
  // The halted open leaves -2 in the handle, the same value a failed connect leaves.
  EXPECT_EQ(t.Text("hd"), "-2");
  // The fillers stay open until now, so the queue stays full throughout.
  for (int fd : fillers) close(fd);
  close(listener);
}

}  // namespace
