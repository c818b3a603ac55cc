#!/bin/sh
# Counts with callgrind the instructions per converted date value of every shape of
# bench_dates (the column's format, then its type): two runs per shape, and the difference of
# their counts over the difference of their values, so that start-up and set-up do not count.
#   bench/callgrind-dates.sh [build folder]
set -eu
build="${1:-build}"
out=$(mktemp -d)
total() { callgrind_annotate "$1" 2>/dev/null | sed -n 's/^\([0-9,]*\) .*PROGRAM TOTALS.*/\1/p' | tr -d ,; }
for shape in $("$build/bench/bench_dates" | awk '{print $1}'); do
    valgrind --tool=callgrind --callgrind-out-file="$out/$shape.a" "$build/bench/bench_dates" "$shape" 1000 \
        >/dev/null 2>&1 || true
    valgrind --tool=callgrind --callgrind-out-file="$out/$shape.b" "$build/bench/bench_dates" "$shape" 11000 \
        >/dev/null 2>&1 || true
    a=$(total "$out/$shape.a")
    b=$(total "$out/$shape.b")
    awk -v s="$shape" -v a="$a" -v b="$b" 'BEGIN { printf "%-20s %8.0f instructions per value\n", s, (b - a) / 10000 }'
done
rm -rf "$out"
