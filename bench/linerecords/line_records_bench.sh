#!/usr/bin/env bash
# line-records against the plain tools doing the least the same work needs:
#   ingest of FILES record files into SQLite        vs  cat of the same files   (aim: within 2x)
#   ingest again of the unchanged tree              vs  find listing it         (aim: within 2x)
#   report over the FILES runs, SQLite and PostgreSQL vs SELECT count(*)        (aim: within 5x)
#   peak memory of an ingest of FILES/10 and of FILES files                     (aim: flat)
# Each figure is the best of RUNS runs of /usr/bin/time, warm page cache.
#
# Usage: line_records_bench.sh [BUILD_DIR] [FILES] [RUNS]   (build with -DSTATION_BENCH=ON)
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

# best SECONDS and KiB of RUNS runs: "label seconds peak_kib"
best() {
  local label=$1; shift
  local best_s="" best_k=""
  for _ in $(seq "$runs"); do
    [ -n "${BEFORE:-}" ] && eval "$BEFORE"
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
    read -r s k < "$work/time"
    if [ -z "$best_s" ] || [ "$(echo "$s < $best_s" | bc)" -eq 1 ]; then best_s=$s; fi
    if [ -z "$best_k" ] || [ "$k" -lt "$best_k" ]; then best_k=$k; fi
  done
  printf '%-44s %8.2f s %9d KiB\n' "$label" "$best_s" "$best_k"
  eval "${label//[^a-z]/_}=$best_s"
}
ratio() { echo "scale=2; $1 / $2" | bc; }

db=$work/line.sqlite
find "$work/tree" -type f -exec cat {} + >/dev/null   # page cache
BEFORE="rm -f $db $db-wal $db-shm" best "ingest_sqlite" "$bin/line-records" ingest --station st1 --db "$db" "$work/tree"
best "cat" sh -c "find '$work/tree' -type f -exec cat {} + >/dev/null"
echo "  ingest / cat: $(ratio "$ingest_sqlite" "$cat")"
best "reingest" "$bin/line-records" ingest --station st1 --db "$db" "$work/tree"
best "find" find "$work/tree" -type f
echo "  re-ingest / find: $(ratio "$reingest" "$find")"
best "report_sqlite" "$bin/line-records" report --db "$db" --json
best "count_sqlite" sqlite3 "$db" "SELECT count(*) FROM record"
echo "  report / count(*), SQLite: $(ratio "$report_sqlite" "$count_sqlite")"
small=$work/small.sqlite
BEFORE="rm -f $small $small-wal $small-shm" best "ingest_small" "$bin/line-records" ingest --station st1 --db "$small" "$work/small"
unset BEFORE

# PostgreSQL: a private cluster for the figures (the tests' launcher), the same tree.
cat > "$work/pg.sh" <<PG
set -euo pipefail
url="postgresql:///postgres?host=\$PGHOST&user=\$PGUSER"
"$bin/line-records" ingest --station st1 --db "\$url" "$work/tree" >/dev/null
$(declare -f best ratio)
runs=$runs work=$work
best "report_postgres" "$bin/line-records" report --db "\$url" --json
best "count_postgres" psql -tA -c "SELECT count(*) FROM record"
echo "  report / count(*), PostgreSQL: \$(ratio "\$report_postgres" "\$count_postgres")"
PG
chmod 755 "$work" "$work/pg.sh"
"$here/../../linerecords/tests/with_postgres.sh" bash "$work/pg.sh"
