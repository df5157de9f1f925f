#include "virline/PcPlayer.h"

#include "media/MemVocs.h"
#include "media/WavePlay.h"

namespace {

class TagPcPlayer final : public ZsSoundPlayer {
public:
  explicit TagPcPlayer(int line) : line_(line) {}
  ~TagPcPlayer() override { Stop(); }

  int Open(const char *file, int volume, int startOffset) override {
    // One file at a time: whatever played before is stopped (and its device let go) first.
    Stop();
    WavePlayOptions opt;
    opt.volume = volume < 0 ? 0 : (volume > 100 ? 100 : volume);
    opt.device = -1;
    loop_ = false;  // the caller sets the loop flag of each new play
    opt.loop = 0;
    opt.startOffset = startOffset > 0 ? startOffset : 0;
    opt.line = line_;
    // A voice loaded into the shared cache plays from memory, and stays alive while it plays
    // even when another line unloads it.
    if (auto mem = TagMemVocs::Global().Find(file ? file : ""))
      play_ = std::make_unique<TagWavePlay>(std::move(mem), std::move(opt));
    else
      play_ = std::make_unique<TagWavePlay>(file ? file : "", std::move(opt));
    int r = play_->Result();
    if (r != 0) play_.reset();
    return r;
  }

  void SetLoop(bool loop) override {
    loop_ = loop;
    if (play_) play_->SetLoopAtEnd(loop);
  }

  int Stop() override {
    if (play_) {
      play_->Stop();
      play_.reset();
    }
    return -1;  // the device layer does not count what was heard
  }

  bool IsEnd() override { return !play_ || play_->Ended(); }

  int SetVolume(int volume) override { return play_ ? play_->SetVolume(volume) : -1; }

private:
  int line_;
  bool loop_ = false;
  std::unique_ptr<TagWavePlay> play_;
};

}  // namespace

std::unique_ptr<ZsSoundPlayer> MakePcPlayer(const TagZsCall &call) {
  return std::make_unique<TagPcPlayer>(call.GetLineNo());
}

void InstallPcPlayer() { SetDefaultPlayerFactory(MakePcPlayer); }
