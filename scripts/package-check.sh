#!/usr/bin/env bash
# Builds the Debian packages (zadiz, zadiz-console, zadiz-tools, zadiz-doc) in a fresh build
# folder, checks them with lintian (no error allowed), installs them and starts the platform the
# way its unit does: as the user zadiz, configuration in /etc/zadiz, run folder /var/lib/zadiz,
# logs in /var/log/zadiz. It asks for the line grid, reloads, stops the platform, and checks an
# upgrade that keeps a local edit and a purge that keeps the run folder.
#
# With systemd running (a real Debian 12 machine): the packages are installed with apt and the
# unit is started with systemctl. Without systemd (a container): they are installed into a
# scratch root with dpkg --root, and the unit's ExecStart runs from there as the user zadiz, with
# the unit's umask, capability bounding set (empty) and no-new-privileges.
#
#   scripts/package-check.sh [--keep-build]   (--keep-build: reuse build/pkg instead of a fresh one)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
"$top/scripts/deps.sh" "$top/scripts/packages-pkg.txt"
build="$top/build/pkg"
[ "${1:-}" = "--keep-build" ] || rm -rf "$build"
fail() {
  echo "FAILED: $*"
  exit 1
}

# ---- build ----------------------------------------------------------------------------------
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZADIZ_TESTS=OFF -DZADIZ_BENCH=OFF >/dev/null
# cpack builds every target of the tree first; building them here shows the compiler output.
cmake --build "$build" -j"$(nproc)"
rm -f "$build"/zadiz*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/zadiz_*.deb "$build"/zadiz-console_*.deb "$build"/zadiz-tools_*.deb "$build"/zadiz-doc_*.deb)
for deb in "${debs[@]}"; do
  [ -f "$deb" ] || fail "no package $deb"
  echo "== $(basename "$deb")"
  for field in Package Version Architecture Section Depends Recommends Suggests; do
    value=$(dpkg-deb -f "$deb" "$field")
    [ -z "$value" ] || echo "$field: $value"
  done
done
platform_deb=${debs[0]}
if dpkg-deb -f "$platform_deb" Depends | grep -qi 'qt'; then
  fail "zadiz depends on Qt: $(dpkg-deb -f "$platform_deb" Depends)"
fi
dpkg-deb -f "${debs[1]}" Depends | grep -q 'libqt6' || fail "zadiz-console does not depend on Qt 6"
echo "conffiles of zadiz: $(dpkg-deb --ctrl-tarfile "$platform_deb" | tar -xO ./conffiles | tr '\n' ' ')"
dpkg-deb -c "$platform_deb" | awk '{print $6}' |
  grep -E 'usr/bin/|etc/zadiz/|systemd|usr/include/|man/' | sed 's/^/  /'

# ---- lintian --------------------------------------------------------------------------------
echo "== lintian"
lint=$(lintian --tag-display-limit 0 "${debs[@]}" 2>&1 | grep -v "running with root privileges" || true)
echo "${lint:-(nothing to report)}"
errors=$(grep -c '^E: ' <<<"$lint" || true)
echo "lintian: $errors errors, $(grep -c '^W: ' <<<"$lint" || true) warnings"
[ "$errors" -eq 0 ] || fail "lintian reports errors"

# ---- install and run ------------------------------------------------------------------------
unit=/lib/systemd/system/zadiz.service
if [ -d /run/systemd/system ]; then
  apt-get install -y "${debs[@]}"
  systemctl restart zadiz
  status=""
  for _ in $(seq 100); do
    if status=$(zadiz --ctl status --dir /var/lib/zadiz 2>/dev/null); then break; fi
    sleep 0.2
  done
  echo "$status"
  systemctl reload zadiz
  systemctl status --no-pager zadiz | head -5
  ps -o user=,args= -C zadiz
  systemctl stop zadiz
  case "$status" in
    OK*) echo "OK: the packages installed and systemd ran the platform as zadiz" ;;
    *) fail "no status from the platform" ;;
  esac
  exit 0
fi

