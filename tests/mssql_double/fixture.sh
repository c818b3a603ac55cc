#!/bin/sh
# Starts or stops the SQL Server test double around the database tests (a CTest fixture).
#   fixture.sh start <mssql_double executable> <folder>   writes <folder>/mssql_double.port
#   fixture.sh stop <folder>
set -eu
case "$1" in
start)
    exe="$2"; dir="$3"
    rm -f "$dir/mssql_double.port" "$dir/mssql_double.pid"
    # detached, with its output in a file, so that CTest does not wait for it
    setsid "$exe" --port 0 --user quarvel --password Quarvel-Test-1 > "$dir/mssql_double.out" 2>&1 < /dev/null &
    echo $! > "$dir/mssql_double.pid"
    for _ in $(seq 1 100); do
        port=$(head -n 1 "$dir/mssql_double.out" 2>/dev/null || true)
        if [ -n "$port" ]; then
            echo "$port" > "$dir/mssql_double.port"
            echo "SQL Server test double on port $port"
            exit 0
        fi
        sleep 0.1
    done
    echo "the SQL Server test double did not start"; cat "$dir/mssql_double.out"; exit 1
    ;;
stop)
    dir="$2"
    if [ -f "$dir/mssql_double.pid" ]; then
        kill "$(cat "$dir/mssql_double.pid")" 2>/dev/null || true
    fi
    rm -f "$dir/mssql_double.port" "$dir/mssql_double.pid" "$dir/mssql_double.out"
    echo "SQL Server test double stopped"
    ;;
esac
