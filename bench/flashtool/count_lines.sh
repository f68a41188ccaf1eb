#!/bin/sh
# Times the station's image line count against wc -l and grep -c '^@' on a generated
# image; the count should stay within 1.3 times wc -l.
# Usage: count_lines.sh [BUILD_DIR] [MIB]   (build configured with -DSTATION_BENCH=ON)
set -eu

BUILD_DIR=${1:-build/bench}
MIB=${2:-256}
COUNTER="$BUILD_DIR/bin/count_image_lines"
[ -x "$COUNTER" ] || { echo "no $COUNTER: build with -DSTATION_BENCH=ON first" >&2; exit 2; }

WORK=$(mktemp -d /tmp/count_lines.XXXXXX)
trap 'rm -rf "$WORK"' EXIT INT TERM HUP

# One mebibyte of image text: data lines "@address word", a comment every 64 lines.
awk 'BEGIN {
  bytes = 0; n = 0
  while (bytes < 1048576) {
    if (n % 64 == 63) line = "// block " n; else line = sprintf("@%06X %04X", n, (n * 40503) % 65536)
    print line; bytes += length(line) + 1; n++
  }
}' > "$WORK/block.xuv"
i=0
while [ "$i" -lt "$MIB" ]; do cat "$WORK/block.xuv"; i=$((i + 1)); done > "$WORK/image.xuv"
SIZE=$(wc -c < "$WORK/image.xuv")

# Best of three runs each, with the file in the page cache.
best() {
  best_time=""
  for run in 1 2 3; do
    start=$(date +%s.%N)
    result=$("$@")
    end=$(date +%s.%N)
    t=$(echo "$end - $start" | bc)
    if [ -z "$best_time" ] || [ "$(echo "$t < $best_time" | bc)" -eq 1 ]; then best_time=$t; fi
  done
  echo "$result $best_time"
}

cat "$WORK/image.xuv" > /dev/null
set -- $(best "$COUNTER" "$WORK/image.xuv"); ours_count=$1; ours_time=$2
set -- $(best grep -c '^@' "$WORK/image.xuv"); grep_count=$1; grep_time=$2
set -- $(best wc -l "$WORK/image.xuv"); wc_time=$3

echo "image: $SIZE bytes"
printf 'CountImageLines: %s lines in %.3f s\n' "$ours_count" "$ours_time"
printf "grep -c '^@':    %s lines in %.3f s\n" "$grep_count" "$grep_time"
printf 'wc -l:           %.3f s; CountImageLines / wc -l = %.2f\n' "$wc_time" "$(echo "$ours_time / $wc_time" | bc -l)"
[ "$ours_count" = "$grep_count" ] || { echo "counts differ" >&2; exit 1; }
