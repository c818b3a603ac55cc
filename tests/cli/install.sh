#!/bin/sh
# cmake --install into a temporary prefix: the installed program answers --help without a
# display, and finds its help pages and the example where an installed program has them.
set -eu
build="$1"
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/quarvel share/quarvel/help/logon/mssql_logon.html share/quarvel/examples/orders.xml; do
    [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME="$prefix" "$prefix/bin/quarvel" --help)
echo "$out" | grep -q "Exit codes:" || { echo "no help text:"; echo "$out"; exit 1; }
echo "installed quarvel ok"
