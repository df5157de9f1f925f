#!/usr/bin/env bash
# Installs dependencies, checks the format, builds the test configuration (AddressSanitizer +
# UBSan) and runs every test, then runs the concurrency tests again under ThreadSanitizer.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
"$top/scripts/format.sh" --check
build="$top/build/test"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZADIZ_SANITIZE=ON -DZADIZ_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
(cd "$build" && ctest --output-on-failure -j"$(nproc)" --timeout 300)

# ThreadSanitizer over the tests whose subject runs threads (interpreter quit/hang-up/reload,
# line manager, display model, logs, 100 lines on shared message queues posting for 30 s). It
# cannot share a build with AddressSanitizer, so it has its own folder and builds only these
# test programs (and the platform they start).
tsan="$top/build/tsan"
tsan_tests=(test_engine_InterpreterTest test_runtime_teldrive test_monitor test_log test_lines_stress)
cmake -S "$top" -B "$tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZADIZ_TSAN=ON -DZADIZ_BENCH=OFF >/dev/null
cmake --build "$tsan" -j"$(nproc)" --target "${tsan_tests[@]}"
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$top/scripts/tsan.supp}
export ZADIZ_LINES_STRESS_SECONDS=${ZADIZ_LINES_STRESS_SECONDS:-30}
cd "$tsan" && ctest --output-on-failure -j"$(nproc)" --timeout 300 -E '_NOT_BUILT$'
