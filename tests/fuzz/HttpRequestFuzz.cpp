// Arbitrary clients for the script HTTP server's request reader: heads, Content-Length bodies
// and pipelined requests, cut into pieces of fuzzed sizes, under a fuzzed body limit. A body over
// the limit must be refused without being read, and nothing past the head and the body the
// limit allows may be taken from the peer.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/HttpProto.h"

namespace {

using namespace zadiz::net;

class FuzzStream : public TagHttpStream {
public:
  FuzzStream(std::string_view data, uint8_t seed) : data_(data), seed_(seed | 1) {}
  long Recv(char *buf, size_t len, int) override {
    if (data_.empty()) return (seed_ & 2) ? kClosed : kNothing;
    seed_ = static_cast<uint8_t>(seed_ * 37 + 11);
    size_t n = std::min({len, data_.size(), static_cast<size_t>(seed_ % 251 + 1)});
    data_.copy(buf, n);
    data_.remove_prefix(n);
    taken_ += n;
    return static_cast<long>(n);
  }
  long Send(const char *, size_t len) override { return static_cast<long>(len); }
  size_t Taken() const { return taken_; }
  bool Empty() const { return data_.empty(); }

private:
  std::string_view data_;
  uint8_t seed_;
  size_t taken_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  std::string_view bytes(reinterpret_cast<const char *>(data) + 2, size - 2);
  TagHttpLimits limits;
  limits.response = false;
  limits.headMs = 1000;  // the stream never waits
  limits.maxBody = data[1] * 16u;
  FuzzStream s(bytes, data[0]);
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
