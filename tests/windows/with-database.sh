#!/usr/bin/env bash
# Runs a command against the private Firebird server of FIREBIRD_DIR (started by
# the CTest fixture, scripts/firebird-server) with a fresh database main.gdb in
# WORK_DIR/db. Tells the command where through DBTOOL_DB_DIR and
# DBTOOL_FB_PASSWORD_FILE (the password itself is never printed). With
# DBTOOL_DB_MEGABYTES the database also holds a table of about that size, so
# that a backup or a restore takes some seconds. While the file named by
# DBTOOL_SERVER_HOLD exists the server's process is stopped, so that an
# operation lasts as long as a test needs on any machine; the file
# "$DBTOOL_SERVER_HOLD.held" says that it is. WORK_DIR is removed at the end.
#   with-database.sh FIREBIRD_DIR WORK_DIR COMMAND [ARGS...]
set -euo pipefail
fb="$1"
work="$2"
shift 2
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
eval "$("$root/scripts/firebird-server" env "$fb")"

rm -rf "$work"
mkdir -p "$work/db"
export ISC_USER=SYSDBA
ISC_PASSWORD="$(cat "$fb/sysdba.password")"
export ISC_PASSWORD
isql-fb -q >/dev/null <<SQL
create database 'localhost:$work/db/main.gdb' default character set win1251;
create table goods (id integer not null primary key, name varchar(40));
insert into goods values (1, 'tea');
insert into goods values (2, 'coffee');
commit;
SQL
if [ -n "${DBTOOL_DB_MEGABYTES:-}" ]; then
    # About 260 bytes a row.
    rows=$((DBTOOL_DB_MEGABYTES * 1024 * 1024 / 260))
    isql-fb -q "localhost:$work/db/main.gdb" >/dev/null <<SQL
create table receipts (id bigint not null primary key, shop integer, note varchar(200), total numeric(15,2));
commit;
set term ^;
execute block as declare i bigint = 0; begin
  while (i < $rows) do begin
    insert into receipts values (:i, mod(:i, 97), 'receipt ' || :i || ' ' || rpad('', 150, 'abcdefghij'), :i * 0.37);
    i = i + 1;
  end
end^
set term ;^
commit;
SQL
fi
unset ISC_USER ISC_PASSWORD

hold="$work/hold-server"
server="$(cat "$fb/firebird.pid")"
hold_server() {
    while sleep 0.05; do
        [ -e "$hold" ] || continue
        kill -STOP "$server" && : >"$hold.held"
        while [ -e "$hold" ]; do sleep 0.05; done
        kill -CONT "$server"
        rm -f "$hold.held"
    done
}
hold_server &
holder=$!
# The server is shared: whatever ends this script, it goes on.
resume_server() {
    kill "$holder" 2>/dev/null || true
    kill -CONT "$server" 2>/dev/null || true
}
trap resume_server EXIT

export DBTOOL_DB_DIR="$work/db" DBTOOL_FB_PASSWORD_FILE="$fb/sysdba.password" DBTOOL_SERVER_HOLD="$hold"
status=0
"$@" || status=$?
resume_server
# A large database and its backups take a gigabyte: gone once the command has
# ended (DBTOOL_KEEP_WORK=1 keeps them to look at).
[ -n "${DBTOOL_KEEP_WORK:-}" ] || rm -rf "$work"
exit "$status"
