#!/bin/sh
# Times the image line count with the image's size and SHA-256 taken in the same pass
# against the count alone and against sha256sum of the same file, on an image made once
# in a temporary folder; the digests must agree.
# Usage: count_digest.sh [BUILD_DIR] [MIB]   (build configured with -DSTATION_BENCH=ON)
set -eu

BUILD_DIR=${1:-build/bench}
MIB=${2:-256}
COUNTER="$BUILD_DIR/bin/count_image_lines"
[ -x "$COUNTER" ] || { echo "no $COUNTER: build with -DSTATION_BENCH=ON first" >&2; exit 2; }

. "$(dirname "$0")/image_bench.sh"
set -- $(best "$COUNTER" "$WORK/image.xuv"); plain_count=$1; plain_time=$2
set -- $(best "$COUNTER" --digest "$WORK/image.xuv"); digest_count=$1; digest_size=$2; digest_sha=$3; digest_time=$4
set -- $(best sha256sum "$WORK/image.xuv"); sum_sha=$1; sum_time=$3

echo "image: $SIZE bytes"
printf 'CountImageLines:          %s lines in %.3f s\n' "$plain_count" "$plain_time"
printf 'CountImageLines --digest: %s lines, %s bytes in %.3f s (%.2f of the count alone)\n' \
    "$digest_count" "$digest_size" "$digest_time" "$(echo "$digest_time / $plain_time" | bc -l)"
printf 'sha256sum:                %.3f s; --digest / sha256sum = %.2f\n' "$sum_time" "$(echo "$digest_time / $sum_time" | bc -l)"
[ "$plain_count" = "$digest_count" ] || { echo "counts differ" >&2; exit 1; }
[ "$digest_size" = "$SIZE" ] || { echo "sizes differ" >&2; exit 1; }
[ "$digest_sha" = "$sum_sha" ] || { echo "digests differ" >&2; exit 1; }
