#!/usr/bin/env bash
# Soak benchmark: 100 virtual lines doing string, dictionary and print work with short sleeps,
# plus the board simulator's lines; a reload every RELOAD seconds (default 60) and the simulator
# killed and started again at one third and two thirds of the run. Prints, every minute, the
# platform's resident memory and processor use, then the lines that stopped making progress
# and how long `quit` took. Usage:
#   bench/soak/soak_bench.sh [BUILD_DIR] [SECONDS] [RELOAD]   (default build/release 3600 60)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build/release}
seconds=${2:-3600}
reload=${3:-60}
zadiz=$build/app/zadiz
sim=$build/boardsim/zadiz-boardsim
if [ ! -x "$zadiz" ] || [ ! -x "$sim" ]; then
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZADIZ_TESTS=OFF >/dev/null
  cmake --build "$build" -j"$(nproc)" --target zadiz zadiz-boardsim >/dev/null
fi
dir=$(mktemp -d)
simpid=
zpid=
trap 'kill $simpid $zpid 2>/dev/null || true; rm -rf "$dir"' EXIT
board=8
cat > "$dir/sim.cfg" <<CFG
USER = zadiz
PASSWORD = zadiz
DSP = 1 : INTCH/DSS1*$board, VOC/VOC*$board
CFG
start_sim() {  # $1: port (0: any)
  "$sim" --config "$dir/sim.cfg" --port "$1" --ctl "$dir/sim.ctl" >"$dir/sim.out" 2>"$dir/sim.err" &
  simpid=$!
  for _ in $(seq 1 100); do grep -q listening "$dir/sim.out" 2>/dev/null && break; sleep 0.1; done
}
start_sim 0
port=$(sed -n 's/.*:\([0-9]*\) control.*/\1/p' "$dir/sim.out")
lines=$((100 + board))
cat > "$dir/ZaDizRun.cfg" <<CFG
VIR_LINES_NUM = 100
LOAD_DELAY = 5
SOUND_DEVICE = null
IS_WRITE_LOG = 2
IS_IMMEDIATE_LOG = 0
0-$((lines - 1)) = soak.zs
CFG
printf 'SERVER_ADDR = 127.0.0.1\nSERVER_PORT = %s\nUSER_NAME = zadiz\nUSER_PWD = zadiz\n' "$port" \
  > "$dir/XMS.cfg"
# Each round: a string built and cut, a dictionary of 500 entries rewritten, a print.
cat > "$dir/soak.zs" <<'ZS'
i = 0
n = 0
s = ""
t = ""
while (1)
{
i++
k = i % 500
t = "value-" + i;
d[k] = t
s = s + t
Len(s, n)
if (n > 20000)
{
s = ""
}
Print(".")
Sleep(0.05)
}
ZS
"$zadiz" --headless --dir "$dir" >"$dir/zadiz.out" 2>&1 &
zpid=$!
for _ in $(seq 1 600); do grep -q "Main log:" "$dir/zadiz.out" 2>/dev/null && break; sleep 0.2; done
hz=$(getconf CLK_TCK)
ticks() { awk '{print $14 + $15}' "/proc/$zpid/stat"; }
rss() { awk '/VmRSS/ {print $2}' "/proc/$zpid/status"; }
echo "$lines lines ($board board), ${seconds} s, reload every ${reload} s"
echo "  minute  RSS(KiB)  CPU(% of one core)"
t0=$(ticks); m0=$(date +%s)
begin=$(date +%s)
next_reload=$((begin + reload))
next_minute=$((begin + 60))
kills=0
while :; do
  now=$(date +%s)
  elapsed=$((now - begin))
  [ "$elapsed" -ge "$seconds" ] && break
  if [ "$now" -ge "$next_reload" ]; then
    "$zadiz" --ctl reload --dir "$dir" >/dev/null || echo "  reload not answered at ${elapsed} s"
    next_reload=$((next_reload + reload))
  fi
  if [ "$kills" -lt 2 ] && [ "$elapsed" -ge $(((kills + 1) * seconds / 3)) ]; then
    kill -9 "$simpid"; wait "$simpid" 2>/dev/null || true
    sleep 5
    start_sim "$port"
    kills=$((kills + 1))
    echo "  board simulator killed and started again at ${elapsed} s"
  fi
  if [ "$now" -ge "$next_minute" ]; then
    t1=$(ticks); m1=$(date +%s)
    cpu=$(awk -v a="$t0" -v b="$t1" -v s="$m0" -v e="$m1" -v hz="$hz" \
      'BEGIN {printf "%.1f", (b - a) / hz / (e - s) * 100}')
    printf '  %6d  %8d  %s\n' $((elapsed / 60)) "$(rss)" "$cpu"
    t0=$t1; m0=$m1
    next_minute=$((next_minute + 60))
  fi
  sleep 1
done
# A line is stuck when its print output does not grow over 10 s (after the last reload settles).
sleep 5
declare -A size0
for f in "$dir"/_stdout*.txt; do size0[$f]=$(stat -c %s "$f"); done
sleep 10
stuck=0
for f in "$dir"/_stdout*.txt; do
  [ "$(stat -c %s "$f")" -gt "${size0[$f]}" ] || { stuck=$((stuck + 1)); echo "  stuck: $f"; }
done
echo "  print outputs: $(ls "$dir"/_stdout*.txt | wc -l) of $lines lines, stuck: $stuck"
echo "  main log files: $(ls "$dir" | grep -c '^msg_log') RawLog files: $(ls "$dir" | grep -c '^RawLog')"
q0=$(date +%s.%N)
"$zadiz" --ctl quit --dir "$dir" >/dev/null || true
wait "$zpid" || true
q1=$(date +%s.%N)
echo "  quit took $(awk -v a="$q0" -v b="$q1" 'BEGIN {printf "%.2f", b - a}') s"
"$sim" ctl --ctl "$dir/sim.ctl" quit >/dev/null 2>&1 || kill "$simpid" 2>/dev/null || true