echo "== systemd is not running here: installing into a scratch root and running the unit's ExecStart"
root=$(mktemp -d /tmp/zadiz-pkg-XXXXXX)
pid=""
cleanup() {
  [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT
chmod 755 "$root" # the service's user walks through it
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
# The maintainer scripts run here with DPKG_ROOT set; adduser cannot work on another root, so the
# service's user is made on this machine as postinst makes it.
if ! getent passwd zadiz >/dev/null; then
  adduser --quiet --system --group --home /var/lib/zadiz --no-create-home \
    --gecos "ZaDiz telephony platform" zadiz
fi
dpkg_root() { dpkg --root="$root" --force-depends --force-script-chrootless --log=/dev/null "$@"; }
# Dependencies are the host's (the binaries run against its libraries): dpkg's complaints about
# them are expected, and shown only when the installation fails.
dpkg_root -i "${debs[@]}" >"$root/dpkg.log" 2>&1 || { cat "$root/dpkg.log"; fail "dpkg -i"; }
ls -ld "$root/etc/zadiz" "$root/var/lib/zadiz" "$root/var/log/zadiz" | awk '{print "  " $1, $3 ":" $4, $9}'
MANPATH="$root/usr/share/man" man -w zadiz ZaDizRun.cfg SIP.cfg zadiz-boardsim zadiz-monitor |
  sed 's/^/  man: /' || fail "manual pages missing"
MANPATH="$root/usr/share/man" MANWIDTH=80 man zadiz 2>/dev/null | sed -n '1,4p'

# The unit's command lines and settings, with its paths under the scratch root.
setting() { sed -n "s/^$1=//p" "$root$unit"; }
under_root() {
  local text=$1 p
  for p in /usr/bin /etc/zadiz /var/lib/zadiz /var/log/zadiz; do text=${text//$p/$root$p}; done
  echo "$text"
}
user=$(setting User)
exec_start=$(setting ExecStart)
exec_reload=$(setting ExecReload)
workdir=$(under_root "$(setting WorkingDirectory)")
[ -n "$(setting CapabilityBoundingSet)" ] && fail "the unit keeps capabilities: $(setting CapabilityBoundingSet)"
echo "unit: User=$user UMask=$(setting UMask) ProtectSystem=$(setting ProtectSystem) ReadWritePaths=$(setting ReadWritePaths)"
echo "unit ExecStart: $exec_start"
# Always called in a subshell of its own (in the background, or in $(...)): it ends in exec.
as_service() {
  cd "$workdir" && umask "$(setting UMask)" &&
    exec setpriv --reuid "$user" --regid "$user" --init-groups --no-new-privs \
      --inh-caps=-all --bounding-set=-all -- "$@"
}
read -ra cmd <<<"$(under_root "$exec_start")"
echo "running as $user: ${cmd[*]}"
as_service "${cmd[@]}" >"$root/zadiz.out" 2>"$root/zadiz.err" &
pid=$!
zadiz="$root/usr/bin/zadiz"
status=""
for _ in $(seq 100); do
  # As root, the way an administrator asks the service; once every line runs its script.
  status=$("$zadiz" --ctl status --dir "$root/var/lib/zadiz" 2>/dev/null || true)
  [ "$(grep -c ' Running ' <<<"$status")" -lt 3 ] || break
  sleep 0.2
done
cat "$root/zadiz.out"
echo "runs as: $(ps -o user= -p "$pid")"
echo "$status"
read -ra reload <<<"$(under_root "$exec_reload")"
echo "unit ExecReload: $(as_service "${reload[@]}")"
kill -TERM "$pid" # KillSignal=SIGTERM, as systemctl stop
rc=0
wait "$pid" || rc=$?
pid=""
echo "exit status $rc"
if [ "$(grep -c ' Running ' <<<"$status")" -lt 3 ]; then
  cat "$root/zadiz.err"
  fail "the example's three lines do not run"
fi
[ "$rc" -eq 0 ] || fail "the platform ended with status $rc"
echo "log folder:"; ls -l "$root/var/log/zadiz" | tail -n +2 | awk '{print "  " $3, $9, $10, $11}'
if compgen -G "$root/var/lib/zadiz/msg_log*" >/dev/null || compgen -G "$root/var/lib/zadiz/RawLog*" >/dev/null; then
  fail "logs written in the run folder"
fi
[ -e "$root/var/log/zadiz/msg_log.txt" ] || fail "no main log in /var/log/zadiz"

# The generator grants the one capability only when a port below 1024 is configured.
generator="$root/lib/systemd/system-generators/zadiz-generator"
gen=$(mktemp -d)
ZADIZ_CONF_DIR="$root/etc/zadiz" "$generator" "$gen"
[ -e "$gen/zadiz.service.d" ] && fail "the generator granted a capability without a low port"
cp -r "$root/etc/zadiz" "$gen/conf"
echo "SIP_LISTEN = 0.0.0.0:506" >"$gen/conf/SIP.cfg"
ZADIZ_CONF_DIR="$gen/conf" "$generator" "$gen"
grep -h Capab "$gen"/zadiz.service.d/*.conf | sed 's/^/  with SIP_LISTEN on port 506: /'
rm -rf "$gen"

# An upgrade (here: the same packages again) keeps a local edit of a conffile and the run folder.
echo "// local edit" >>"$root/etc/zadiz/ZaDizRun.cfg"
echo "// local script" >"$root/var/lib/zadiz/scripts/local.zs"
dpkg_root -i "${debs[@]}" >"$root/dpkg.log" 2>&1 || { cat "$root/dpkg.log"; fail "dpkg -i again"; }
grep -q "local edit" "$root/etc/zadiz/ZaDizRun.cfg" || fail "the upgrade lost the local configuration"
[ -e "$root/var/lib/zadiz/scripts/local.zs" ] || fail "the upgrade lost the run folder's scripts"
echo "upgrade: /etc/zadiz/ZaDizRun.cfg kept its local edit, /var/lib/zadiz its scripts"
# A purge removes the configuration and the logs, and keeps the run folder.
dpkg_root -P zadiz-console zadiz-tools zadiz-doc zadiz 2>&1 | grep -vE '^\(Reading|^Removing|^Purging|not empty so not removed' || true
if [ -e "$root/etc/zadiz" ] || [ -e "$root/var/log/zadiz" ] || [ ! -e "$root/var/lib/zadiz/scripts" ]; then
  fail "purge: expected /etc/zadiz and /var/log/zadiz gone, /var/lib/zadiz kept"
fi
echo "purge: /etc/zadiz and /var/log/zadiz removed, /var/lib/zadiz kept"
echo "OK: the packages are lintian-clean, installed, and the platform ran as $user the way its unit runs it"
