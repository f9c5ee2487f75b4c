#!/usr/bin/env bash
# dbtool.exe's command line under Wine against the private Firebird server,
# through the gds32 test bridge: backup, history and verify as a scheduled
# task runs them, then a refused password and a bad setting. Run by
# tests/windows/with-database.sh (DBTOOL_DB_DIR, DBTOOL_FB_PASSWORD_FILE).
#   wine-cli.sh DBTOOL_EXE BRIDGE_DIR WINE_STATE_DIR
set -euo pipefail
exe="$1"
bridge="$2"
state="$3"
if [ ! -f "$exe" ] || [ ! -f "$bridge/gds32.dll" ]; then
    echo "no cross-built $exe or no gds32 bridge in $bridge: skipped"
    exit 77
fi
session="$(cd "$(dirname "${BASH_SOURCE[0]}")/../windows" && pwd)/wine-session.sh"
db="$DBTOOL_DB_DIR"
bin="$(dirname "$db")/bin"
mkdir -p "$bin"
cp "$exe" "$bridge/gds32.dll" "$bin/"
export WINEDLLPATH="$bridge"
secret="$(cat "$DBTOOL_FB_PASSWORD_FILE")"
windows() { printf 'Z:%s' "${1//\//\\}"; }
settings() {
    printf '[setup]\r\nuser_name=SYSDBA\r\npassword=%s\r\n[frmMain]\r\nDE=%s\r\n%s' "$1" "$(windows "$db")" "$2" \
        >"$bin/DBTOOL.INI"
}
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
# Runs dbtool.exe; its exit code in $rc, its lines in $out.
dbtool() {
    set +e
    out="$("$session" run "$state" 300 "$bin/dbtool.exe" "$@" 2>&1)"
    rc=$?
    set -e
    printf '$ dbtool.exe %s  (exit code %d)\n%s\n' "$*" "$rc" "$out"
    case "$out" in *"$secret"*) fail "the password was printed" ;; esac
}
expect() {  # CODE TEXT
    [ "$rc" -eq "$1" ] || fail "exit code $rc, expected $1"
    case "$out" in *"$2"*) ;; *) fail "no \"$2\" in the output" ;; esac
}

settings "$secret" ""
# The client library by full path from Firebird's installation folder (the
# bridge's, in the registry: firebird-client.sh), not the copy beside the exe:
# under Wine the exe's folder belongs to Wine's user, not to the administrators.
WINEDEBUG=+loaddll dbtool backup
expect 0 "verification: passed"
bridge_win="$(windows "$bridge")"
grep -aF "Loaded L\"${bridge_win//\\/\\\\}\\\\gds32.dll\"" <<<"$out" >/dev/null ||
    fail "gds32.dll was not loaded from the Firebird installation folder $bridge_win"
grep -aiF 'bin\\gds32.dll' <<<"$out" >/dev/null && fail "gds32.dll was loaded from beside the exe"
backups=("$db"/Arhiv/*.gbk)
[ "${#backups[@]}" -eq 1 ] && [ -s "${backups[0]}" ] || fail "not one backup in Arhiv: ${backups[*]}"
history="$db/Arhiv/dbtool-history.jsonl"
grep -q '"result":"ok","verification":"passed"' "$history" || fail "no good record in the history"
[ "$(ls "$db/Arhiv" | wc -l)" -eq 2 ] || fail "Arhiv holds more than the backup and the history: $(ls "$db/Arhiv")"

dbtool history
expect 0 "backup ok  verification passed"

dbtool verify "$(windows "${backups[0]}")"
expect 0 "verification passed"

# Nothing checked is not "not good": exit 5, not 2.
dbtool verify "$(windows "${backups[0]}")" --scratch-dir "$(windows "$db/no such folder")"
expect 5 "verification not made"

# A second backup keeps the first and gets a name of its own, whole, recorded.
dbtool backup
expect 0 "verification: passed"
[ "$(ls "$db"/Arhiv/*.gbk | wc -l)" -eq 2 ] || fail "the second backup did not keep the first: $(ls "$db/Arhiv")"
ls "$db/Arhiv" | grep -q '\.part$' && fail "a part file stayed: $(ls "$db/Arhiv")"
[ "$(grep -c '"result":"ok","verification":"passed"' "$history")" -eq 2 ] || fail "not two good records"

settings "not-the-password" ""
dbtool backup
expect 1 "Your user name and password are not defined"
tail -n 1 "$history" | grep -q '"result":"failed"' || fail "the refused run is not recorded as failed"
[ "$(ls "$db"/Arhiv/*.gbk | wc -l)" -eq 2 ] || fail "the refused run changed the backups"

settings "$secret" $'[backup]\r\nkeep=abc\r\n'
dbtool backup
expect 3 "keep=abc"

# The password stored protected (DPAPI), read before a wrong plain one.
typed="$state/typed"
(umask 077; printf '%s\r\n' "$secret" >"$typed")
DBTOOL_STDIN="$typed" dbtool password set --stdin
rm -f "$typed"
expect 0 "The password is stored protected in"
[ -s "$bin/dbtool.password" ] || fail "no dbtool.password beside the settings"
grep -qa "$secret" "$bin/dbtool.password" && fail "the stored password is in the clear"
settings "not-the-password" ""
dbtool backup
expect 0 "verification: passed"
DBTOOL_STDIN=/dev/null dbtool password set --stdin
expect 3 "nothing to read on standard input"
rm -f "$bin/dbtool.password"

grep -q "$secret" "$history" && fail "the password is in the history"
[ "$failures" -eq 0 ] || exit 1
echo "all good"
