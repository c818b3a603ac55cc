#!/bin/sh
# Counts with callgrind the instructions of the script import of a generated orders file (10 MB
# unless QUARVEL_BENCH_MB says otherwise) through the document reader against pugixml's load and
# walk, and through the streaming reader against Expat's parse with empty handlers; and those of
# the client of a bulk copy of the same file into the test double against the script import's.
#   bench/callgrind-import.sh [build folder]
# QUARVEL_BENCH_EXE=<another build's quarvel> counts that program instead, as a reference.
set -eu
build="${1:-build}"
mb="${QUARVEL_BENCH_MB:-10}"
out=$(mktemp -d)
file=$("$build/bench/bench_import" file "$mb")
total() { callgrind_annotate "$1" 2>/dev/null | sed -n 's/^\([0-9,]*\) .*PROGRAM TOTALS.*/\1/p' | tr -d ,; }
# an import runs quarvel as a child: follow it (not the test double it starts), and count the
# largest profile that is quarvel's
import() {
    rm -f "$out"/import.*.out
    valgrind --tool=callgrind --trace-children=yes --trace-children-skip='*mssql_double*' \
        --callgrind-out-file="$out/import.%p.out" \
        "$build/bench/bench_import" "${1:-script}" "$file" >/dev/null 2>"$out/import.log"
    n=0
    for f in "$out"/import.*.out; do
        case "$(callgrind_annotate "$f" 2>/dev/null | grep -c 'quarvel')" in
            0) ;;
            *) m=$(total "$f"); [ "$m" -gt "$n" ] && n=$m ;;
        esac
    done
    echo "$n"
}
valgrind --tool=callgrind --callgrind-out-file="$out/pugi.out" "$build/bench/bench_import" pugi "$file" \
    >/dev/null 2>"$out/pugi.log"
valgrind --tool=callgrind --callgrind-out-file="$out/expat.out" "$build/bench/bench_import" expat "$file" \
    >/dev/null 2>"$out/expat.log"
pugi=$(total "$out/pugi.out")
expat=$(total "$out/expat.out")
document=$(import)
streamed=$(QUARVEL_BENCH_STREAM=1 import)
bulk=$(import table)
echo "pugixml load and walk:            $pugi instructions"
echo "Expat alone, empty handlers:      $expat instructions"
echo "script import, document reader:   $document instructions"
echo "script import, streaming reader:  $streamed instructions"
echo "bulk copy into the double, client: $bulk instructions"
awk -v a="$document" -v b="$pugi" 'BEGIN { printf "document import / pugixml: %.2f\n", a / b }'
awk -v a="$streamed" -v b="$expat" 'BEGIN { printf "streamed import / Expat:   %.2f\n", a / b }'
awk -v a="$bulk" -v b="$document" 'BEGIN { printf "bulk copy / script import: %.2f\n", a / b }'
rm -rf "$out"
