#pragma once
// New requests a second from each source address, counted in whole-second windows. The table
// of addresses has a bound; once it is full, every address not in it shares one count with the
// same limit, so forged or numerous sources make newcomers wait rather than lift the limit.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

class SipRequestRate {
public:
  static constexpr size_t kDefaultAddresses = 10000;

  explicit SipRequestRate(size_t maxAddresses = kDefaultAddresses) : maxAddresses_(maxAddresses) {}

  // Counts one request from addr at second nowSec; false when it is past limit in this window.
  bool Admit(const std::string &addr, uint64_t nowSec, int limit) {
    if (nowSec != window_) {
      window_ = nowSec;
      counts_.clear();
      shared_ = 0;
    }
    int *count = &shared_;
    auto it = counts_.find(addr);
    if (it != counts_.end())
      count = &it->second;
    else if (counts_.size() < maxAddresses_)
      count = &counts_[addr];
    return ++*count <= limit;
  }

private:
  size_t maxAddresses_;
  uint64_t window_ = 0;
  std::unordered_map<std::string, int> counts_;
  int shared_ = 0;  // the addresses that found the table full
};
