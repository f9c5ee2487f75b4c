#!/usr/bin/env bash
# The Windows cross builds, both bitnesses: dbtool.exe and the test programs
# that the Linux build's CTest runs under Wine (tests/windows).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/common.sh"
cd "$ROOT"

for preset in windows-i686 windows-x64; do
    start=$SECONDS
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$JOBS" --target wine_bundle
    echo "$preset built in $((SECONDS - start)) s: build/$preset/dbtool.exe"
done
