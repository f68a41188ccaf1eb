#!/usr/bin/env bash
# Four headsets on the four RF ports of one mt8870a-sim: trim-station --parallel 4 against
# the same four headsets one after the other (--parallel 1), in a private network
# namespace (port 111 is ours). Each run starts from freshly made headsets with a real
# chip's times for opening, resets, store writes and carrier starts (marlin-demo-setup
# --realistic-timing; TRIM_BENCH_TIMING= leaves them out, for the zero-time twin); the
# script prints every run's wall time and the median ratio of the two, and from the
# tester's record of its user locks where the last four-at-once run spent its time: the
# lock held, the lock free while a station waited for it (waste), and free with nobody
# asking (the stations' work outside the lock).
#   bash bench/trimstation/parallel_throughput.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build=${1:-build/bench}
runs=${2:-5}
bin=$(cd "$build/bin" && pwd)
exec unshare -rn bash -s "$bin" "$runs" "${TRIM_BENCH_TIMING---realistic-timing}" <<'INNER'
set -euo pipefail
bin=$1 runs=$2 timing=$3
ip link set lo up
work=$(mktemp -d)
"$bin/marlin-demo-setup" "$work" --headsets 4 --crystal-errors -6.2,-1.8,2.4,5.1 $timing >/dev/null
cables=()
headsets=()
for n in 1 2 3 4; do
  cables+=(--port-headset "$n=$work/headset-$n.txt")
  headsets+=(--headset "name=bay$n,rf=$n,env=SIM_HEADSET_STATE=$work/headset-$n.txt")
done
"$bin/mt8870a-sim" --listen 127.0.0.1 --record "$work/record.txt" ${TRIM_BENCH_SIM_OPTIONS:-} "${cables[@]}" \
  >"$work/tester.out" 2>&1 &
tester=$!
trap 'kill -TERM $tester 2>/dev/null || true; wait $tester 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 100); do grep -q "listening on" "$work/tester.out" && break; sleep 0.05; done

# One calibration of the four, from the same starting trims each time; its wall seconds.
calibrate() {
  "$bin/marlin-demo-setup" "$work" --headsets 4 --crystal-errors -6.2,-1.8,2.4,5.1 $timing >/dev/null
  local start end
  start=$(date +%s%N)
  "$bin/trim-station" --tester 127.0.0.1 --parallel "$1" "${headsets[@]}" >"$work/run.out" 2>&1 ||
    { cat "$work/run.out" >&2; echo "trim-station failed" >&2; exit 1; }
  end=$(date +%s%N)
  echo "$start $end" >"$work/span-$1"
  echo $(( (end - start) / 1000000 ))
}
calibrate 4 >/dev/null   # warm-up
together=() apart=()
for _ in $(seq "$runs"); do
  together+=("$(calibrate 4)")
  apart+=("$(calibrate 1)")
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
echo "parallel 4:  ${together[*]} ms   median $(median "${together[@]}") ms"
echo "one by one:  ${apart[*]} ms   median $(median "${apart[@]}") ms"
awk -v a="$(median "${apart[@]}")" -v t="$(median "${together[@]}")" \
  'BEGIN { printf "throughput of four at once against one after the other: %.2fx\n", a / t }'

# The tester writes its record when it stops. Each millisecond of the last four-at-once
# run is the lock's: held, free while some station's requests were refused, or free.
kill -TERM $tester; wait $tester || true
trap 'rm -rf "$work"' EXIT
read -r from to <"$work/span-4"
awk -v from=$(( from / 1000 )) -v to=$(( to / 1000 )) '
  $1 == "clock" { offset = $3 - $2 }
  $1 == "lock_timing" { n++; inst[n] = $2; value[n] = $3; grant[n] = $4; release[n] = $5; waited[n] = $6 }
  END {
    ms = int((to - from) / 1000)
    for (i = 1; i <= n; i++) {
      g = grant[i] + offset; r = release[i] + offset
      if (g < from || g > to) continue
      if (value[i] == 5) { holds++; heldUs += r - g }
      for (t = int((g - from) / 1000); t < (r - from) / 1000 && t < ms; t++) held[t] = 1
      for (t = int((g - waited[i] - from) / 1000); t < (g - from) / 1000; t++) if (t >= 0) asked[t] = 1
      if (first == "" || g < first) first = g
      if (r > last) last = r
    }
    for (t = 0; t < ms; t++) { if (held[t]) h++; else if (asked[t]) w++; else f++ }
    printf "last four-at-once run, %d ms: the lock held %d ms (%d measurements under lock 5, %.0f ms each), ", ms, h, holds, heldUs / holds / 1000
    printf "free while a station waited %d ms, free with none asking %d ms ", w, f
    printf "(%d ms before the first grant, %d ms after the last release)\n", (first - from) / 1000, (to - last) / 1000
  }' "$work/record.txt"
INNER
