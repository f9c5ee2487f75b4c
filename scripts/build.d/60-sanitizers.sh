#!/usr/bin/env bash
# A second tree, build/sanitize, built with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer: the fuzz targets (libFuzzer; the library code
# carries its coverage instrumentation) and the unit tests that need neither
# Qt nor a server. The Linux tree's CTest runs them (tests/fuzz/CMakeLists.txt).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/common.sh"
cd "$ROOT"

TREE="${DBTOOL_SANITIZE_DIR:-$ROOT/build/sanitize}"
CC=$(command -v clang-14 || command -v clang)
CXX=$(command -v clang++-14 || command -v clang++)
SANITIZE="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"

start=$SECONDS
cmake -S "$ROOT" -B "$TREE" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" \
    -DCMAKE_C_FLAGS="$SANITIZE" \
    -DCMAKE_CXX_FLAGS="$SANITIZE -fsanitize=fuzzer-no-link" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST \
    -DDBTOOL_FUZZERS=ON -DDBTOOL_WITH_QT=OFF -DDBTOOL_WITH_BENCH=OFF >/dev/null
cmake --build "$TREE" -j "$JOBS" --target dbtool_fuzzers \
    unit_tests app_tests ini_tests maintenance_tests loader_tests service_tests launcher_tests
echo "sanitizer tree built in $((SECONDS - start)) s: $TREE"
