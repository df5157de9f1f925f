// Arbitrary peers for the HTTP receive logic: request heads and bodies as the script server reads
// them, responses (interim heads, Content-Length, chunked) as Http reads them, cut into pieces
// of fuzzed sizes; also URL parsing and the completion of script-given response heads.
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
    size_t n = std::min({len, data_.size(), static_cast<size_t>(seed_ % 97 + 1)});
    data_.copy(buf, n);
    data_.remove_prefix(n);
    return static_cast<long>(n);
  }
  long Send(const char *, size_t len) override { return static_cast<long>(len); }

private:
  std::string_view data_;
  uint8_t seed_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  std::string_view bytes(reinterpret_cast<const char *>(data) + 1, size - 1);
  TagHttpLimits limits;
  for (bool response : {false, true}) {
    limits.response = response;
    FuzzStream s(bytes, data[0]);
    TagHttpMessage m = ReceiveHttpMessage(s, limits);
    if (m.gotHead && m.head.size() > kHeadBuffer * 2) std::abort();
    if (m.body.size() > bytes.size()) std::abort();
  }
  TagHttpUrl u = ParseHttpUrl(bytes);
  if (u.host.size() > bytes.size()) std::abort();
  std::string head = CompleteResponseHead(bytes, bytes.size());
  if (head.find("\r\n\r\n") == std::string::npos) std::abort();
  return 0;
}
