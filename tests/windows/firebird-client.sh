#!/usr/bin/env bash
# The test bridge for gds32.dll as the Firebird installation dbtool looks for:
# its folder in Firebird's registry instance key (HKLM\SOFTWARE\Firebird
# Project\Firebird Server\Instances, DefaultInstance), the 32-bit view for the
# i686 bridge, the 64-bit view for the x64 one. dbtool loads the client only
# by full path from there (or from a folder only administrators can change).
#   firebird-client.sh register|remove BRIDGE_DIR STATE_DIR
set -euo pipefail
cmd="$1"
bridge="$2"
state="$3"
session="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/wine-session.sh"
key='HKLM\SOFTWARE\Firebird Project\Firebird Server\Instances'
windows() { printf 'Z:%s\\' "${1//\//\\}"; }
for pair in i686:32 x64:64; do
    arch="${pair%%:*}" view="${pair##*:}"
    [ -f "$bridge/$arch/gds32.dll" ] || continue
    if [ "$cmd" = register ]; then
        "$session" run "$state" 60 reg add "$key" /v DefaultInstance /d "$(windows "$bridge/$arch")" "/reg:$view" /f
    else
        "$session" run "$state" 60 reg delete "$key" /v DefaultInstance "/reg:$view" /f || true
    fi
done
