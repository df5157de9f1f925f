#!/usr/bin/env bash
# SIP scale benchmark: N concurrent calls from sipp on loopback, each answered by a SIP line and
# played a prompt of S seconds, then hung up by the platform. Prints the platform's processor use
# (percent of one core) during the calls, the calls sipp saw succeed, and how evenly the
# platform's RTP packets arrived (inter-packet gap percentiles, from rtp_peer.c, which sends each
# call's audio back too and keeps up with a thousand calls; rtp_sink.py is the receive-only
# fallback when no C compiler is at hand).
# Usage: bench/sip/sip_bench.sh [ZADIZ_BINARY] [N] [S]   (default 200 calls, 20 s)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
zadiz=${1:-$top/build/release/app/zadiz}
n=${2:-200}
secs=${3:-20}
if [ ! -x "$zadiz" ]; then
  cmake -S "$top" -B "$top/build/release" -DCMAKE_BUILD_TYPE=Release -DZADIZ_TESTS=OFF >/dev/null
  cmake --build "$top/build/release" -j"$(nproc)" --target zadiz >/dev/null
fi
hz=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
dir=$(mktemp -d)
sip_port=25060
sink_port=40000
cat > "$dir/ZaDizRun.cfg" <<CFG
VIR_LINES_NUM = 0
LOAD_DELAY = 5
SOUND_DEVICE = null
IS_WRITE_LOG = 1
0-$((n - 1)) = answer.zs
CFG
cat > "$dir/SIP.cfg" <<CFG
SIP_LINES_NUM = $n
SIP_LISTEN = 127.0.0.1:$sip_port
RTP_PORTS = 41000-42999
SIP_MAX_RPS = 100000
CFG
sox -n -r 8000 -c 1 -e a-law "$dir/prompt.wav" synth "$secs" sine 400-1200
printf 'SetSndDir("%s", "", "")\nr = WaitRing(1)\nr = Play("prompt.wav")\nHangup()\n' "$dir" > "$dir/answer.zs"
{ echo SEQUENTIAL; for i in $(seq 0 $((n - 1))); do echo "$((sink_port + i))"; done; } > "$dir/ports.csv"

"$zadiz" --headless --dir "$dir" >"$dir/run.out" 2>&1 &
pid=$!
for _ in $(seq 1 $((n / 5 + 120))); do
  # The load pass ends with "Run End." in the main log (RawLog.txt only at IS_WRITE_LOG = 2).
  grep -qs "Run End." "$dir"/msg_log*.txt "$dir/RawLog.txt" && break
  sleep 1
done
sleep 3
if cc -O2 -o "$dir/rtp_peer" "$here/rtp_peer.c" 2>"$dir/cc.err"; then
  "$dir/rtp_peer" "$sink_port" "$n" $((secs + n / 20 + 15)) >"$dir/sink.out" &
else
  python3 "$here/rtp_sink.py" "$sink_port" "$n" $((secs + n / 20 + 15)) >"$dir/sink.out" &
fi
sink=$!
until grep -q READY "$dir/sink.out"; do sleep 0.2; done
t0=$(cpu_ticks $pid); s0=$(date +%s.%N)
# All calls start within a few seconds and overlap for most of the prompt.
sipp -sf "$here/uac_bench.xml" -inf "$dir/ports.csv" -i 127.0.0.1 -p 25070 -m "$n" -l "$n" \
  -r 50 -nostdin -trace_stat -stf "$dir/stat.csv" "127.0.0.1:$sip_port" >"$dir/sipp.out" 2>&1 || true
t1=$(cpu_ticks $pid); s1=$(date +%s.%N)
wait $sink || true
echo "calls: $n, prompt ${secs} s"
grep -E "Successful call|Failed call" "$dir/sipp.out" | tail -2 | sed 's/  */ /g'
awk -v a="$t0" -v b="$t1" -v x="$s0" -v y="$s1" -v hz="$hz" \
  'BEGIN { printf "platform cpu: %.1f %% of one core over %.1f s\n", (b - a) / hz / (y - x) * 100, y - x }'
cat "$dir/sink.out" | grep -v READY
"$zadiz" --ctl quit --dir "$dir" >/dev/null 2>&1 || kill $pid
wait $pid 2>/dev/null || true
echo "run folder: $dir"
