/*
 * Installs line cooperation before any builtin is registered, then registers each builtin family
 * in turn and returns the sum of the row counts they report.
 */
#include "builtins/LinesFamily.h"

#include "builtins/DllBuiltins.h"
#include "builtins/FileBuiltins.h"
#include "builtins/LineCoop.h"
#include "builtins/MspConvert.h"
#include "builtins/MsgBuiltins.h"

int RegisterLinesFamily() {
  InstallLineCoop();
  int n = 0;
  n += RegisterMessageBuiltins();
  n += RegisterAcdShareBuiltins();
  n += RegisterFileBuiltins();
  n += RegisterProcessBuiltins();
  n += RegisterDllBuiltins();
  n += RegisterMspBuiltins();
  return n;
}
