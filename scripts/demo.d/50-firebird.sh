#!/usr/bin/env bash
# The demo's database side: the private Firebird server (left running), a
# sample main.gdb with a few tables and Cyrillic text, and the tool's settings
# (credentials in [setup], DE on the sample directory).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
DEMO="$ROOT/.demo"
SERVER_DIR="$DEMO/firebird"
DB_DIR="$DEMO/Фронтол база"
export XDG_CONFIG_HOME="$DEMO/config"
INI="$XDG_CONFIG_HOME/dbtool/dbtool.ini"
mkdir -p "$DEMO" "$DB_DIR" "$XDG_CONFIG_HOME/dbtool"

"$ROOT/scripts/firebird-server" start "$SERVER_DIR"
eval "$("$ROOT/scripts/firebird-server" env "$SERVER_DIR")"

if [ ! -f "$DB_DIR/main.gdb" ]; then
    ISC_USER=SYSDBA ISC_PASSWORD="$(cat "$SERVER_DIR/sysdba.password")" isql-fb -q -ch UTF8 >/dev/null <<SQL
create database 'localhost:$DB_DIR/main.gdb' page_size 4096 default character set WIN1251;
create table GOODS (ID integer not null primary key, NAME varchar(80), PRICE numeric(12,2), BARCODE varchar(20));
create table CASHIERS (ID integer not null primary key, NAME varchar(60), PIN varchar(8));
create table RECEIPTS (ID integer not null primary key, CASHIER_ID integer, OPENED timestamp, TOTAL numeric(12,2));
create table RECEIPT_LINES (RECEIPT_ID integer not null, LINE_NO integer not null, GOODS_ID integer,
    QTY numeric(12,3), SUM_ numeric(12,2), primary key (RECEIPT_ID, LINE_NO));
create index RECEIPTS_OPENED on RECEIPTS (OPENED);
commit;
insert into CASHIERS values (1, 'Иванова Мария Петровна', '1111');
insert into CASHIERS values (2, 'Смирнов Алексей', '2222');
insert into CASHIERS values (3, 'Кузнецова Ольга', '3333');
set term ^;
execute block as
  declare i integer = 1;
  declare r integer = 1;
begin
  while (i <= 500) do begin
    insert into GOODS values (:i, 'Товар №' || :i || ' (молоко, хлеб, сыр)', 10 + mod(:i * 37, 900) / 10.0,
                              '46' || lpad(:i, 11, '0'));
    i = i + 1;
  end
  while (r <= 2000) do begin
    insert into RECEIPTS values (:r, mod(:r, 3) + 1, dateadd(:r minute to timestamp '2014-12-21 09:00:00'), 0);
    insert into RECEIPT_LINES values (:r, 1, mod(:r * 7, 500) + 1, 1 + mod(:r, 4), 25.50);
    insert into RECEIPT_LINES values (:r, 2, mod(:r * 11, 500) + 1, 2, 48.00);
    r = r + 1;
  end
end^
set term ;^
update RECEIPTS r set TOTAL = (select sum(SUM_) from RECEIPT_LINES l where l.RECEIPT_ID = r.ID);
commit;
SQL
fi

# Sets key=value in [section] of the settings file, keeping everything else.
ini_set() {
    local section=$1 key=$2 value=$3 tmp
    tmp="$(mktemp "$INI.XXXXXX")"
    [ -f "$INI" ] || : >"$INI"
    awk -v s="$section" -v k="$key" -v v="$value" '
        function flush() { if (insec && !done) { print k "=" v; done = 1 } }
        /^[ \t]*\[/ { flush(); insec = (tolower($0) ~ "^[ \t]*\\[" tolower(s) "\\][ \t]*$"); print; next }
        insec && tolower($0) ~ "^[ \t]*" tolower(k) "[ \t]*=" { if (!done) { print k "=" v; done = 1 } next }
        { print }
        END { flush(); if (!done) { print "[" s "]"; print k "=" v } }
    ' "$INI" >"$tmp"
    mv "$tmp" "$INI"
}
ini_set setup user_name SYSDBA
ini_set setup password "$(cat "$SERVER_DIR/sysdba.password")"
ini_set frmMain DE "$DB_DIR"
chmod 600 "$INI"

# What scripts/demo sources before it opens the tool; other lines stay.
ENV_FILE="$DEMO/env"
touch "$ENV_FILE"
grep -v -E '^export (FIREBIRD|FIREBIRD_LOCK|FIREBIRD_TMP|XDG_CONFIG_HOME)=' "$ENV_FILE" >"$ENV_FILE.tmp" || true
{
    cat "$ENV_FILE.tmp"
    "$ROOT/scripts/firebird-server" env "$SERVER_DIR"
    printf 'export XDG_CONFIG_HOME=%q\n' "$XDG_CONFIG_HOME"
} >"$ENV_FILE"
rm -f "$ENV_FILE.tmp"
echo "Firebird demo: server in $SERVER_DIR, database $DB_DIR/main.gdb"
