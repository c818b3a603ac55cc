#!/bin/sh
# Any parameter selects the headless run: it must work with no display at all, log
# "Start " and the program name, and end normally: here with exit code 2, as a run with a
# parameter the program does not know ends.
set -eu
exe="$1"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
log="$home/debug.log"
code=0
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME="$home" XDG_CONFIG_HOME="$home/config" \
    XDG_DATA_HOME="$home/data" QUARVEL_DEBUG_LOG="$log" "$exe" anything=1 || code=$?
[ "$code" -eq 2 ] || { echo "exit code $code, not 2 (an unknown parameter)"; exit 1; }
grep -q "\[debug\]	Start quarvel\$" "$log" || { echo "no start line in the debug log:"; cat "$log"; exit 1; }
# no window run: no exception.log
if [ -e "$home/data/quarvel/exception.log" ]; then echo "exception.log created in headless mode"; exit 1; fi
echo "headless run ok"
