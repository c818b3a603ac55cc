#!/bin/sh
# Takes the workbench and wizard screenshots of the user guide into docs/images, under a virtual display,
# with the SQL Server test double as the server.
#   scripts/screenshots.sh [build folder]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
cmake --build "$build" --target workbench_screenshots wizard_screenshots mssql_double
dir=$(mktemp -d)
trap '"$root/tests/mssql_double/fixture.sh" stop "$dir" >/dev/null; rm -rf "$dir"' EXIT
"$root/tests/mssql_double/fixture.sh" start "$build/tests/mssql_double/mssql_double" "$dir"
mkdir -p "$root/docs/images"
QUARVEL_MSSQL_DOUBLE_PORT_FILE="$dir/mssql_double.port" HOME="$dir" XDG_CONFIG_HOME="$dir/config" \
    XDG_DATA_HOME="$dir/data" QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1280x800x24" \
    "$build/tests/mainwindow/workbench_screenshots" "$root/docs/images"
QUARVEL_MSSQL_DOUBLE_PORT_FILE="$dir/mssql_double.port" HOME="$dir" XDG_CONFIG_HOME="$dir/config" \
    XDG_DATA_HOME="$dir/data" QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1280x800x24" \
    "$build/tests/wizard/wizard_screenshots" "$root/docs/images"
