#!/usr/bin/env bash
# Builds the benchmarks and runs them against a private Firebird server of
# their own, which is stopped afterwards. Prints the figures; nothing is checked.
#   bench/run.sh [size of the big database in MB] [runs]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build/bench"
SERVER="$BUILD/firebird"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDBTOOL_WITH_TESTS=OFF >/dev/null
targets=bench_maintenance
# The memo benchmark is there when Qt is.
if cmake --build "$BUILD" --target help | grep -q '^bench_qt_memo:'; then targets="$targets bench_qt_memo"; fi
cmake --build "$BUILD" --target $targets
trap '"$ROOT/scripts/firebird-server" stop "$SERVER"' EXIT
"$ROOT/scripts/firebird-server" start "$SERVER"
eval "$("$ROOT/scripts/firebird-server" env "$SERVER")"
"$BUILD/bench/maintenance/bench_maintenance" "$BUILD/work" "${1:-220}" "${2:-3}"
if [ -x "$BUILD/bench/qt_memo/bench_qt_memo" ]; then
    # The memo benchmark needs no screen; without a display Qt would refuse to start.
    QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" "$BUILD/bench/qt_memo/bench_qt_memo"
fi
