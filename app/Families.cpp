#include "app/Families.h"

#include "builtins/LinesFamily.h"
#include "builtins/StringFamily.h"
#include "net/NetFamily.h"
#include "runtime/PrintBuiltins.h"
#include "runtime/SoundBuiltins.h"
#include "runtime/VirCall.h"
#include "runtime/VoiceBuiltins.h"

int RegisterAllBuiltinFamilies() {
  int n = 0;
  n += zadiz::builtins::RegisterStringFamily();
  n += zadiz::net::RegisterNetBuiltins();
  n += RegisterLinesFamily();
  n += RegisterVoiceBuiltins();
  // After the voice family: these builtins use its per-line voice settings, and they fill its
  // hook for GetKeys( on virtual lines.
  n += RegisterSoundBuiltins();
  // Not a family: virtual lines get their call objects and every line its sound-card player.
  InstallVirtualLines();
  // Last: it supplies a plain Sleep( only where no family registered one.
  n += RegisterPrintBuiltins();
  return n;
}
