#pragma once
// What every voice and call builtin keeps from compile time: its argument references, the line's
// call object and the line's voice settings. Both are found once, when the statement compiles;
// a line without a telephony call object (a compile check) gets -3 from the builtins that need
// one.
#include <cstdint>
#include <memory>
#include <string>

#include "engine/BuiltinArgs.h"
#include "engine/EngineBuiltins.h"
#include "engine/TagTelBasic.h"
#include "linebuiltins/VoiceSettings.h"
#include "runtime/ZsCall.h"

namespace zadiz::voice {

constexpr int32_t kNoCallObject = -3;

template <size_t N>
class TagVoiceOper : public ::TagArgsOper<N> {
public:
  explicit TagVoiceOper(TagBuiltinContext &ctx)
      : ::TagArgsOper<N>(ctx.args),
        root_(ctx.root),
        call_(dynamic_cast<TagZsCall *>(ctx.root ? ctx.root->Call() : nullptr)),
        voice_(VoiceSettingsOf(ctx.root)) {}

protected:
  TagTelBasic *root_;
  TagZsCall *call_;
  TagVoiceSettings *voice_;  // never null: the factory refuses a program without settings
};

// An output argument: written unless it is a constant.
inline void SetOutText(TagVar &v, std::string_view s) { v.SetStrN(s.data(), s.size()); }

// Registers class T for keyword; T is built from the context. The statement is refused when the
// line's program has no voice settings (it was built before the family was registered).
template <class T>
bool BindVoice(const char *keyword, std::source_location where = std::source_location::current()) {
  return RegisterBuiltin(
      keyword,
      [](TagBuiltinContext &ctx) -> std::unique_ptr<TagOper> {
        if (!VoiceSettingsOf(ctx.root)) {
          ctx.error = "voice settings missing";
          return nullptr;
        }
        return std::make_unique<T>(ctx);
      },
      where);
}

// Registers the call-control, link, conference, fax, signalling, SIP and instant-message rows.
int RegisterCallBuiltins();

}  // namespace zadiz::voice
