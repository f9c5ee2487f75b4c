#!/usr/bin/env bash
# The window of dbtool.exe (i686) under Wine while the POS service takes 10 s
# to stop, and how soon its status panel follows a change made from outside:
# builds the exe, the test service and the benchmark, starts a Wine session
# of its own (stopped afterwards) and prints the figures. Needs the Wine prefix
# (scripts/setup.d/50-wine.sh).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build/bench-windows-i686"
WORK="$ROOT/build/bench-wine-service"
cmake -S "$ROOT" -B "$BUILD" -G Ninja --toolchain "$ROOT/cmake/toolchain-i686-w64-mingw32.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DDBTOOL_WITH_BENCH=ON >/dev/null
cmake --build "$BUILD" --target dbtool bench_wine_service >/dev/null

export DBTOOL_WINEPREFIX="$ROOT/build/wine-prefix"
mkdir -p "$WORK"
trap '"$ROOT/tests/windows/wine-session.sh" stop "$WORK/session"' EXIT
"$ROOT/tests/windows/wine-session.sh" start "$WORK/session"
"$ROOT/tests/windows/wine-session.sh" run "$WORK/session" 300 \
    "$BUILD/bench/wine_service/bench_wine_service.exe" "$BUILD/dbtool.exe" "$BUILD/tests/windows/dbtool_test_service.exe"
