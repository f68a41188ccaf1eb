#!/usr/bin/env bash
# The line's reports on a 20-station line, at a quarter of a year (90 days, 540 000
# update runs) and at 5 004 000 runs (834 days), 300 runs a station and day, each headset
# trimmed on one of five RF stations first (RF-03's port 2 drifting), all written by
# make_record_tree --line as records/'s writer writes them. Side by side (side_by_side.sh:
# A and B in turn, the ratio pair by pair; quote the medians):
#   the report's page: its bytes, and its load in headless chromium until every chart is
#     drawn (page_load.py)                                     (aim: <= 1 MB, <= 1 s)
#   trace of one address         vs  the program's start, --help   (aim: within 10 ms)
#   the report (its Pareto of failing steps and reasons, its RF figures with Cpk and run
#     rules, and the rest) vs SELECT count(*) of the run table, SQLite and PostgreSQL
#                                                                   (aim: within 5x)
# 5 000 000 runs are three files each (older record, run record, trim record), some
# 60 GB of 4 KiB blocks: the line is made and ingested in chunks of 90 and then 84 days
# (about 500 000 runs), the next chunk made while one is ingested and each removed after.
#
# Usage: reports_bench.sh [BUILD_DIR] [DAYS] [RUNS]   (the bench preset; DAYS default 834)
# REPORTS_BENCH_KEEP=DIR keeps the databases (SQLite file, PostgreSQL cluster) in DIR and
# goes on from the days they hold, so that the figures can be taken again without the
# hour the ingest takes; otherwise all goes under TMPDIR and is removed at the end.
#
# Figures (2026-12-18, 8 cores shared with other builds, 20 stations):
#   see bench/linerecords/README.md
set -euo pipefail

build=${1:-build/bench}
days=${2:-834}
runs=${3:-5}
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "$build/bin" && pwd)
stations=20
per_day=300
quarter=90
for program in line-records make_record_tree; do
  [ -x "$bin/$program" ] || { echo "no $bin/$program: build the bench preset first" >&2; exit 2; }
done

keep=${REPORTS_BENCH_KEEP:-}
# The whole run talks to one private PostgreSQL cluster (the tests' launcher).
if [ -z "${LINE_RECORDS_TEST_POSTGRES:-}" ]; then
  if [ -n "$keep" ]; then
    mkdir -p "$keep"
    export LINE_RECORDS_PG_KEEP=$keep/pg
  fi
  exec "$here/../../linerecords/tests/with_postgres.sh" bash "$0" "$@"
fi

if [ -n "$keep" ]; then
  work=$(cd "$keep" && pwd)
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/reports-bench.XXXXXX")
  trap 'rm -rf "$work"' EXIT INT TERM HUP
fi
db=$work/line.sqlite
pg=$LINE_RECORDS_TEST_POSTGRES
built_file=$work/days-built
built=$(cat "$built_file" 2>/dev/null || echo 0)

# bench --vs "B" -- A...: A and B in turn, $runs pairs.
source "$here/side_by_side.sh"

# Ingests stations FIRST..LAST of TREE into TARGET.
ingest_stations() {
  local target=$1 tree=$2 first=$3 last=$4 options=() s
  for s in $(seq -f %02g "$first" "$last"); do options+=(--station "ST$s=$tree/station-$s"); done
  "$bin/line-records" ingest --db "$target" "${options[@]}" >/dev/null
}

