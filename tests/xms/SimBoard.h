#pragma once
// A board card's context pointed at a running zadiz-boardsim, and a fixture with the simulator, a
// card on it and a call object on every line, for the tests that drive the real simulator.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/Process.h"
#include "tests/support/ScopedHook.h"
#include "xms/DjXmsCall.h"
#include "xms/XmsCard.h"
#include "xms/XmsConfig.h"
#include "xms/XmsContext.h"
#include "xms/XmsLogOut.h"

namespace zadiz_test {

// Writes XMS.cfg in the simulator's folder (its port, user zadiz with password pwd, then the
// extra lines), reads it into ctx, keeps the event log in the simulator's folder and gives the
// device discovery ten seconds, which a loaded machine may need.
inline void ConfigureForSim(TagXmsContext &ctx, const BoardSimProcess &sim,
                            const std::string &extra = "", const std::string &pwd = "zadiz") {
  std::ofstream(sim.Dir() + "/XMS.cfg")
      << "SERVER_ADDR = 127.0.0.1\nSERVER_PORT = " << sim.Port()
      << " // the simulator\nUSER_NAME = zadiz\nUSER_PWD = " << pwd << "\n"
      << extra;
  ASSERT_TRUE(ReadXmsCfg(sim.Dir() + "/XMS.cfg", ctx.cfg));
  ctx.evtLog.SetFolder(sim.Dir() + "/Log");
  ctx.discoveryWaitMs = 10000;
}

// The operator's message boxes a board card opens, silenced while the guard lives.
inline auto QuietBoardMessages() {
  return ScopedHook(SetXmsMessageHandler, [](const char *, const char *) {});
}

// The simulator (configured by simConfig, media at the given speed), a board card on it and a
// call object per line; StartCard in SetUp, the lines are freed at the end.
class SimBoardTest : public ::testing::Test {
protected:
  void StartCard(const char *simConfig, const char *speed, int lineCount,
                 const std::string &xmsExtra = "") {
    sim_ = std::make_unique<BoardSimProcess>(simConfig, speed);
    ASSERT_GT(sim_->Port(), 0);
    ConfigureForSim(ctx_, *sim_, xmsExtra);
    card_ = std::make_unique<TagXmsCard>(ctx_);
    ASSERT_EQ(card_->telCount, lineCount);
    for (int ch = 0; ch < lineCount; ++ch) {
      TagTelLine *line = card_->CreateLine(ch, ch);
      ASSERT_NE(line, nullptr);
      lines_.push_back(line);
      calls_.push_back(dynamic_cast<TagDjXmsCall *>(line->call));
    }
  }
  void TearDown() override {
    for (TagTelLine *line : lines_) card_->FreeLine(line);
    card_.reset();
  }
  const std::string &Dir() const { return sim_->Dir(); }
  std::string Ctl(const std::string &args) { return sim_->Ctl(args); }

  decltype(QuietBoardMessages()) quiet_ = QuietBoardMessages();
  std::unique_ptr<BoardSimProcess> sim_;
  TagXmsContext ctx_;
  std::unique_ptr<TagXmsCard> card_;
  std::vector<TagTelLine *> lines_;
  std::vector<TagDjXmsCall *> calls_;
};

}  // namespace zadiz_test
