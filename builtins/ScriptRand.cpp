#include "builtins/ScriptRand.h"

#include "platform/Platform.h"

namespace zadiz::builtins {

namespace {
thread_local uint32_t t_randState = 0;
thread_local bool t_randSeeded = false;
}  // namespace

void SeedScriptRand(uint32_t seed) {
  t_randState = seed;
  t_randSeeded = true;
}

int32_t NextScriptRand() {
  // A thread whose run loop has not seeded the generator gets the tick count at first use.
  if (!t_randSeeded) SeedScriptRand(GetTickCount32());
  t_randState = t_randState * 22695477u + 1u;
  return static_cast<int32_t>((t_randState >> 16) & 0x7FFF);
}

}  // namespace zadiz::builtins
