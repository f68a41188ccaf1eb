#!/usr/bin/env bash
# Four headsets on the four RF ports of one mt8870a-sim: trim-station --parallel 4 against
# the same four headsets one after the other (--parallel 1), in a private network
# namespace (port 111 is ours). Each run starts from freshly made headsets with a real
# chip's times for opening, resets, store writes and carrier starts (marlin-demo-setup
# --realistic-timing; TRIM_BENCH_TIMING= leaves them out, for the zero-time twin); the
# script prints every run's wall time and the median ratio of the two.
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
"$bin/mt8870a-sim" --listen 127.0.0.1 ${TRIM_BENCH_SIM_OPTIONS:-} "${cables[@]}" >"$work/tester.out" 2>&1 &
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
INNER
