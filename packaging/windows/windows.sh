#!/usr/bin/env bash
# The Windows artifacts from the shipped exe (the i686 build): the installer
# (NSIS) and the zip for those who copy the exe, each with the example
# DBTOOL.INI and the short text (CRLF; the text UTF-8 with a byte-order mark,
# which Notepad on Windows 7 needs for the Cyrillic).
#   windows.sh DBTOOL.EXE OUTDIR VERSION
#     -> OUTDIR/dbtool-VERSION-setup.exe, OUTDIR/dbtool-VERSION-win32.zip
set -euo pipefail
exe="$1" out="$2" version="$3"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source_dir="$(cd "$here/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$out" "$work/dbtool-$version"
files="$work/dbtool-$version"

cp "$exe" "$files/dbtool.exe"
sed 's/$/\r/' "$here/DBTOOL.INI" >"$files/DBTOOL.INI"
{ printf '\xef\xbb\xbf'; sed -e "s/@VERSION@/$version/g" -e 's/$/\r/' "$here/README.txt"; } >"$files/README.txt"
# The same date on every file: the same zip from the same commit.
when="$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null || date +%s)"
touch -d "@$when" "$files"/*

out="$(cd "$out" && pwd)"
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DEXE="$files/dbtool.exe" -DINI="$files/DBTOOL.INI" \
    -DREADME="$files/README.txt" -DICON="$source_dir/resources/win32/dbtool.ico" \
    -DOUTFILE="$out/dbtool-$version-setup.exe" "$here/dbtool.nsi"
rm -f "$out/dbtool-$version-win32.zip"
(cd "$work" && cmake -E tar cf "$out/dbtool-$version-win32.zip" --format=zip --mtime="$(date -u -d "@$when" "+%Y-%m-%d %H:%M:%S UTC")" "dbtool-$version")
echo "$out/dbtool-$version-setup.exe"
echo "$out/dbtool-$version-win32.zip"
