#!/usr/bin/env bash
# Scale benchmark: N virtual lines each looping on Sleep(1). Prints, for each N, the platform's
# processor use while the lines sleep (percent of one core), its resident memory, and the time
# from `quit` to exit. Usage: bench/lines/lines_bench.sh [ZADIZ_BINARY] [N ...]  (default 200 1000)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
zadiz=${1:-$top/build/release/app/zadiz}
shift || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(200 1000)
if [ ! -x "$zadiz" ]; then
  cmake -S "$top" -B "$top/build/release" -DCMAKE_BUILD_TYPE=Release -DZADIZ_TESTS=OFF >/dev/null
  cmake --build "$top/build/release" -j"$(nproc)" --target zadiz >/dev/null
fi
hz=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

for n in "${counts[@]}"; do
  dir=$(mktemp -d)
  cat > "$dir/ZaDizRun.cfg" <<CFG
VIR_LINES_NUM = $n
LOAD_DELAY = 5
SOUND_DEVICE = null
IS_WRITE_LOG = 2
IS_IMMEDIATE_LOG = 0
0-$((n - 1)) = sleep.zs
CFG
  printf 'while (1)\n{\n  Sleep(1)\n}\n' > "$dir/sleep.zs"
  "$zadiz" --headless --dir "$dir" >"$dir/run.out" 2>&1 &
  pid=$!
  # Loading paces itself (a quarter of LOAD_DELAY plus 55 ms per line): wait for the end of it.
  for _ in $(seq 1 $((n / 5 + 120))); do
    grep -q "Run End." "$dir/RawLog.txt" 2>/dev/null && break
    sleep 1
  done
  sleep 3
  t0=$(cpu_ticks $pid); s0=$(date +%s.%N)
  sleep 10
  t1=$(cpu_ticks $pid); s1=$(date +%s.%N)
  rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
  cpu=$(awk -v a="$t0" -v b="$t1" -v s="$s0" -v e="$s1" -v hz="$hz" 'BEGIN {printf "%.1f", (b - a) / hz / (e - s) * 100}')
  q0=$(date +%s.%N)
  "$zadiz" --ctl quit --dir "$dir" >/dev/null
  wait $pid || true
  q1=$(date +%s.%N)
  quit=$(awk -v s="$q0" -v e="$q1" 'BEGIN {printf "%.2f", e - s}')
  printf '%5d lines: CPU while sleeping %s%% of one core, resident %d MB, quit to exit %s s\n' \
    "$n" "$cpu" $((rss / 1024)) "$quit"
  rm -rf "$dir"
done
