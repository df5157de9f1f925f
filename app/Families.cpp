#include "app/Families.h"

#include "builtins/StringFamily.h"
#include "runtime/PrintBuiltins.h"
#include "runtime/SoundBuiltins.h"
#include "runtime/VoiceBuiltins.h"

int RegisterAllBuiltinFamilies() {
  int n = 0;
  n += zadiz::builtins::RegisterStringFamily();
  n += RegisterVoiceBuiltins();
  // Also fills the voice family's hook for GetKeys( on virtual lines.
  n += RegisterSoundBuiltins();
  // Last: it supplies a plain Sleep( only where no family registered one.
  n += RegisterPrintBuiltins();
  return n;
}
