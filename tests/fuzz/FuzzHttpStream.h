// A peer for the HTTP readers under fuzzing: hands out the fuzzer's bytes in pieces whose sizes
// follow a small generator seeded from the input, so that every way of cutting a message into
// reads is tried. When the bytes run out it either closes or has nothing yet, by the seed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "net/HttpProto.h"

namespace zadiz_fuzz {

class FuzzHttpStream : public zadiz::net::TagHttpStream {
public:
  // maxPiece: the largest piece a read hands out.
  FuzzHttpStream(std::string_view data, uint8_t seed, size_t maxPiece)
      : data_(data), seed_(seed | 1), maxPiece_(maxPiece) {}
  long Recv(char *buf, size_t len, int) override {
    if (data_.empty()) return (seed_ & 2) ? kClosed : kNothing;
    seed_ = static_cast<uint8_t>(seed_ * 37 + 11);
    size_t n = std::min({len, data_.size(), static_cast<size_t>(seed_ % maxPiece_ + 1)});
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
  size_t maxPiece_;
  size_t taken_ = 0;
};

}  // namespace zadiz_fuzz
