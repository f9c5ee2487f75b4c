#!/usr/bin/env bash
# `dbtool --version` (one line: name, version, the commit when the build knew
# it, the platform) and, for the exe, its version resource as the Windows API
# reads it back.
#   version.sh SOURCE_DIR VERSION PLATFORM DBTOOL
#   version.sh SOURCE_DIR VERSION PLATFORM DBTOOL.EXE VERSION_PROBE.EXE WINE_STATE_DIR
set -euo pipefail
source_dir="$1" version="$2" platform="$3" exe="$4"
probe="${5:-}" state="${6:-}"
session="$source_dir/tests/windows/wine-session.sh"
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
run() {
    if [ -n "$probe" ]; then "$session" run "$state" 120 "$@"; else "$@"; fi
}

[ -f "$exe" ] || { echo "no $exe (the build did not make it)"; exit 1; }
line="$(run "$exe" --version)" || fail "--version exited with $?"
echo "--version: $line"
re="^dbtool ${version//./\\.}( \(commit ([0-9a-f]+)(-dirty)?\))? $platform\$"
if [[ ! "$line" =~ $re ]]; then
    fail "not one line \"dbtool $version (commit C) $platform\""
elif head="$(git -C "$source_dir" rev-parse HEAD 2>/dev/null)"; then
    commit="${BASH_REMATCH[2]}"
    [ -n "$commit" ] || fail "built from a git tree, but no commit named"
    [ -z "$commit" ] || [[ "$head" == "$commit"* ]] || fail "commit $commit is not HEAD $head (build again)"
fi

if [ -n "$probe" ]; then
    info="$(run "$probe" "$(printf 'Z:%s' "${exe//\//\\}")")" || fail "the version resource cannot be read: $info"
    printf '%s\n' "$info"
    expect() {
        grep -qxF -- "$1" <<<"$info" || fail "no \"$1\" in the version resource"
    }
    expect "fixed $version.0 $version.0"
    expect "manifest $version.0"
    expect "FileVersion=$version"
    expect "ProductVersion=$version"
    expect "ProductName=dbtool"
    expect "OriginalFilename=dbtool.exe"
    grep -q '^FileDescription=..' <<<"$info" || fail "no FileDescription"
fi
[ "$failures" -eq 0 ] || exit 1
echo "all good"
