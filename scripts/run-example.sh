#!/bin/sh
# Quick start: installs what is missing, builds, and runs quarvel headless on the bundled example.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh
dir="${QUARVEL_BUILD_DIR:-build}"
log="$dir/example-run.log"
rm -f "$log"
QUARVEL_DEBUG_LOG="$log" "./$dir/quarvel" source=examples/orders.xml logfile="$dir/example-cmdline.log"
echo "quarvel ran headless on examples/orders.xml; its debug log:"
cat "$log"
