#!/bin/sh
# Times the station's runner capturing a child's output (capture_output) against the
# same child piped into cat; the capture should stay within 2 times the pipe.
# Usage: capture_output.sh [BUILD_DIR] [MIB]   (the bench preset's build)
set -eu

BUILD_DIR=${1:-build/bench}
MIB=${2:-64}
BIN="$BUILD_DIR/bin"
[ -x "$BIN/capture_output" ] || { echo "no $BIN/capture_output: build the bench preset first" >&2; exit 2; }
BYTES=$((MIB * 1048576))

# Best of five runs each, taken in turn so that both see the same machine.
best_capture=""
best_pipe=""
for run in 1 2 3 4 5; do
  start=$(date +%s.%N)
  "$BIN/capture_output" "$BYTES"
  t=$(echo "$(date +%s.%N) - $start" | bc)
  if [ -z "$best_capture" ] || [ "$(echo "$t < $best_capture" | bc)" -eq 1 ]; then best_capture=$t; fi
  start=$(date +%s.%N)
  "$BIN/bench_output_child" "$BYTES" | cat > /dev/null
  t=$(echo "$(date +%s.%N) - $start" | bc)
  if [ -z "$best_pipe" ] || [ "$(echo "$t < $best_pipe" | bc)" -eq 1 ]; then best_pipe=$t; fi
done

printf 'runner capture of %s MiB: %.3f s\n' "$MIB" "$best_capture"
printf 'child | cat:              %.3f s; capture / pipe = %.2f\n' "$best_pipe" "$(echo "$best_capture / $best_pipe" | bc -l)"
