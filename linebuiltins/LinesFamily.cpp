/*
 * Installs the per-line extension factory first, then adds up the rows each registration call
 * reports; a group registering fewer rows does not stop the others.
 */
#include "linebuiltins/LinesFamily.h"

#include "builtins/DllBuiltins.h"
#include "builtins/FileBuiltins.h"
#include "linebuiltins/AcdShareBuiltins.h"
#include "linebuiltins/LineCoop.h"
#include "linebuiltins/MspConvert.h"
#include "linebuiltins/MsgBuiltins.h"
#include "linebuiltins/ProcBuiltins.h"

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
