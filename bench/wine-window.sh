#!/usr/bin/env bash
# The window of dbtool.exe (i686) under Wine while it restores a database of
# some hundred megabytes: builds the exe and the benchmark, starts a private
# Firebird server and a Wine session of their own (stopped afterwards), and
# prints the figures. Needs the Linux build's test bridge for gds32.dll and the
# Wine prefix (scripts/setup.d/50-wine.sh).
#   bench/wine-window.sh [size of the database in MB, default 300]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build/bench-windows-i686"
WORK="$ROOT/build/bench-wine"
BRIDGE="$ROOT/build/linux/tests/windows/gds32/i686"
[ -f "$BRIDGE/gds32.dll" ] || { echo "no gds32 test bridge in $BRIDGE: build the Linux tree first" >&2; exit 1; }
cmake -S "$ROOT" -B "$BUILD" -G Ninja --toolchain "$ROOT/cmake/toolchain-i686-w64-mingw32.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DDBTOOL_WITH_BENCH=ON >/dev/null
cmake --build "$BUILD" --target dbtool bench_wine_window >/dev/null

export DBTOOL_WINEPREFIX="$ROOT/build/wine-prefix"
mkdir -p "$WORK"
trap '"$ROOT/tests/windows/wine-session.sh" stop "$WORK/session"; "$ROOT/scripts/firebird-server" stop "$WORK/firebird"' EXIT
"$ROOT/scripts/firebird-server" start "$WORK/firebird"
"$ROOT/tests/windows/wine-session.sh" start "$WORK/session"
export WINEDLLPATH="$BRIDGE" DBTOOL_GDS32="$BRIDGE/gds32.dll" DBTOOL_DB_MEGABYTES="${1:-300}"
"$ROOT/tests/windows/with-database.sh" "$WORK/firebird" "$WORK/db" \
    "$ROOT/tests/windows/wine-session.sh" run "$WORK/session" 900 \
    "$BUILD/bench/wine_window/bench_wine_window.exe" "$BUILD/dbtool.exe"
