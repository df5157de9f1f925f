#!/bin/sh
# One fuzz target's short run, as the test command makes it:
#   smoke.sh TARGET SEED_DIR WORK_DIR [libFuzzer flags...]
# Every seed runs first, then new inputs for FUZZ_SECONDS (5) seconds; new inputs are kept in
# WORK_DIR/new. FUZZ_SEEDS_FROM names a script that writes the seeds (into WORK_DIR/seeds).
set -e
target=$1 seeds=$2 work=$3
shift 3
mkdir -p "$work/new"
if [ -n "${FUZZ_SEEDS_FROM:-}" ]; then
  seeds=$work/seeds
  rm -rf "$seeds"
  python3 "$FUZZ_SEEDS_FROM" "$seeds"
fi
if [ -z "$(ls -A "$seeds" 2>/dev/null)" ]; then
  echo "smoke: no seeds in $seeds" >&2
  exit 1
fi
exec "$target" -max_total_time="${FUZZ_SECONDS:-5}" -timeout=30 -rss_limit_mb=2048 \
  -print_final_stats=1 "$@" "$work/new" "$seeds"
