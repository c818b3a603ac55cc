#!/bin/sh
# A start that cannot go on says why on standard error and ends with exit code 1, never with an
# abort: an unwritable debug log, a data folder that cannot be made.
set -u
exe="$1"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
fail=0
run() { # name, expected text, then the environment and arguments
    name="$1"; text="$2"; shift 2
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME="$home" "$@" >"$home/out" 2>"$home/err"
    code=$?
    if [ "$code" -ne 1 ]; then echo "$name: exit code $code, not 1"; cat "$home/err"; fail=1; fi
    if ! grep -q "$text" "$home/err"; then echo "$name: stderr lacks \"$text\":"; cat "$home/err"; fail=1; fi
}
run "unwritable debug log" "Cannot write the debug log \"$home/missing/dir/x.log\" named by QUARVEL_DEBUG_LOG" \
    XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" QUARVEL_DEBUG_LOG="$home/missing/dir/x.log" \
    "$exe" anything=1
touch "$home/file"
run "no data folder" "Cannot start: Cannot create" \
    XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/file" "$exe" anything=1
[ "$fail" -eq 0 ] && echo "start-up failures ok"
exit "$fail"
