#!/usr/bin/env bash
# Takes the pictures of docs/console.md: the window and a debug page, drawn on a virtual X
# display (Xvfb) by the window's own test program. Needs a test build (see README) with the
# window built.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build/test}
mkdir -p "$top/docs/images"
ZADIZ_SCREENSHOT_DIR="$top/docs/images" QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1600x900x24" \
  "$build/tests/console/test_console" --gtest_also_run_disabled_tests \
  --gtest_filter='Debugger.DISABLED_Screenshots'
ls -l "$top"/docs/images/console-*.png
