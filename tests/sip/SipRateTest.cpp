// The per-address request rate: its windows, and a full address table that makes newcomers
// share one bound instead of lifting it.
#include <gtest/gtest.h>

#include "sip/SipRate.h"

namespace {

int Admitted(SipRequestRate &rate, const std::string &addr, uint64_t sec, int tries, int limit) {
  int n = 0;
  for (int i = 0; i < tries; ++i) n += rate.Admit(addr, sec, limit) ? 1 : 0;
  return n;
}

TEST(SipRequestRate, CountsPerAddressAndSecond) {
  SipRequestRate rate;
  EXPECT_EQ(Admitted(rate, "192.0.2.1", 10, 8, 5), 5);
  EXPECT_EQ(Admitted(rate, "192.0.2.2", 10, 8, 5), 5);
  EXPECT_EQ(Admitted(rate, "192.0.2.1", 11, 8, 5), 5);  // a new second starts afresh
}

TEST(SipRequestRate, AFullTableMakesNewAddressesShareOneBound) {
  SipRequestRate rate(4);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(rate.Admit("10.0.0." + std::to_string(i), 7, 5));
  // Every address beyond the table shares one count: forged sources cannot lift the limit,
  // neither for one address nor together.
  EXPECT_EQ(Admitted(rate, "10.0.1.1", 7, 8, 5), 5);
  int others = 0;
  for (int i = 0; i < 100; ++i) others += rate.Admit("10.0.2." + std::to_string(i), 7, 5) ? 1 : 0;
  EXPECT_EQ(others, 0);
  EXPECT_EQ(Admitted(rate, "10.0.0.1", 7, 8, 5), 4);  // the addresses in the table keep theirs
  EXPECT_EQ(Admitted(rate, "10.0.2.9", 8, 8, 5), 5);  // and the next second empties it
}

}  // namespace
