// The conference mix of one frame: each member hears the others and a played sound, never
// itself; listen-only members hear but are not heard; sums beyond 16 bits are clipped.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "sip/SipConference.h"

namespace {

struct MixCase {
  const char *name;
  std::vector<int> in;  // each member's constant sample
  std::vector<bool> talks;
  int extra;               // played into the room, 0 for none
  std::vector<int> heard;  // what each member hears
  int room;                // what a recording of the room holds
};

TEST(SipMix, EachMemberHearsTheOthersAndThePlayNeverItself) {
  const MixCase cases[] = {
      {"three talkers", {100, 20, 3}, {true, true, true}, 0, {23, 103, 120}, 123},
      {"listen-only is not heard", {100, 20, 3}, {true, false, true}, 0, {3, 103, 100}, 103},
      {"a play reaches everybody", {100, -20}, {true, true}, 7, {-13, 107}, 87},
      {"alone hears silence", {500}, {true}, 0, {0}, 500},
      {"clipped high", {30000, 30000, 30000}, {true, true, true}, 0, {32767, 32767, 32767}, 32767},
      {"clipped low",
       {-30000, -30000, 10},
       {true, true, true},
       0,
       {-29990, -29990, -32768},
       -32768},
      {"own voice removed before clipping", {32000, 32000}, {true, true}, 0, {32000, 32000}, 32767},
  };
  for (const MixCase &c : cases) {
    SCOPED_TRACE(c.name);
    const size_t n = c.in.size();
    std::vector<std::vector<int16_t>> in(n), out(n, std::vector<int16_t>(kSipFrame, 1));
    std::vector<const int16_t *> ins;
    std::vector<int16_t *> outs;
    std::unique_ptr<bool[]> talks(new bool[n]);
    for (size_t k = 0; k < n; ++k) {
      in[k].assign(kSipFrame, int16_t(c.in[k]));
      ins.push_back(in[k].data());
      outs.push_back(out[k].data());
      talks[k] = c.talks[k];
    }
    std::vector<int16_t> extra(kSipFrame, int16_t(c.extra)), room(kSipFrame);
    MixConferenceFrame(n, ins.data(), talks.get(), outs.data(), c.extra ? extra.data() : nullptr,
                       room.data());
    for (size_t k = 0; k < n; ++k) {
      EXPECT_EQ(out[k][0], c.heard[k]) << "member " << k;
      EXPECT_EQ(out[k][kSipFrame - 1], c.heard[k]) << "member " << k;
    }
    EXPECT_EQ(room[0], c.room);
    EXPECT_EQ(room[kSipFrame - 1], c.room);
  }
}

}  // namespace
