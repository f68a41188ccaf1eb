#!/usr/bin/env bash
# A QCC headset's two ways through trim-station's search: the live trim, set at once with
# no reset (the default), against storing each step's trim and resetting the chip
# (--steps-by-reset). Four QCC headsets with a real chip's times (marlin-demo-setup
# --realistic-timing; TRIM_BENCH_TIMING= leaves them out) on the four RF ports of one
# mt8870a-sim in a private network namespace, calibrated one after the other
# (--parallel 1) and four at once (--parallel 4), from fresh headsets each run. For each
# path and each way it prints the wall time per headset (the median run's wall time over
# the four headsets) and the measurements made under the tester's measurement lock per
# headset, counted from the tester's record of its user locks.
#   bash bench/trimstation/trim_paths.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build=${1:-build/bench}
runs=${2:-5}
bin=$(cd "$build/bin" && pwd)
exec unshare -rn bash -s "$bin" "$runs" "${TRIM_BENCH_TIMING---realistic-timing}" <<'INNER'
set -euo pipefail
bin=$1 runs=$2 timing=$3
ip link set lo up
work=$(mktemp -d)
tester=
trap '[ -n "$tester" ] && { kill -TERM $tester 2>/dev/null || true; wait $tester 2>/dev/null || true; }; rm -rf "$work"' EXIT
errors=-6.2,-1.8,2.4,5.1
cables=()
headsets=()
for n in 1 2 3 4; do
  cables+=(--port-headset "$n=$work/headset-$n.txt")
  headsets+=(--headset "name=bay$n,rf=$n,env=SIM_HEADSET_STATE=$work/headset-$n.txt")
done

start_tester() {
  "$bin/mt8870a-sim" --listen 127.0.0.1 --record "$work/record.txt" "${cables[@]}" >"$work/tester.out" 2>&1 &
  tester=$!
  for _ in $(seq 200); do grep -q "listening on" "$work/tester.out" && return; sleep 0.05; done
  echo "mt8870a-sim did not start" >&2
  exit 1
}
# The tester writes its record when it stops.
stop_tester() { kill -TERM $tester; wait $tester || true; tester=; }

# One calibration of the four from fresh headsets; its wall milliseconds.
calibrate() {
  "$bin/marlin-demo-setup" "$work" --headsets 4 --crystal-errors $errors $timing >/dev/null
  local start end
  start=$(date +%s%N)
  "$bin/trim-station" --tester 127.0.0.1 --parallel "$1" --config-db "$work/hydracore_config.sdb:QCC514X_CONFIG" \
    $2 "${headsets[@]}" >"$work/run.out" 2>&1 || { cat "$work/run.out" >&2; echo "trim-station failed" >&2; exit 1; }
  end=$(date +%s%N)
  echo $(( (end - start) / 1000000 ))
}
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

printf '%-16s %-10s %14s %22s\n' path headsets "ms per headset" "locked measurements"
for path in live reset; do
  option=
  [ "$path" = reset ] && option=--steps-by-reset
  for parallel in 1 4; do
    start_tester
    calibrate "$parallel" "$option" >/dev/null   # warm-up, counted in the record too
    times=()
    for _ in $(seq "$runs"); do times+=("$(calibrate "$parallel" "$option")"); done
    stop_tester
    # Lock 5 is the measurement lock: one grant per measurement.
    measured=$(awk '$1 == "lock_timing" && $3 == 5 { n++ } END { print n + 0 }' "$work/record.txt")
    awk -v path="$path" -v p="$parallel" -v ms="$(median "${times[@]}")" -v m="$measured" -v runs="$runs" \
      'BEGIN { printf "%-16s %-10s %14.0f %22.2f\n", (path == "live" ? "live trim" : "store and reset"),
               (p == 1 ? "one by one" : "four at once"), ms / 4, m / ((runs + 1) * 4) }'
  done
done
INNER
