#pragma once
// The spawner moved to tests/support/Process.h; this name stays for tests written against it.
#include "tests/support/Process.h"
