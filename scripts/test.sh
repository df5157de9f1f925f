#!/usr/bin/env bash
# Installs dependencies, checks the format and the layering of the folders, builds the test configuration (AddressSanitizer +
# UBSan, with the benchmarks so that they keep building; they are not run) and runs every test,
# then runs the concurrency tests again under ThreadSanitizer, then builds the fuzz targets with
# clang and runs each a few seconds on its seeds.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
"$top/scripts/format.sh" --check
# Every folder includes only the folders below it.
python3 "$top/scripts/layers.py"
build="$top/build/test"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZADIZ_SANITIZE=ON -DZADIZ_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
(cd "$build" && ctest --output-on-failure -j"$(nproc)" --timeout 300)

# ThreadSanitizer over the tests whose subject runs threads (interpreter quit/hang-up/reload,
# line manager, display model, logs, board event dispatch, the control socket, 100 lines on
# shared message queues posting for 30 s, the SIP configuration and message handling, the SIP
# lines of the real platform against sipp and baresip, and their reload). It
# cannot share a build with AddressSanitizer, so it has its own folder and builds only these test
# programs (and the platform they start).
tsan="$top/build/tsan"
tsan_tests=(test_engine_InterpreterTest test_runtime_teldrive test_monitor test_log test_lines_stress
  test_xms test_xms_card test_platform test_sip test_sip_platform test_sip_reload)
cmake -S "$top" -B "$tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZADIZ_TSAN=ON -DZADIZ_BENCH=OFF >/dev/null
cmake --build "$tsan" -j"$(nproc)" --target "${tsan_tests[@]}"
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$top/scripts/tsan.supp}
export ZADIZ_LINES_STRESS_SECONDS=${ZADIZ_LINES_STRESS_SECONDS:-30}
(cd "$tsan" && ctest --output-on-failure -j"$(nproc)" --timeout 300 -E '_NOT_BUILT$')

# The fuzz targets (tests/fuzz): a short run each, so that a target that stops building or
# crashes on its seeds fails here. libFuzzer needs clang, and every library is instrumented for
# it, so they have their own folder too.
fuzz="$top/build/fuzz"
CC=clang CXX=clang++ cmake -S "$top" -B "$fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZADIZ_FUZZ=ON \
  -DZADIZ_SANITIZE=ON -DZADIZ_BENCH=OFF -DZADIZ_CONSOLE=OFF >/dev/null
cmake --build "$fuzz" -j"$(nproc)" --target zadiz_fuzzers
unset TSAN_OPTIONS
(cd "$fuzz" && ctest --output-on-failure -j"$(nproc)" -R '^fuzz_')
