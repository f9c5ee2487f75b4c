#!/usr/bin/env bash
# Wine for the Windows tests: i386 multiarch with wine32 and wine64, the
# ru_RU.UTF-8 locale, and a prefix with ANSI code page 1251, Wine's own fonts
# and a virtual desktop (windows get a frame and a caption without a window
# manager). The prefix is made once and kept in build/wine-prefix.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/common.sh"

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# Normally installed from scripts/packages/windows.txt; this hook also stands alone.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
    $sudo apt-get update -qq
fi
missing=()
for pkg in wine wine64 wine32:i386 libwine:i386 fonts-wine locales xvfb; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
    log "installing ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The prefix takes its ANSI code page from the locale it is created in.
if ! locale -a 2>/dev/null | grep -qix 'ru_RU.utf8'; then
    $sudo localedef -i ru_RU -f UTF-8 ru_RU.UTF-8
fi

PREFIX="$ROOT/build/wine-prefix"
# Bumped when the settings below change: an existing prefix gets them again.
SETTINGS=3
if [ "$(cat "$PREFIX/.dbtool-ready" 2>/dev/null)" = "$SETTINGS" ]; then
    echo "wine prefix ready: $PREFIX"
    exit 0
fi
export WINEPREFIX="$PREFIX" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset LC_ALL LC_CTYPE DISPLAY
export LANG=ru_RU.UTF-8
if [ ! -f "$PREFIX/system.reg" ]; then
    rm -rf "$PREFIX"
    mkdir -p "$(dirname "$PREFIX")"
    timeout 300 wineboot --init
    timeout 120 wineserver -w || true
fi
cp /usr/share/wine/fonts/* "$PREFIX/drive_c/windows/Fonts/"
reg() { timeout 60 wine reg "$@" /f >/dev/null 2>&1 || true; }
reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default
reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768
timeout 120 wineserver -w || true
echo "$SETTINGS" >"$PREFIX/.dbtool-ready"
echo "wine prefix made: $PREFIX"
