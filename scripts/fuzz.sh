#!/usr/bin/env bash
# Fuzzes the readers of outside text with libFuzzer: one target, or all of them in turn.
#   scripts/fuzz.sh [TARGET] [SECONDS]     e.g. scripts/fuzz.sh flashtool_fuzz 600
# TARGET "all" (the default) runs every target; SECONDS (default 600) is each target's time.
# Each target starts from its seeds in fuzz/corpus/<target>/ and keeps what it finds in
# build/fuzz/corpus/<target>/; a crash, hang or sanitizer report is written to
# build/fuzz/artifacts/<target>/ and ends the run with a failure. Copy such an input into
# the seeds and into the owning suite's tests once it is fixed.
set -euo pipefail
cd "$(dirname "$0")/.."

target=${1:-all}
seconds=${2:-600}
# One input that runs longer than this is a hang. Every input here runs in milliseconds;
# the bound is wide because a fuzzer at the lowest priority on a busy machine can wait
# seconds for the processor inside one input, which is no hang of the code.
hang_seconds=60

cmake --preset fuzz >/dev/null
nice -n 10 cmake --build --preset fuzz

if [ "$target" = all ]; then
  targets=$(ls fuzz/corpus)
else
  [ -d "fuzz/corpus/$target" ] || { echo "no fuzz target $target (see fuzz/corpus/)" >&2; exit 2; }
  targets=$target
fi

status=0
for name in $targets; do
  work=build/fuzz/corpus/$name
  artifacts=build/fuzz/artifacts/$name
  mkdir -p "$work" "$artifacts"
  log=build/fuzz/$name.log
  echo "=== $name: $seconds s (log $log)"
  if nice -n 19 "build/fuzz/bin/$name" -max_total_time="$seconds" -timeout="$hang_seconds" \
      -print_final_stats=1 -artifact_prefix="$artifacts/" "$work" "fuzz/corpus/$name" >"$log" 2>&1; then
    result=clean
  else
    result="FOUND SOMETHING: see $artifacts/"
    status=1
  fi
  runs=$(sed -n 's/^Done \([0-9]*\) runs in \([0-9]*\) second.*/\1 executions in \2 s/p' "$log" | tail -1)
  echo "$name: ${runs:-stopped early} - $result"
done
exit $status
