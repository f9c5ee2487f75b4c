#!/usr/bin/env bash
# Copy throughput against cp and curl -T; prints the figures, checks nothing.
#   bench/offsite/run.sh [MB] [runs]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="$ROOT/build/bench"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDBTOOL_WITH_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target bench_offsite >/dev/null
"$BUILD/bench/offsite/bench_offsite" "${TMPDIR:-/tmp}/dbtool-bench-offsite-$$" "${1:-1024}" "${2:-5}" \
    "$ROOT/tests/offsite/webdav-server"
