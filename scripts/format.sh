#!/usr/bin/env bash
# Applies the house style (.clang-format) to every C++ file git knows of.
# With --check it changes nothing and fails, listing the files, when any file is unformatted.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
fmt=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$fmt" ]; then
  echo "format: clang-format is not installed (scripts/deps.sh installs it)" >&2
  exit 2
fi
mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' '*.cc' '*.hpp' | while read -r f; do [ -f "$f" ] && echo "$f"; done)
if [ "${1:-}" = "--check" ]; then
  report=$(printf '%s\0' "${files[@]}" | xargs -0 "$fmt" --dry-run 2>&1 || true)
  if [ -n "$report" ]; then
    echo "format: these files do not follow .clang-format (run scripts/format.sh):" >&2
    grep -oE '^[^:]+:[0-9]+:[0-9]+: (warning|error)' <<<"$report" | cut -d: -f1 | sort -u | sed 's/^/  /' >&2
    exit 1
  fi
  echo "format: ${#files[@]} files follow .clang-format"
  exit 0
fi
printf '%s\0' "${files[@]}" | xargs -0 "$fmt" -i
