// Arbitrary peers for the HTTP receive logic: request heads and bodies as the script server reads
// them, responses (interim heads, Content-Length, chunked) as Http reads them, cut into pieces
// of fuzzed sizes; also URL parsing and the completion of script-given response heads.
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
  if (size < 1) return 0;
  std::string_view bytes(reinterpret_cast<const char *>(data) + 1, size - 1);
  TagHttpLimits limits;
  for (bool response : {false, true}) {
    limits.response = response;
    FuzzStream s(bytes, data[0], 97);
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
