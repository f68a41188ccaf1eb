#!/bin/sh
# Times the station's image line count against wc -l and grep -c '^@' on a generated
# image; the count should stay within 1.3 times wc -l.
# Usage: count_lines.sh [BUILD_DIR] [MIB]   (build configured with -DSTATION_BENCH=ON)
set -eu

BUILD_DIR=${1:-build/bench}
MIB=${2:-256}
COUNTER="$BUILD_DIR/bin/count_image_lines"
[ -x "$COUNTER" ] || { echo "no $COUNTER: build with -DSTATION_BENCH=ON first" >&2; exit 2; }

. "$(dirname "$0")/image_bench.sh"
set -- $(best "$COUNTER" "$WORK/image.xuv"); ours_count=$1; ours_time=$2
set -- $(best grep -c '^@' "$WORK/image.xuv"); grep_count=$1; grep_time=$2
set -- $(best wc -l "$WORK/image.xuv"); wc_time=$3

echo "image: $SIZE bytes"
printf 'CountImageLines: %s lines in %.3f s\n' "$ours_count" "$ours_time"
printf "grep -c '^@':    %s lines in %.3f s\n" "$grep_count" "$grep_time"
printf 'wc -l:           %.3f s; CountImageLines / wc -l = %.2f\n' "$wc_time" "$(echo "$ours_time / $wc_time" | bc -l)"
[ "$ours_count" = "$grep_count" ] || { echo "counts differ" >&2; exit 1; }
