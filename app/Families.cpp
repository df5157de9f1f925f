#include "app/Families.h"

#include "linebuiltins/LinesFamily.h"
#include "builtins/StringFamily.h"
#include "db/DbFamily.h"
#include "engine/EngineBuiltins.h"
#include "runtime/RunCfg.h"
#include "net/NetFamily.h"
#include "linebuiltins/DisplayBuiltins.h"
#include "linebuiltins/PrintBuiltins.h"
#include "linebuiltins/SoundBuiltins.h"
#include "linebuiltins/SpeechBuiltins.h"
#include "virline/VirCall.h"
#include "linebuiltins/VoiceBuiltins.h"

namespace {

struct Family {
  const char *name;
  int (*registerRows)();
};

int RegisterDatabaseFamily() {
  return zadiz::db::RegisterDbFamily({GetDbMaxConn, GetDbBitfieldIsDigit});
}

int InstallVirtualLineParts() {
  InstallVirtualLines();
  return 0;
}

// Every family linked into the platform, in the order they register. The order matters where a
// family builds on another:
// - sound and speech after voice: their builtins use the voice family's per-line settings, and
//   sound fills the voice family's hook for GetKeys( on virtual lines;
// - "virtual lines" is no family (it registers no row): it gives virtual lines their call
//   objects and every line its sound-card player;
// - print last: it supplies a plain Sleep( only where no family registered one.
// A row registered by two families is refused and reported when the second one registers.
constexpr Family kFamilies[] = {
    {"string", zadiz::builtins::RegisterStringFamily},
    {"lines", RegisterLinesFamily},
    {"net", zadiz::net::RegisterNetBuiltins},
    {"database", RegisterDatabaseFamily},
    {"voice", RegisterVoiceBuiltins},
    {"display", RegisterDisplayBuiltins},
    {"sound", RegisterSoundBuiltins},
    {"speech", RegisterSpeechBuiltins},
    {"virtual lines", InstallVirtualLineParts},
    {"print", RegisterPrintBuiltins},
};

}  // namespace

int RegisterAllBuiltinFamilies() {
  int n = 0;
  for (const Family &f : kFamilies) {
    TagBuiltinFamilyScope scope(f.name);
    n += f.registerRows();
  }
  return n;
}
