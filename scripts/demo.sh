#!/usr/bin/env bash
# Installs dependencies, builds the platform and the board simulator (release configuration) and
# runs the platform on the demo run folder.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
build="$top/build/release"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZADIZ_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target zadiz zadiz-boardsim zadiz-voicegen
# The number-reading word files are spoken by the speech synthesizer, not kept in the repository.
[ -f "$top/demo/sound/cn/yuan.WAV" ] ||
  python3 "$top/tools/voicegen/number-words.py" "$build/tools/zadiz-voicegen" "$top/demo/sound"
exec "$build/app/zadiz" --headless --dir "$top/demo" "$@"
