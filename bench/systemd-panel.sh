#!/usr/bin/env bash
# How soon the Qt window's status panel follows a start and a stop of the POS
# unit made from outside: a private dbus-daemon standing for the system bus,
# the systemd stand-in of the tests on it (the unit takes 2 s to stop), and the
# benchmark; all stopped afterwards. Prints the figures; nothing is checked.
#   bench/systemd-panel.sh [rounds]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build/bench"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDBTOOL_WITH_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target bench_systemd_panel >/dev/null

WORK="$(mktemp -d /tmp/dbtool-bench-bus-XXXXXX)"  # short: a socket path has room for 107 bytes
pids=()
# The stand-in before the bus it is on.
trap 'for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; wait "${pids[i]}" 2>/dev/null; done; rm -rf "$WORK"' EXIT
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$WORK/bus"
cat >"$WORK/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <listen>$DBUS_SYSTEM_BUS_ADDRESS</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/><allow own="*"/><allow send_destination="*"/><allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
mkfifo "$WORK/ready"
dbus-daemon --nofork --nosyslog --print-address=1 --config-file="$WORK/bus.conf" >"$WORK/ready" 2>"$WORK/bus.err" &
pids+=($!)
read -r _ <"$WORK/ready"
/usr/bin/python3 "$ROOT/tests/services/systemd_mock.py" --log /dev/null \
    --units '{"srvFrontol.service": {"ActiveState": "active", "stopSeconds": 2}}' >"$WORK/ready" 2>"$WORK/mock.err" &
pids+=($!)
read -r _ <"$WORK/ready"
XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$WORK}" QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" "$BUILD/bench/systemd_panel/bench_systemd_panel" "${1:-10}"
