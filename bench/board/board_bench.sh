#!/usr/bin/env bash
# Scale benchmark on board lines: zadiz-boardsim with LINES channels (default 240, 8 E1 spans),
# every line answering, playing a 3-second prompt and hanging up; the simulator is offered
# RATE new calls per second (default 20) for SECONDS (default 120) on the free lines in turn.
# Prints the platform's processor use, the calls offered and answered, the answer latency
# (median and 99th percentile, from the far end's call to the answer) and the prompts played
# whole. Usage: bench/board/board_bench.sh [BUILD_DIR] [LINES] [RATE] [SECONDS]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build/release}
lines=${2:-240}
rate=${3:-20}
seconds=${4:-120}
zadiz=$build/app/zadiz
sim=$build/boardsim/zadiz-boardsim
if [ ! -x "$zadiz" ] || [ ! -x "$sim" ]; then
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZADIZ_TESTS=OFF >/dev/null
  cmake --build "$build" -j"$(nproc)" --target zadiz zadiz-boardsim >/dev/null
fi
dir=$(mktemp -d)
trap 'kill $simpid $zpid 2>/dev/null || true; rm -rf "$dir"' EXIT
spans=$(( (lines + 29) / 30 ))
cat > "$dir/sim.cfg" <<CFG
USER = zadiz
PASSWORD = zadiz
DSP = 1 : INTCH/DSS1*$lines, VOC/VOC*$lines
CFG
"$sim" --config "$dir/sim.cfg" --port 0 --ctl "$dir/sim.ctl" >"$dir/sim.out" 2>"$dir/sim.err" &
simpid=$!
for _ in $(seq 1 100); do grep -q listening "$dir/sim.out" 2>/dev/null && break; sleep 0.1; done
port=$(sed -n 's/.*:\([0-9]*\) control.*/\1/p' "$dir/sim.out")
ctl() { "$sim" ctl --ctl "$dir/sim.ctl" "$@"; }
cat > "$dir/ZaDizRun.cfg" <<CFG
VIR_LINES_NUM = 0
LOAD_DELAY = 5
SOUND_DEVICE = null
IS_WRITE_LOG = 0
0-$((lines - 1)) = answer.zs
CFG
printf 'SERVER_ADDR = 127.0.0.1\nSERVER_PORT = %s\nUSER_NAME = zadiz\nUSER_PWD = zadiz\n' "$port" \
  > "$dir/XMS.cfg"
printf 'WaitRing(0)\nPlay("prompt.al")\nHangup()\n' > "$dir/answer.zs"
head -c 24000 /dev/zero | tr '\0' '\125' > "$dir/prompt.al"
"$zadiz" --headless --dir "$dir" >"$dir/zadiz.out" 2>&1 &
zpid=$!
for _ in $(seq 1 600); do grep -q Started "$dir/zadiz.out" 2>/dev/null && break; sleep 0.2; done
# Every script waits in WaitRing once its line has loaded.
sleep $(( lines / 40 + 5 ))
ctl stats reset >/dev/null
hz=$(getconf CLK_TCK)
t0=$(awk '{print $14 + $15}' "/proc/$zpid/stat"); s0=$(date +%s.%N)
calls=$(( rate * seconds ))
# The calls are offered by one process talking to the simulator's control socket directly,
# paced against the clock: starting a control client per call cannot keep 20 calls a second on a
# busy machine. It prints the calls refused and the rate it reached.
read -r busy offered < <(python3 - "$dir/sim.ctl" "$calls" "$rate" "$lines" <<'PY'
import socket, sys, time
path, calls, rate, lines = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
busy = 0
start = time.monotonic()
for i in range(calls):
    due = start + i / rate
    now = time.monotonic()
    if now < due:
        time.sleep(due - now)
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(path)
    s.sendall(b"call %d --from 1380000 --to 95555\n" % (i % lines))
    reply = s.makefile().readline()
    s.close()
    if not reply.startswith("OK"):
        busy += 1
print(busy, "%.1f" % (calls / (time.monotonic() - start)))
PY
)
sleep 5  # the last prompts end
t1=$(awk '{print $14 + $15}' "/proc/$zpid/stat"); s1=$(date +%s.%N)
cpu=$(awk -v a="$t0" -v b="$t1" -v s="$s0" -v e="$s1" -v hz="$hz" \
  'BEGIN {printf "%.1f", (b - a) / hz / (e - s) * 100}')
echo "$lines board lines ($spans E1 spans), $rate calls/s for $seconds s (offered $offered/s):"
echo "  platform CPU ${cpu}% of one core; calls refused by a busy line: $busy"
echo "  $(ctl stats)"
"$zadiz" --ctl quit --dir "$dir" >/dev/null || true
wait $zpid || true
ctl quit >/dev/null || true
