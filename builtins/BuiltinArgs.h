#pragma once
// The argument helpers moved to the engine (runtime and every family share them); family code
// written against this header and namespace keeps compiling.
#include "engine/BuiltinArgs.h"

namespace zadiz::builtins {
using ::ArgAnyBytes;
using ::ArgText;
using ::IntSlotArg;
using ::SetIndexedString;
using ::StoreValueResult;
using ::TagArgsOper;
}  // namespace zadiz::builtins
