#pragma once
// Rand's generator: one state per thread, so each line's run thread draws its own sequence.
// The line's run loop reseeds it with the tick count whenever the script starts running.
#include <cstdint>

namespace zadiz::builtins {

void SeedScriptRand(uint32_t seed);
// state = state * 22695477 + 1 (mod 2^32); returns (state >> 16) & 0x7FFF.
int32_t NextScriptRand();

}  // namespace zadiz::builtins
