#!/usr/bin/env bash
# The shipped artifacts (scripts/package) into build/package, where the tests
# of tests/package check them.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/common.sh"
"$ROOT/scripts/package" "$ROOT/build/package"
