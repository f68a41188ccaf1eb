#!/usr/bin/env bash
# A re-ingest of an unchanged line of STATIONS stations in one command (`line-records
# ingest --config`, one database open) against `find | wc -l` of the same trees, the least
# a program must do to see that nothing is new (aim: within 2x). The two run in turn
# (side_by_side.sh), and the ratio is taken pair by pair; the medians are printed. Warm
# page cache, SQLite.
#
# Usage: line_reingest_bench.sh [BUILD_DIR] [FILES_PER_STATION] [STATIONS] [RUNS]
# (the bench preset: STATION_BENCH=ON). Temporary files go under TMPDIR (default /tmp)
# and are removed at the end.
set -euo pipefail

build=${1:-build/bench}
files=${2:-50000}
stations=${3:-20}
runs=${4:-7}
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "$build/bin" && pwd)
for program in line-records make_record_tree; do
  [ -x "$bin/$program" ] || { echo "no $bin/$program: build with -DSTATION_BENCH=ON first" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/line-reingest-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM HUP

echo "generating $stations stations of $files record files each"
config=$work/line.toml
echo "database = \"$work/line.sqlite\"" >"$config"
mkdir -p "$work/line"
for ((s = 1; s <= stations; ++s)); do
  # Addresses of their own per station, so that no tree is taken for another's.
  "$bin/make_record_tree" "$work/line/st$s" "$files" $((0x100000 + s * (files + 1)))
  printf '\n[[station]]\nname = "st%d"\nfolders = ["%s"]\n' "$s" "$work/line/st$s" >>"$config"
done
find "$work/line" -type f -exec cat {} + >/dev/null # page cache

echo
echo "== first ingest of $((files * stations)) files (once)"
/usr/bin/time -f "%e s wall, %U s user, %S s sys, %M KiB peak" "$bin/line-records" ingest --config "$config" |
  tail -n 1

# bench --vs "B" -- A...: A and B in turn, $runs pairs.
source "$here/side_by_side.sh"

echo
echo "== re-ingest of the unchanged line in one command (A) vs find | wc -l of its trees (B), $runs pairs"
"$bin/line-records" ingest --config "$config" >/dev/null # warm-up
bench --vs "find '$work/line' -type f | wc -l" -- "$bin/line-records" ingest --config "$config"
