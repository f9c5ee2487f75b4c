#!/usr/bin/env bash
# The command line's benchmarks against a private Firebird server of their
# own, stopped afterwards. Prints the figures; nothing is checked.
#   bench/cli/run.sh [size of the database in MB] [runs]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="$ROOT/build/bench"
SERVER="$BUILD/firebird-cli"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDBTOOL_WITH_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target bench_cli
trap '"$ROOT/scripts/firebird-server" stop "$SERVER"' EXIT
"$ROOT/scripts/firebird-server" start "$SERVER"
eval "$("$ROOT/scripts/firebird-server" env "$SERVER")"
"$BUILD/bench/cli/bench_cli" "$BUILD/work-cli" "${1:-250}" "${2:-3}"
