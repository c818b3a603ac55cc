#!/bin/sh
# Counts with callgrind the instructions of the script import of a generated orders file (10 MB
# unless QUARVEL_BENCH_MB says otherwise) against those of pugixml alone loading and walking it.
#   bench/callgrind-import.sh [build folder]
set -eu
build="${1:-build}"
mb="${QUARVEL_BENCH_MB:-10}"
out=$(mktemp -d)
file=$("$build/bench/bench_import" file "$mb")
valgrind --tool=callgrind --callgrind-out-file="$out/pugi.out" "$build/bench/bench_import" pugi "$file" \
    >/dev/null 2>"$out/pugi.log"
# the script import runs quarvel as a child: follow it
valgrind --tool=callgrind --trace-children=yes --callgrind-out-file="$out/import.%p.out" \
    "$build/bench/bench_import" script "$file" >/dev/null 2>"$out/import.log"
total() { callgrind_annotate "$1" 2>/dev/null | sed -n 's/^\([0-9,]*\) .*PROGRAM TOTALS.*/\1/p' | tr -d ,; }
pugi=$(total "$out/pugi.out")
import=0
for f in "$out"/import.*.out; do
    case "$(callgrind_annotate "$f" 2>/dev/null | grep -c 'quarvel')" in
        0) ;;
        *) n=$(total "$f"); [ "$n" -gt "$import" ] && import=$n ;;
    esac
done
echo "pugixml load and walk: $pugi instructions"
echo "script import:         $import instructions"
awk -v a="$import" -v b="$pugi" 'BEGIN { printf "script import / pugixml: %.2f (target at most 4, goal 2.5)\n", a / b }'
echo "profiles in $out (callgrind_annotate $out/import.<pid>.out)"
