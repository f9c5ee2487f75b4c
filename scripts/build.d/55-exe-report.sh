#!/usr/bin/env bash
# After the Windows builds: the exes' size and imports; fails when the shipped
# exe is 1 MiB or larger or needs more than Windows 7 SP1.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/common.sh"
"$ROOT/scripts/exe-report"
