#include "app/Families.h"

#include "builtins/StringFamily.h"
#include "runtime/PrintBuiltins.h"

int RegisterAllBuiltinFamilies() {
  int n = 0;
  n += zadiz::builtins::RegisterStringFamily();
  // Last: it supplies a plain Sleep( only where no family registered one.
  n += RegisterPrintBuiltins();
  return n;
}
