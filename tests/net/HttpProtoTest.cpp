// The HTTP exchange over made-up peers: URL parsing, heads, and receiving heads and bodies.
#include <gtest/gtest.h>

#include <deque>

#include "log/Log.h"
#include "log/WriteLog.h"
#include "net/HttpProto.h"
#include "tests/support/TempRunFolder.h"

using namespace zadiz::net;

namespace {

// A peer that hands out fixed pieces, then closes.
class PieceStream : public TagHttpStream {
public:
  // Hands out the given pieces in order. A single Recv never spans two pieces, so each test
  // controls exactly how the bytes are split across reads.
  explicit PieceStream(std::deque<std::string> pieces) : pieces_(std::move(pieces)) {}
  // Copies at most len bytes from the front piece and drops the piece once it is empty. The third
  // argument is ignored, and kClosed comes once every piece is used up.
  long Recv(char *buf, size_t len, int) override {
    if (pieces_.empty()) return kClosed;
    std::string &p = pieces_.front();
    size_t n = std::min(len, p.size());
    p.copy(buf, n);
    p.erase(0, n);
    if (p.empty()) pieces_.pop_front();
    return static_cast<long>(n);
  }
  // Reports every byte as sent without storing anything.
  long Send(const char *, size_t len) override { return static_cast<long>(len); }

private:
  std::deque<std::string> pieces_;
};

// https selects TLS with port 443 unless a port is given, and http selects port 80; a port written
// right after the host overrides either default.
TEST(HttpProto, UrlParsing) {
  struct Case {
    const char *url, *host;
    int port;
    const char *path;
    bool tls;
  } cases[] = {
      {"host:8080/a/b", "host", 8080, "/a/b", false},
      {"http://example.org/x?y=1", "example.org", 80, "/x?y=1", false},
      {"https://example.org/", "example.org", 443, "/", true},
      {"https://10.0.0.1:8443/p", "10.0.0.1", 8443, "/p", true},
      {"http://justhost", "justhost", 80, "http://justhost", false},
      // The first ':' lies in the path: the port comes from there.
      {"host/a:81", "host", 81, "/a:81", false},
  };
  for (const Case &c : cases) {
    TagHttpUrl u = ParseHttpUrl(c.url);
    EXPECT_EQ(u.host, c.host) << c.url;
    EXPECT_EQ(u.port, c.port) << c.url;
    EXPECT_EQ(u.path, c.path) << c.url;
    EXPECT_EQ(u.tls, c.tls) << c.url;
  }
}

TEST(HttpProto, RequestAndResponseHeads) {
  // Methods are upper-cased and cut to 20 characters, so 80 'p' become 20 'P'.
  EXPECT_EQ(HttpMethod("get"), "GET");
  EXPECT_EQ(HttpMethod(std::string(80, 'p')), std::string(20, 'P'));
  // With an empty content type and zero length, no Content-type or Content-Length lines are added.
  EXPECT_EQ(BuildRequestHead("GET", "/a/b", "host", 8080, "", 0),
            "GET /a/b HTTP/1.1\r\nHost: host:8080\r\nConnection: close\r\nUser-Agent: "
            "CorvaneHttp/1.0\r\nAccept: */*\r\n\r\n");
  EXPECT_EQ(BuildRequestHead("POST", "/", "h", 80, "text/plain", 3),
            "POST / HTTP/1.1\r\nHost: h:80\r\nConnection: close\r\nUser-Agent: "
            "CorvaneHttp/1.0\r\nAccept: */*\r\nContent-type: text/plain\r\nContent-Length: "
            "3\r\n\r\n");
  // DefaultResponseHead puts the given body length into Content-Length after its fixed lines.
  EXPECT_EQ(DefaultResponseHead(5, 0),
            "HTTP/1.1 200 OK\r\nServer: CorvaneMarlo/1.7\r\nAccept-Ranges: bytes\r\nConnection: "
            "close\r\nContent-Type: */*\r\nLast-Modified: Thu, 01 Jan 1970 00:00:00 "
            "GMT\r\nContent-Length: 5\r\n\r\n");
  // A head without Content-Length gets one for the body length, plus the closing blank line.
  EXPECT_EQ(CompleteResponseHead("HTTP/1.1 404 Not Found\r\n", 0),
            "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  // An existing Content-Length is kept even when it differs from the body length (9 against 3);
  // only the line end and the blank line are added.
  EXPECT_EQ(CompleteResponseHead("HTTP/1.1 200 OK\r\nContent-Length: 9", 3),
            "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n");
  // A head that already ends in a blank line is returned unchanged.
  EXPECT_EQ(CompleteResponseHead("X\r\n\r\n", 3), "X\r\n\r\n");
}

TEST(HttpProto, ReceivesHeadsAndBodies) {
  // The chunked case splits its size lines and data across three pieces, giving 4 + 6 = 10 bytes
  // of body. Without a length or chunking, as in the HTTP/1.0 case, the bytes after the head are
  // not taken as body, and a negative Content-Length gives an empty body.
  struct Case {
    const char *name;
    std::deque<std::string> pieces;
    // For the bad chunk size, the expected 54 matches the length of the whole piece, head
    // included, while the body stays empty.
    int32_t result;
    const char *body;
    // When the 100 Continue head arrives in its own read, the head is expected to start at the
    // final head; when both come in one read, it starts with the 100 head.
    const char *headStart;
  } cases[] = {
      {"length",
       {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel", "lo"},
       5,
       "hello",
       "HTTP/1.1 200"},
      {"zero length", {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}, 0, "", "HTTP/1.1 200"},
      {"no length", {"HTTP/1.0 200 OK\r\n\r\nstray"}, 0, "", "HTTP/1.0 200"},
      {"chunked 4 and 6",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWi", "ki\r\n6\r",
        "\npedia \r\n0\r\n\r\n"},
       10,
       "Wikipedia ",
       "HTTP/1.1 200"},
      {"chunked without end",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n"},
       3,
       "abc",
       "HTTP/1.1"},
      {"bad chunk size",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc"},
       54,
       "",
       "HTTP/1.1"},
      {"continue apart",
       {"HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
       2,
       "ok",
       "HTTP/1.1 200"},
      {"continue together",
       {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
       2,
       "ok",
       "HTTP/1.1 100"},
      {"continue without follower",
       {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n"},
       -2,
       "",
       "HTTP/1.1 100"},
      {"negative length",
       {"HTTP/1.1 200 OK\r\nContent-Length: -7\r\n\r\nxy"},
       0,
       "",
       "HTTP/1.1 200"},
      {"nothing", {}, 0, "", ""},
  };
  // A continue head followed by only part of the next head and then a close yields -2; no pieces
  // at all yields 0 and an empty head.
  for (Case &c : cases) {
    // The constructor takes the deque by value, so each run copies the case's pieces and leaves
    // them intact.
    PieceStream s(c.pieces);
    TagHttpMessage m = ReceiveHttpMessage(s, TagHttpLimits{});
    EXPECT_EQ(m.result, c.result) << c.name;
    EXPECT_EQ(m.body, c.body) << c.name;
    // rfind at position 0 can only match at the start, which makes this a prefix check; an empty
    // prefix always matches.
    EXPECT_EQ(m.head.rfind(c.headStart, 0), 0u) << c.name << ": " << m.head;
  }
}

TEST(HttpProto, ContinueHeadsAlsoCountTheSecondHead) {
  PieceStream s(
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok"});
  TagHttpMessage m = ReceiveHttpMessage(s, TagHttpLimits{});
  // When both heads come in one read, the head holds them joined, without the final blank line.
  EXPECT_EQ(m.head, "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2");
}

TEST(HttpProto, ChunkSizeLineLimits) {
  TagChunkProc a;
  EXPECT_EQ(a.Feed("123456789\r\n"), TagChunkProc::kError);  // nine characters
  TagChunkProc b;
  EXPECT_EQ(b.Feed("12345678901"), TagChunkProc::kError);  // no line end within ten bytes
  TagChunkProc c;
  // The extension after ';' is skipped. Size a is hex for ten, which matches the ten-byte chunk,
  // and the 0 chunk with its blank line ends the body.
  EXPECT_EQ(c.Feed("a;x=1\r\n0123456789\r\n0\r\n\r\n"), TagChunkProc::kDone);
  EXPECT_EQ(c.Body(), "0123456789");
}

// With logging on, the chunk decoder leaves a trail of its progress in the main log: each size
// line with its value, each chunk begun, filled and completed, each piece received, the copy of
// the body, and a malformed size line.
TEST(HttpProto, ChunkedDecodingWritesItsProgressToTheLog) {
  zadiz_test::TempRunFolder dir{zadiz_test::TempRunFolder::kEnter};
  // Level 1 turns the trace lines on; level 0 is restored at the end so the setting does not carry
  // over.
  SetLogLevel(1);
  SetLogFp(std::make_unique<TagWriteLog>("m.txt", 0, true, true));
  // The same three-piece chunked response as above, then the malformed one; each must leave its
  // marks in the log.
  PieceStream good({"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWi", "ki\r\n6\r",
                    "\npedia \r\n0\r\n\r\n"});
  EXPECT_EQ(ReceiveHttpMessage(good, TagHttpLimits{}).result, 10);
  PieceStream bad({"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc"});
  ReceiveHttpMessage(bad, TagHttpLimits{});
  DeleteLogFp();
  SetLogLevel(0);
  const std::string log = zadiz_test::TempRunFolder::ReadFile("m.txt");
  for (const char *line : {"[   ret=4, [4]]", "[push 1]", "[Push3: count=2]", "[push 2]",
                           "[   ret=6, len=4]", "[   ret=6, [6]]", "[CopyTo]", "[HttpProc end.]",
                           "[   ret=-1, [zz]]", "[push ret=-1]", "[isChunked Not found Body.]"})
    EXPECT_NE(log.find(line), std::string::npos) << line << " missing from\n" << log;
}

// A request server side: no chunked decoding, the body by Content-Length.
TEST(HttpProto, RequestBodiesByLength) {
  // The body is split across two reads, so reading by length must go on until all 4 bytes arrive.
  PieceStream s({"POST /x HTTP/1.1\r\nContent-Length: 4\r\n\r\nbo", "dy"});
  TagHttpLimits limits;
  // response = false reads the message as a request.
  limits.response = false;
  TagHttpMessage m = ReceiveHttpMessage(s, limits);
  EXPECT_EQ(m.head, "POST /x HTTP/1.1\r\nContent-Length: 4");
  EXPECT_EQ(m.body, "body");
}

// A body over the limit is not read at all (by length) or stops at the limit (chunked); the
// peer's remaining bytes stay unread.
TEST(HttpProto, BodiesOverTheLimitAreRefused) {
  TagHttpLimits limits;
  limits.maxBody = 10;
  {
    // Announces 2147483647 bytes, the int32 maximum, with 3 following in the same read and 4 more
    // in the next piece.
    PieceStream s({"HTTP/1.1 200 OK\r\nContent-Length: 2147483647\r\n\r\nabc", "rest"});
    TagHttpMessage m = ReceiveHttpMessage(s, limits);
    EXPECT_TRUE(m.tooLarge);
    EXPECT_EQ(m.result, kHttpBodyTooLarge);
    EXPECT_EQ(m.head, "HTTP/1.1 200 OK\r\nContent-Length: 2147483647");
    // "abc" came in the same read as the head but is not kept as body.
    EXPECT_EQ(m.body, "");
    char left[8];
    EXPECT_EQ(s.Recv(left, sizeof left, 0), 4);  // "rest" was never asked for
  }
  {
    // Three 8-byte chunks would make 24 bytes against a limit of 10.
    PieceStream s({"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n8\r\n12345678\r\n",
                   "8\r\n12345678\r\n", "8\r\n12345678\r\n", "0\r\n\r\n"});
    TagHttpMessage m = ReceiveHttpMessage(s, limits);
    EXPECT_TRUE(m.tooLarge);
    EXPECT_EQ(m.result, kHttpBodyTooLarge);
  }
  {
    PieceStream s({"POST /x HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123456789"});
    // The same limits object, maxBody still 10, now in request mode.
    limits.response = false;
    TagHttpMessage m = ReceiveHttpMessage(s, limits);
    EXPECT_FALSE(m.tooLarge);
    EXPECT_EQ(m.body, "0123456789");  // exactly the limit is fine
  }
}

}  // namespace
