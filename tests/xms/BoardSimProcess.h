#pragma once
// The simulator process moved to tests/support/Process.h; this name stays for tests written
// against it.
#include "tests/support/Process.h"

using zadiz_test::BoardSimProcess;
