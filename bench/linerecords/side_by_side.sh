# The benchmarks' side-by-side timing, sourced by the scripts of this folder:
#
#   runs=5
#   bench --vs "B as one shell command" -- A [ARGS...]   # A and B in turn, `runs` pairs
#   bench -- A [ARGS...]                               # A alone, `runs` times
#
# A runs as its words, B through sh -c, each with its output thrown away. Printed: the
# median wall time and peak memory of each, and the median of the ratios A/B taken pair
# by pair (the two of a pair share the machine's moment, so the ratio holds on a busy
# machine where the times themselves wander). Wall time from the clock around the run,
# peak memory from GNU time (/usr/bin/time). The function holds all it needs, so that a
# script can carry it into another shell with `declare -f bench`.
bench() {
  local vs=""
  if [ "${1:-}" = --vs ]; then
    vs=$2
    shift 2
  fi
  if [ "${1:-}" = -- ]; then shift; fi
  local stats i start end
  local -a a=() b=() a_kib=() b_kib=() ratios=()
  stats=$(mktemp)
  for ((i = 0; i < runs; ++i)); do
    start=$(date +%s%N)
    /usr/bin/time -f %M -o "$stats" "$@" >/dev/null 2>&1 || echo "A failed: $*" >&2
    end=$(date +%s%N)
    a+=($(((end - start) / 1000)))
    a_kib+=("$(tail -n 1 "$stats")")
    [ -n "$vs" ] || continue
    start=$(date +%s%N)
    /usr/bin/time -f %M -o "$stats" sh -c "$vs" >/dev/null 2>&1 || echo "B failed: $vs" >&2
    end=$(date +%s%N)
    b+=($(((end - start) / 1000)))
    b_kib+=("$(tail -n 1 "$stats")")
    ratios+=("$(awk -v x="${a[-1]}" -v y="${b[-1]}" 'BEGIN { printf "%.3f", x / y }')")
  done
  rm -f "$stats"
  median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
  printf 'A    median %.1f ms wall, %s KiB peak   (%d runs: %s us)\n' \
    "$(printf '%s\n' "${a[@]}" | median | awk '{ print $1 / 1000 }')" "$(printf '%s\n' "${a_kib[@]}" | median)" \
    "$runs" "${a[*]}"
  [ -n "$vs" ] || return 0
  printf 'B    median %.1f ms wall, %s KiB peak   (%d runs: %s us)\n' \
    "$(printf '%s\n' "${b[@]}" | median | awk '{ print $1 / 1000 }')" "$(printf '%s\n' "${b_kib[@]}" | median)" \
    "$runs" "${b[*]}"
  printf 'A/B  median %s   (pairs: %s)\n' "$(printf '%s\n' "${ratios[@]}" | median)" "${ratios[*]}"
}