# TREE, ingested into both databases at once: SQLite takes one writer, PostgreSQL five.
ingest_tree() {
  local tree=$1 pids=() pid status=0 s
  ingest_stations "$db" "$tree" 1 $stations & pids+=($!)
  for s in 1 5 9 13 17; do
    ingest_stations "$pg" "$tree" $s $((s + 3)) & pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
  [ $status -eq 0 ] || { echo "an ingest failed" >&2; exit 1; }
  pids=()
  "$bin/line-records" ingest-trim --db "$db" "$tree"/trim-records/* >/dev/null & pids+=($!)
  "$bin/line-records" ingest-trim --db "$pg" "$tree"/trim-records/* >/dev/null & pids+=($!)
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
  [ $status -eq 0 ] || { echo "a trim ingest failed" >&2; exit 1; }
}

chunk_after() { # the days of the chunk that begins at day $1, up to day $2
  local chunk
  chunk=$([ "$1" -eq 0 ] && echo "$quarter" || echo 84)
  [ $(($1 + chunk)) -le "$2" ] || chunk=$(($2 - $1))
  echo "$chunk"
}

# Days from the days built on to DAYS, a chunk at a time, into both databases. The next
# chunk is made while one is ingested, and a chunk ingested is removed meanwhile too:
# removing a million and a half files takes minutes.
grow_to() {
  local target=$1 chunk next_chunk maker remover=""
  [ "$built" -lt "$target" ] || return 0
  rm -rf "$work"/tree.*
  chunk=$(chunk_after "$built" "$target")
  "$bin/make_record_tree" --line "$work/tree.$built" $stations "$chunk" $per_day "$built" >"$work/made.$built" &
  maker=$!
  while [ "$built" -lt "$target" ]; do
    wait "$maker" || { echo "make_record_tree failed" >&2; exit 1; }
    echo "days $built..$((built + chunk - 1)): $(cat "$work/made.$built")"
    local next=$((built + chunk))
    if [ "$next" -lt "$target" ]; then
      next_chunk=$(chunk_after "$next" "$target")
      "$bin/make_record_tree" --line "$work/tree.$next" $stations "$next_chunk" $per_day "$next" >"$work/made.$next" &
      maker=$!
    fi
    ingest_tree "$work/tree.$built"
    [ -z "$remover" ] || wait "$remover"
    rm -rf "$work/tree.$built" "$work/made.$built" &
    remover=$!
    built=$next
    chunk=${next_chunk:-0}
    echo "$built" >"$built_file"
  done
  wait "$remover"
}

figures() {
  local label=$1 count address
  count=$(sqlite3 "$db" 'SELECT count(*) FROM update_run')
  echo
  echo "=== $label: $count update runs, $(sqlite3 "$db" 'SELECT count(*) FROM record') older records," \
    "$(sqlite3 "$db" 'SELECT count(*) FROM trim_record') trim records"
  echo
  echo "== the page, SQLite"
  /usr/bin/time -f "written in %e s, %M KiB peak" "$bin/line-records" report --db "$db" --html "$work/page.html"
  /usr/bin/python3 "$here/page_load.py" "$work/page.html" "$runs"
  echo
  echo "== trace of one address, SQLite (A) vs the program's start, --help (B)   (aim: within 10 ms)"
  address=$(sqlite3 "$db" "SELECT address FROM record WHERE address_class = 0 LIMIT 1 OFFSET $((count / 2))")
  bench --vs "$bin/line-records --help" -- "$bin/line-records" trace --db "$db" "$address"
  echo
  echo "== the same, PostgreSQL"
  bench --vs "$bin/line-records --help" -- "$bin/line-records" trace --db "$pg" "$address"
  echo
  echo "== report, SQLite (A) vs SELECT count(*) FROM update_run (B)   (aim: within 5x)"
  bench --vs "sqlite3 $db 'SELECT count(*) FROM update_run'" -- \
    sh -c "exec $bin/line-records report --db $db --json >/dev/null"
  echo
  echo "== report, PostgreSQL (A) vs SELECT count(*) FROM update_run in psql (B)   (aim: within 5x)"
  bench --vs "psql -tA -c 'SELECT count(*) FROM update_run'" -- \
    sh -c "exec $bin/line-records report --db '$pg' --json >/dev/null"
}

if [ "$days" -ge "$quarter" ]; then
  grow_to "$quarter"
  [ "$built" -ne "$quarter" ] || figures "a quarter of a line, $quarter days"
fi
grow_to "$days"
figures "$days days"
