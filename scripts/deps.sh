#!/usr/bin/env bash
# Installs every Debian package ZaDiz needs to build, test and run its demo (packages.txt), or
# those of another list given as the argument (packages-pkg.txt: what building and checking the
# Debian packages needs besides). Idempotent: does nothing when everything is present, runs
# 'apt-get update' once otherwise.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
list=${1:-$here/packages.txt}
mapfile -t wanted < <(grep -Ev '^\s*(#|$)' "$list" | tr -d ' \t')
missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "deps: installing ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
