# Sourced by the image benchmarks: $WORK/image.xuv of $MIB mebibytes of image text made
# in a temporary folder that goes when the script ends, its size in $SIZE, and best, which
# prints a command's output (spaces kept) and then its best time of three runs.
WORK=$(mktemp -d /tmp/image_bench.XXXXXX)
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
