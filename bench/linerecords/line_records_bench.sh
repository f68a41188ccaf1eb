#!/usr/bin/env bash
# line-records against the plain tools doing the least the same work needs, side by side
# in one run (side_by_side.sh: A and B in turn, the ratio taken pair by pair; quote the
# medians):
#   ingest of FILES record files into SQLite          vs  cat of the same files   (aim: within 2x)
#   ingest again of the unchanged tree                vs  find listing it         (aim: within 2x)
#   report over the FILES runs, SQLite and PostgreSQL vs  SELECT count(*)         (aim: within 5x)
#   the same under a filter of the last 20 days and one station (for the record)
#   trace of one address over the FILES runs       vs  the program's start        (aim: +10 ms)
#   peak memory of an ingest of FILES/10 and of FILES files, and of the report    (aim: flat)
# Warm page cache. PostgreSQL is a private cluster of the tests' launcher (fsync off).
#
# Usage: line_records_bench.sh [BUILD_DIR] [FILES] [RUNS]   (the bench preset: STATION_BENCH=ON)
# Temporary files go under TMPDIR (default /tmp) and are removed at the end.
set -euo pipefail

build=${1:-build/bench}
files=${2:-1000000}
runs=${3:-3}
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "$build/bin" && pwd)
for program in line-records make_record_tree; do
  [ -x "$bin/$program" ] || { echo "no $bin/$program: build with -DSTATION_BENCH=ON first" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/line-records-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM HUP

echo "generating $files and $((files / 10)) record files"
"$bin/make_record_tree" "$work/tree" "$files"
"$bin/make_record_tree" "$work/small" "$((files / 10))"

# bench --vs "B" -- A...: A and B in turn, $runs pairs.
source "$here/side_by_side.sh"

db=$work/line.sqlite
small=$work/small.sqlite
find "$work/tree" -type f -exec cat {} + >/dev/null   # page cache
echo
echo "== ingest of $files files into SQLite (A) vs cat of them (B)"
bench --vs "sh -c 'find $work/tree -type f -exec cat {} + >/dev/null'" -- \
  sh -c "rm -f $db $db-wal $db-shm; exec $bin/line-records ingest --station st1 --db $db $work/tree >/dev/null"
echo
echo "== ingest again of the unchanged tree (A) vs find listing it (B)"
bench --vs "find $work/tree -type f" -- "$bin/line-records" ingest --station st1 --db "$db" "$work/tree"
echo
echo "== report over $files runs, SQLite (A) vs SELECT count(*) (B)"
bench --vs "sqlite3 $db 'SELECT count(*) FROM record'" -- "$bin/line-records" report --db "$db" --json
echo
echo "== report under a filter (the last 20 days, one station), SQLite (A) vs SELECT count(*) (B)"
last=$(sqlite3 "$db" "SELECT date(max(recorded_at), '-19 days') FROM record")
bench --vs "sqlite3 $db 'SELECT count(*) FROM record'" -- "$bin/line-records" report --db "$db" --json --since "$last" --station st1
echo
echo "== trace of one address among $files runs, SQLite (A) vs the program's start, --help (B)   (aim: within 10 ms)"
address=$(sqlite3 "$db" "SELECT address FROM record WHERE address_class = 0 LIMIT 1 OFFSET $((files / 2))")
bench --vs "$bin/line-records --help" -- "$bin/line-records" trace --db "$db" "$address"
echo
echo "== ingest of $((files / 10)) files into SQLite (memory: compare A peak with the first ingest's)"
bench -- sh -c "rm -f $small $small-wal $small-shm; exec $bin/line-records ingest --station st1 --db $small $work/small >/dev/null"
echo
echo "== report over $((files / 10)) runs, SQLite (memory: compare A peak with the report above)"
bench -- "$bin/line-records" report --db "$small" --json

# PostgreSQL: a private cluster for the figures (the tests' launcher), the same tree.
cat > "$work/pg.sh" <<PG
set -euo pipefail
url="postgresql:///postgres?host=\$PGHOST&user=\$PGUSER"
echo
echo "== ingest of $files files into PostgreSQL (once)"
/usr/bin/time -f "%e s wall, %U s user, %S s sys, %M KiB peak" "$bin/line-records" ingest --station st1 --db "\$url" "$work/tree" >/dev/null
$(declare -f bench)
runs=$runs
echo
echo "== report over $files runs, PostgreSQL (A) vs SELECT count(*) in psql (B)"
bench --vs "psql -tA -c 'SELECT count(*) FROM record'" -- "$bin/line-records" report --db "\$url" --json
PG
chmod 755 "$work" "$work/pg.sh"
"$here/../../linerecords/tests/with_postgres.sh" bash "$work/pg.sh"
