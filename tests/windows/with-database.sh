#!/usr/bin/env bash
# Runs a command against the private Firebird server of FIREBIRD_DIR (started by
# the CTest fixture, scripts/firebird-server) with a fresh database main.gdb in
# WORK_DIR/db. Tells the command where through DBTOOL_DB_DIR and
# DBTOOL_FB_PASSWORD_FILE (the password itself is never printed).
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
unset ISC_USER ISC_PASSWORD
export DBTOOL_DB_DIR="$work/db" DBTOOL_FB_PASSWORD_FILE="$fb/sysdba.password"
exec "$@"
