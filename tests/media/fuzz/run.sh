#!/bin/sh
# Builds the WAV reader fuzz target with clang's libFuzzer and runs it.
#   tests/media/fuzz/run.sh [seconds]   (default 600)
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
out=${FUZZ_OUT:-$root/build/fuzz-media}
secs=${1:-600}
mkdir -p "$out/corpus"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I"$root" \
  "$here/WavReaderFuzz.cpp" "$here/LogStub.cpp" \
  "$root/media/G711.cpp" "$root/media/WavFile.cpp" "$root/media/VocFile.cpp" "$root/media/WaveUnits.cpp" \
  -o "$out/wav_reader_fuzz"
# Seeds: one well-formed file of each layout, made by sox when it is there.
if command -v sox >/dev/null 2>&1 && [ ! -e "$out/corpus/seed-alaw.wav" ]; then
  sox -n -r 8000 -c 1 -e a-law "$out/corpus/seed-alaw.wav" synth 0.05 sine 440 2>/dev/null || true
  sox -n -r 8000 -c 1 -e u-law "$out/corpus/seed-ulaw.wav" synth 0.05 sine 440 2>/dev/null || true
  sox -n -r 8000 -c 1 -e signed -b 16 "$out/corpus/seed-pcm.wav" synth 0.05 sine 440 2>/dev/null || true
fi
cd "$out"
exec ./wav_reader_fuzz -max_total_time="$secs" -max_len=8192 -print_final_stats=1 corpus
