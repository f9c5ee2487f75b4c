#!/usr/bin/env bash
# One Wine session for the Windows tests: an Xvfb display and one persistent
# wineserver (services die a few seconds after the last Wine program otherwise).
#   wine-session.sh start|stop STATE_DIR
#   wine-session.sh run STATE_DIR SECONDS PROGRAM [ARGS...]   (a program of the session)
set -euo pipefail
cmd="$1"
state="$2"
shift 2

prefix="${DBTOOL_WINEPREFIX:?DBTOOL_WINEPREFIX names the prefix made by scripts/setup.d/50-wine.sh}"
# winedbg.exe disabled: a program that crashes ends at once instead of hanging in the debugger.
export WINEPREFIX="$prefix" WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
# The prefix's code page (1251) follows the locale of every Wine start.
unset LC_ALL LC_CTYPE LC_MESSAGES LANGUAGE
export LANG=ru_RU.UTF-8

case "$cmd" in
start)
    [ -f "$prefix/.dbtool-ready" ] || { echo "no wine prefix at $prefix (run scripts/setup.d/50-wine.sh)" >&2; exit 1; }
    mkdir -p "$state"
    "$0" stop "$state" 2>/dev/null || true
    mkdir -p "$state"
    # Xvfb picks a free display and names it on the descriptor.
    exec 3>"$state/display"
    setsid Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$state/xvfb.log" 2>&1 </dev/null &
    echo $! >"$state/xvfb.pid"
    exec 3>&-
    for _ in $(seq 100); do [ -s "$state/display" ] && break; sleep 0.1; done
    [ -s "$state/display" ] || { echo "Xvfb did not start" >&2; cat "$state/xvfb.log" >&2; exit 1; }
    echo ":$(cat "$state/display")" >"$state/display"
    # Detached, with nothing of ours open: CTest waits for its output pipe to close.
    timeout 60 wineserver -p </dev/null >/dev/null 2>&1
    echo "wine session on display $(cat "$state/display"), prefix $prefix"
    ;;
stop)
    timeout 60 wineserver -k 2>/dev/null || true
    timeout 60 wineserver -w 2>/dev/null || true
    if [ -f "$state/xvfb.pid" ]; then
        kill "$(cat "$state/xvfb.pid")" 2>/dev/null || true
        rm -f "$state/xvfb.pid"
    fi
    rm -f "$state/display"
    ;;
run)
    seconds="$1"
    shift
    [ -s "$state/display" ] || { echo "no wine session in $state (the start fixture did not run)" >&2; exit 1; }
    DISPLAY="$(cat "$state/display")"
    export DISPLAY
    # Through a file, not a pipe: the Wine processes that the program starts
    # (services, the desktop) would hold a pipe open. Console programs write CRLF.
    out="$(mktemp "$state/out.XXXXXX")"
    set +e
    # Under load Wine now and then fails to load the program at all; its
    # start.exe then says "ShellExecuteEx" failed. The program never ran, so
    # it is started again.
    for attempt in 1 2 3; do
        timeout -k 5 "$seconds" wine "$@" >"$out" 2>&1 <"${DBTOOL_STDIN:-/dev/null}"
        rc=$?
        [ "$rc" -ne 0 ] && grep -q 'ShellExecuteEx' "$out" && ! grep -q '^\[==========\]' "$out" || break
        echo "wine could not start $1 (attempt $attempt): $(grep -a ShellExecuteEx "$out" | iconv -f CP866 -t UTF-8 | tr -d '\r')" >&2
        sleep 2
    done
    tr -d '\r' <"$out"
    # A test program that dies under Wine may still leave exit code 0.
    if grep -q '^\[==========\] Running' "$out" && ! grep -q '^\[==========\] .* ran\.' "$out"; then
        echo "the test program ended before its summary (exit code $rc)" >&2
        [ "$rc" -ne 0 ] || rc=1
    fi
    rm -f "$out"
    # Screenshots the program saved (BMP, as Windows writes them) become PNG.
    if [ -n "${DBTOOL_SHOTS:-}" ] && [ -d "$DBTOOL_SHOTS" ] && command -v convert >/dev/null; then
        for bmp in "$DBTOOL_SHOTS"/*.bmp; do
            [ -e "$bmp" ] || continue
            convert "$bmp" "${bmp%.bmp}.png" && rm -f "$bmp"
        done
    fi
    exit "$rc"
    ;;
*)
    echo "usage: $0 start|stop|run STATE_DIR ..." >&2
    exit 2
    ;;
esac
