#!/usr/bin/env bash
# The zip for those who copy the exe: one folder with the exe the tests ran
# (byte for byte), the example DBTOOL.INI and the short text, both CRLF, the
# text UTF-8 with a byte-order mark (Notepad on Windows 7 needs it).
#   zip.sh ZIP VERSION DBTOOL.EXE
set -euo pipefail
zip="$1" version="$2" exe="$3"
[ -f "$zip" ] || { echo "no $zip: scripts/package makes it (scripts/build.d/70-package.sh)"; exit 1; }
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
(cd "$work" && cmake -E tar xf "$zip")
top="$work/dbtool-$version"
listed="$(cd "$work" && find . -mindepth 1 | sort | tr '\n' ' ')"
echo "zip: $listed"
[ "$listed" = "./dbtool-$version ./dbtool-$version/DBTOOL.INI ./dbtool-$version/README.txt ./dbtool-$version/dbtool.exe " ] ||
    fail "not one folder dbtool-$version with dbtool.exe, DBTOOL.INI and README.txt"
cmp -s "$top/dbtool.exe" "$exe" || fail "dbtool.exe is not $exe (run scripts/package again)"
for f in DBTOOL.INI README.txt; do
    [ -s "$top/$f" ] && ! grep -qv $'\r$' "$top/$f" || fail "$f: not every line ends in CRLF"
done
[ "$(head -c 3 "$top/README.txt" | od -An -tx1 | tr -d ' ')" = efbbbf ] || fail "README.txt has no UTF-8 byte-order mark"
grep -q "dbtool $version" "$top/README.txt" || fail "README.txt does not name version $version"
grep -q '^\[setup\]' "$top/DBTOOL.INI" || fail "DBTOOL.INI has no [setup]"
[ "$failures" -eq 0 ] || exit 1
echo "all good"
