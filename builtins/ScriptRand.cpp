#include "builtins/ScriptRand.h"

namespace zadiz::builtins {

namespace {
thread_local uint32_t t_randState = 1;
}

void SeedScriptRand(uint32_t seed) { t_randState = seed; }

int32_t NextScriptRand() {
  t_randState = t_randState * 22695477u + 1u;
  return static_cast<int32_t>((t_randState >> 16) & 0x7FFF);
}

}  // namespace zadiz::builtins
