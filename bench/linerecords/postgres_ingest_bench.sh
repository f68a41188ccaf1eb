#!/usr/bin/env bash
# PostgreSQL ingest against reading the same files, in a private cluster of the tests'
# launcher (with_postgres.sh: Unix socket, fsync off), warm page cache:
#   ingest of FILES record files of one station, in ten trees that follow each other day
#   by day, in one command into a new database (A)
#     vs  find | xargs cat of the same files (B)                       (aim: at most 1x)
#   the same ten trees in ten ingests one after the other into a new database, each
#   timed: the last tenth no slower than the first (the table grows; the writing by
#   sets must not). RUNS rounds; each step's median is printed.
#
# Usage: postgres_ingest_bench.sh [BUILD_DIR] [FILES] [RUNS]   (the bench preset, or native)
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

work=$(mktemp -d "${TMPDIR:-/tmp}/line-records-pg-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM HUP

step=$((files / 10))
days=$(((step + 1999) / 2000 + 1))   # make_record_tree writes 2000 runs a day
trees=()
echo "generating $files record files in ten trees of $step"
for k in 0 1 2 3 4 5 6 7 8 9; do
  "$bin/make_record_tree" "$work/tree$k" "$step" $((0x100000 + k * step)) $((k * days))
  trees+=("$work/tree$k")
done
chmod 755 "$work"
find "${trees[@]}" -type f -print0 | xargs -0 cat >/dev/null   # page cache

# bench --vs "B" -- A...: A and B in turn, $runs pairs.
source "$here/side_by_side.sh"

cat > "$work/pg.sh" <<PG
set -euo pipefail
url="postgresql:///bench?host=\$PGHOST&user=\$PGUSER"
fresh() { dropdb --if-exists bench && createdb bench; }
echo
echo "== ingest of $files files into PostgreSQL, one command (A) vs find | xargs cat of them (B)"
$(declare -f bench)
runs=$runs
bench --vs "find ${trees[*]} -type f -print0 | xargs -0 cat >/dev/null" -- \\
  sh -c "dropdb --if-exists bench && createdb bench && exec $bin/line-records ingest --station st1 --db '\$url' ${trees[*]} >/dev/null 2>&1"
echo
echo "== ten ingests of $step files each into one new database: seconds of each, $runs rounds"
: > "$work/steps"
for round in \$(seq $runs); do
  fresh
  k=0
  for tree in ${trees[*]}; do
    start=\$(date +%s%N)
    $bin/line-records ingest --station st1 --db "\$url" "\$tree" >/dev/null 2>&1
    end=\$(date +%s%N)
    echo "\$k \$(((end - start) / 1000000))" >> "$work/steps"
    k=\$((k + 1))
  done
done
awk '{ t[\$1] = t[\$1] " " \$2 } END {
  for (k = 0; k < 10; ++k) {
    n = split(t[k], v, " ")
    for (i = 2; i <= n; ++i) for (j = i; j > 1 && v[j - 1] + 0 > v[j] + 0; --j) { x = v[j]; v[j] = v[j - 1]; v[j - 1] = x }
    m = v[int((n + 1) / 2)]
    if (k == 0) first = m
    printf "step %d (records %d to %d): median %.2f s (%s ms)\\n", k + 1, k * $step, (k + 1) * $step, m / 1000, t[k]
    last = m
  }
  printf "last/first: %.2f\\n", last / first
}' "$work/steps"
psql -d bench -tA -c "SELECT 'records in the table: ' || count(*) FROM record"
PG
chmod 755 "$work/pg.sh"
"$here/../../linerecords/tests/with_postgres.sh" bash "$work/pg.sh"
