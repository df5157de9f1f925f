#!/usr/bin/env bash
# Builds the Debian package, installs it and starts the platform on the installed example run
# folder the way the systemd unit does, then asks it for its line grid and stops it.
#
# With systemd running (a real Debian 12 machine): the package is installed with apt and the
# unit is started with systemctl. Without systemd (a container): the package is installed into a
# scratch root with dpkg --root, and the unit's ExecStart command line is run from there.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
build="$top/build/pkg"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZADIZ_TESTS=OFF -DZADIZ_BENCH=OFF >/dev/null
# cpack builds every target of the tree first; building them here shows the compiler output.
cmake --build "$build" -j"$(nproc)"
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls -t "$build"/zadiz_*.deb | head -1)
echo "package: $deb"
dpkg-deb --info "$deb" | sed -n '/Package:/,/Description:/p'
dpkg-deb --contents "$deb" | awk '{print $6}' | grep -E 'zadiz$|zadiz-boardsim$|zadiz.service|ZaDizRun.cfg|index|README.md$' || true

unit=/lib/systemd/system/zadiz.service
if [ -d /run/systemd/system ]; then
  apt-get install -y "$deb"
  systemctl daemon-reload
  systemctl start zadiz
  for _ in $(seq 50); do
    /opt/zadiz/bin/zadiz --ctl status --dir /opt/zadiz/run 2>/dev/null && break
    sleep 0.2
  done
  systemctl status --no-pager zadiz | head -5
  systemctl stop zadiz
  echo "OK: the package installed and systemd ran the platform on /opt/zadiz/run"
  exit 0
fi

echo "systemd is not running here: installing into a scratch root and running the unit's ExecStart"
root=$(mktemp -d /tmp/zadiz-pkg-XXXXXX)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
# Dependencies are the host's (the binaries run against its libraries).
dpkg --root="$root" --force-depends --force-script-chrootless --log=/dev/null -i "$deb" >/dev/null
exec_start=$(sed -n 's/^ExecStart=//p' "$root$unit")
echo "unit ExecStart: $exec_start"
# The unit's paths, under the scratch root.
cmd=${exec_start//\/opt\/zadiz/$root\/opt\/zadiz}
echo "running: $cmd"
$cmd >"$root/zadiz.out" 2>"$root/zadiz.err" &
pid=$!
ctl="$root/opt/zadiz/bin/zadiz --ctl status --dir $root/opt/zadiz/run"
for _ in $(seq 100); do
  if status=$($ctl 2>/dev/null); then break; fi
  sleep 0.2
done
cat "$root/zadiz.out"
echo "$status"
"$root/opt/zadiz/bin/zadiz" --ctl quit --dir "$root/opt/zadiz/run"
wait "$pid"
echo "exit status $?"
case "$status" in
  OK*) echo "OK: the package installed and the platform ran on its example run folder" ;;
  *) echo "FAILED: no status from the platform"; cat "$root/zadiz.err"; exit 1 ;;
esac
