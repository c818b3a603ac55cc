#!/bin/sh
# Quick start: installs what is missing, builds, and imports the bundled example through the
# command line into a table of a stand-in SQL Server (the test double on a free loopback port),
# creating the table when it is missing. Then it shows the summary, rows read back from the
# table, and the SQL script of the same import.
#
# The stand-in is only for trying the tool. Against a real SQL Server the same import is:
#   build/quarvel source=examples/orders.xml record=Order table=dbo.Orders create=1 \
#       mssql_server=HOST mssql_database=DB mssql_username=USER    (password: QUARVEL_MSSQL_PASSWORD)
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh
dir="${QUARVEL_BUILD_DIR:-build}"
work="$dir/example"
rm -rf "$work"
mkdir -p "$work/home"
cp examples/orders.xml "$work/orders.xml"

# the stand-in server, stopped on the way out
"./$dir/tests/mssql_double/mssql_double" --port 0 --user quarvel --password Quarvel-Test-1 \
    --db "$work/standin.db" >"$work/port" 2>"$work/standin.log" &
standin=$!
trap 'kill $standin 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do
    [ -s "$work/port" ] && break
    sleep 0.1
done
port=$(head -n 1 "$work/port")
echo "A stand-in SQL Server (the test double of this repository) listens on 127.0.0.1:$port."
echo

export HOME="$PWD/$work/home" XDG_CONFIG_HOME="$PWD/$work/home/config" XDG_DATA_HOME="$PWD/$work/home/data"
export QUARVEL_MSSQL_PASSWORD=Quarvel-Test-1
logon="mssql_server=127.0.0.1 mssql_port=$port mssql_database=quarvel mssql_username=quarvel"

echo "\$ quarvel source=orders.xml record=Order table=dbo.Orders create=1 logfile=run.log $logon"
# shellcheck disable=SC2086
"./$dir/quarvel" source="$work/orders.xml" record=Order table=dbo.Orders create=1 \
    logfile="$work/run.log" $logon
echo
echo "The log of the run ($work/run.log):"
cat "$work/run.log"
echo
echo "Rows read back from dbo.Orders:"
isql -b -c -d"|" -v -k "Driver=FreeTDS;Server=127.0.0.1;Port=$port;Database=quarvel;UID=quarvel;PWD=$QUARVEL_MSSQL_PASSWORD;TDS_Version=7.4;ClientCharset=UTF-8" <<'EOF'
select id, status, Customer, OrderDate, Total, Total_currency from dbo.Orders order by id
EOF
echo
echo "The SQL script of the same import ($work/orders.sql):"
# shellcheck disable=SC2086
"./$dir/quarvel" source="$work/orders.xml" record=Order table=dbo.Orders \
    sqlfile="$work/orders.sql" $logon >/dev/null
cat "$work/orders.sql"
