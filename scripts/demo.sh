#!/usr/bin/env bash
# Installs dependencies, builds the platform and the board simulator (release configuration) and
# runs the platform on the demo run folder.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
build="$top/build/release"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZADIZ_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target zadiz zadiz-boardsim
exec "$build/app/zadiz" --headless --dir "$top/demo" "$@"
