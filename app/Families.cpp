#include "app/Families.h"

#include "builtins/StringFamily.h"
#include "runtime/PrintBuiltins.h"
#include "runtime/SoundBuiltins.h"
#include "runtime/VoiceBuiltins.h"

int RegisterAllBuiltinFamilies() {
  int n = 0;
  n += zadiz::builtins::RegisterStringFamily();
  n += RegisterVoiceBuiltins();
  n += RegisterSoundBuiltins();  // after the voice family: it uses the line's voice settings
  // Last: it supplies a plain Sleep( only where no family registered one.
  n += RegisterPrintBuiltins();
  return n;
}
