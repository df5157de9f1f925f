// Arbitrary clients for the script HTTP server's request reader: heads, Content-Length bodies
// and pipelined requests, cut into pieces of fuzzed sizes, under a fuzzed body limit. A body over
// the limit must be refused without being read, and nothing past the head and the body the
// limit allows may be taken from the peer.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "FuzzHttpStream.h"
#include "net/HttpProto.h"

namespace {

using namespace zadiz::net;
using FuzzStream = zadiz_fuzz::FuzzHttpStream;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  std::string_view bytes(reinterpret_cast<const char *>(data) + 2, size - 2);
  TagHttpLimits limits;
  limits.response = false;
  limits.headMs = 1000;  // the stream never waits
  limits.maxBody = data[1] * 16u;
  FuzzStream s(bytes, data[0], 251);
  // Requests one after another on the connection, as HttpServerRecv reads them.
  for (int i = 0; i < 8 && !s.Empty(); ++i) {
    const size_t before = s.Taken();
    TagHttpMessage m = ReceiveHttpMessage(s, limits);
    if (!m.gotHead) break;
    if (m.head.size() > kHeadBuffer) std::abort();
    if (m.body.size() > limits.maxBody) std::abort();
    if (m.tooLarge && (!m.body.empty() || m.result != kHttpBodyTooLarge)) std::abort();
    if (!m.tooLarge && m.result == kHttpBodyTooLarge) std::abort();
    if (s.Taken() - before > kHeadBuffer + limits.maxBody) std::abort();
    if (m.tooLarge) break;  // the server closes such a connection
  }
  return 0;
}
