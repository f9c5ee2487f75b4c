#!/usr/bin/env bash
# The built dbtool installed where README says (/usr/local/bin, /usr/bin),
# scheduled by root with the real unit folder /etc/systemd/system: all in a
# private mount namespace whose tmpfs mounts hide the machine's own folders,
# against the systemd stand-in on a private bus. Checks the units systemd's
# own reader gets, the run's account, and the refusals of a folder others can
# write. Skipped (77) unless root with unshare.
#   installed-as-root.sh DBTOOL DBUS_DAEMON PYTHON STAND_IN SYSTEMD_ANALYZE
set -euo pipefail
if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null; then
    echo "needs root and unshare: skipped"
    exit 77
fi
if [ -z "${DBTOOL_IN_NAMESPACE:-}" ]; then
    exec env DBTOOL_IN_NAMESPACE=1 unshare -m --propagation private "$0" "$@"
fi
tool="$1" daemon="$2" python="$3" standin="$4" analyze="$5"
work="$(mktemp -d /tmp/dbtool-installed-XXXXXX)"
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
chmod 0755 "$work"
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

for dir in /usr/local/bin /etc/systemd/system; do
    mkdir -p "$dir"
    mount -t tmpfs -o mode=0755 tmpfs "$dir"
done
install -m 0755 "$tool" /usr/local/bin/dbtool

# The database folder of the server's account (firebird, where Firebird is
# installed; nobody stands for it otherwise), its settings root's own.
owner=firebird
id "$owner" >/dev/null 2>&1 || owner=nobody
mkdir -p "$work/db" "$work/cfg/dbtool"
chown "$owner" "$work/db"
printf '[frmMain]\nDE=%s\n' "$work/db" >"$work/cfg/dbtool/dbtool.ini"
chmod 0600 "$work/cfg/dbtool/dbtool.ini"

cat >"$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <listen>unix:path=$work/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/><allow own="*"/><allow send_destination="*"/><allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
"$daemon" --nofork --nosyslog --config-file="$work/bus.conf" 2>"$work/bus.err" &
for _ in $(seq 100); do [ -S "$work/bus" ] && break; sleep 0.1; done
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/bus"
"$python" "$standin" --unit-dir /etc/systemd/system --log "$work/calls.log" >"$work/standin.out" 2>"$work/standin.err" &
for _ in $(seq 300); do grep -qx ready "$work/standin.out" 2>/dev/null && break; sleep 0.1; done
grep -qx ready "$work/standin.out" || { echo "the systemd stand-in did not start"; cat "$work/standin.err"; exit 1; }

run() {  # the installed tool, as root; its exit code in $rc, its lines in $out
    set +e
    out="$(env -i PATH=/usr/bin:/bin HOME=/root XDG_CONFIG_HOME="$work/cfg" DBUS_SYSTEM_BUS_ADDRESS="$DBUS_SYSTEM_BUS_ADDRESS" \
        /usr/local/bin/dbtool "$@" 2>&1)"
    rc=$?
    set -e
    printf '$ dbtool %s  (exit code %d)\n%s\n' "$*" "$rc" "$out"
}

run schedule daily 02:30
[ "$rc" -eq 0 ] || fail "schedule daily exited $rc"
unit=/etc/systemd/system/dbtool-backup.service
grep -qx "User=$owner" "$unit" || fail "the run is not the database folder's owner's"
grep -qxF "ExecStart=\"/usr/local/bin/dbtool\" backup --database-dir \"$work/db\"" "$unit" || fail "ExecStart: $(grep ExecStart "$unit")"
grep -qxF "LoadCredential=dbtool.ini:$work/cfg/dbtool/dbtool.ini" "$unit" || fail "no settings credential"
grep -qxF "Command: /usr/local/bin/dbtool backup --database-dir $work/db" <<<"$out" || fail "show does not print the command as given"
said="$("$analyze" verify "$unit" /etc/systemd/system/dbtool-backup.timer 2>&1)" || fail "systemd-analyze verify: $said"
# (systemd warns of the account nobody, which stands in only where there is no firebird)
said="$(grep -v 'Special user nobody configured' <<<"$said" || true)"
[ -z "$said" ] || fail "systemd-analyze verify said: $said"
score="$("$analyze" security --offline=yes "$unit" 2>&1 | sed -n 's/.*Overall exposure level for dbtool-backup.service: \([0-9.]*\).*/\1/p')"
echo "systemd-analyze security exposure, installed: $score"
awk -v s="$score" 'BEGIN { exit !(s != "" && s < 2.0) }' || fail "exposure $score"
[ -d "$work/db/Arhiv" ] && [ "$(stat -c %U "$work/db/Arhiv")" = "$owner" ] || fail "no Arhiv of the run's account"

# Ordinary users could change the program: refused in one line, nothing rewritten.
before="$(cat "$unit")"
chmod 0777 /usr/local/bin
run schedule daily 03:00
[ "$rc" -eq 3 ] || fail "a world-writable /usr/local/bin: exit code $rc"
[ "$out" = "schedule daily: /usr/local/bin can be changed by users other than root (mode 0777): chmod go-w /usr/local/bin, or install dbtool in /usr/bin" ] ||
    fail "the refusal line: $out"
[ "$(cat "$unit")" = "$before" ] || fail "the units changed after a refusal"
chmod 0755 /usr/local/bin
chmod 0644 "$work/cfg/dbtool/dbtool.ini"
chmod 0666 "$work/cfg/dbtool/dbtool.ini"
run schedule daily 03:00
[ "$rc" -eq 3 ] && grep -qF "$work/cfg/dbtool/dbtool.ini can be changed by users other than root" <<<"$out" || fail "settings 0666 not refused"
chmod 0600 "$work/cfg/dbtool/dbtool.ini"

run schedule remove
[ "$rc" -eq 0 ] && [ ! -e "$unit" ] || fail "remove"
[ "$failures" -eq 0 ] || exit 1
echo "all good"
