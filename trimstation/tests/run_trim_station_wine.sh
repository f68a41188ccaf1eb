#!/usr/bin/env bash
# run_trim_station_wine.sh SIM EMULATOR... -- TEST_PROGRAM: the Windows station under wine
# against the native mt8870a-sim (SIM), both in a network namespace of their own (port
# 111 and the server's ports are private to this run). The server's RF port 1 is cabled
# to a headset file in a fresh folder; TEST_PROGRAM (run by EMULATOR, i.e. wine) gets that
# file's Windows path in STATION_TRIM_HEADSET, makes the headset there and calibrates it.
# Then the server is stopped and its record must show no link left open and every user
# lock released. Wine's sockets are made by its server, so the programs get a wine prefix
# and a wine server of their own in the namespace (a copy of WINEPREFIX), ended on exit.
set -euo pipefail

# Bounds, in tenths of a second for the server and in seconds for wine: the server is
# ready in well under a second; wine's first start in a fresh prefix copy takes seconds;
# the calibration makes a handful of measurements.
server_ready_bound=100
server_stop_bound=100
program_bound=180
wine_start_bound=60

fail() {
  echo "run_trim_station_wine: $*" >&2
  exit 1
}

if [ "${1:-}" != --in-namespace ]; then
  sim=${1:-}
  [ -x "$sim" ] || fail "no native mt8870a-sim at '$sim': build it with" \
    "'cmake --preset native && cmake --build --preset native --target mt8870a-sim'" \
    "or give the MinGW configure -DSTATION_NATIVE_MT8870A_SIM=PATH"
  if [ "$(id -u)" -eq 0 ]; then
    exec unshare --net -- bash "$0" --in-namespace "$@"
  fi
  exec unshare -rn -- bash "$0" --in-namespace "$@"
fi
shift
sim=$1
shift
emulator=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do emulator+=("$1"); shift; done
[ $# -eq 2 ] || fail "usage: $0 SIM EMULATOR... -- TEST_PROGRAM"
test_program=$2
wineserver=${STATION_WINESERVER:-/usr/lib/wine/wineserver}

ip link set lo up || fail "loopback does not come up in the private network namespace"

work=$(mktemp -d)
sim_pid=
wine_prefix=$work/wine-prefix
end_everything() {
  if [ -n "$sim_pid" ]; then kill -KILL "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  if [ -d "$wine_prefix" ]; then WINEPREFIX=$wine_prefix "$wineserver" -k 2>/dev/null || true; fi
  rm -rf "$work"
}
trap end_everything EXIT

cd "$work"
"$sim" --listen 127.0.0.1 --port-headset "1=$work/headset.txt" --record "$work/record.txt" \
  >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq "$server_ready_bound"); do
  grep -qx "listening on 127.0.0.1" "$work/sim.out" && break
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.1
done
grep -qx "listening on 127.0.0.1" "$work/sim.out" || { cat "$work/sim.out" "$work/sim.err" >&2; fail "mt8870a-sim is not listening"; }

shared_prefix=${WINEPREFIX:-$HOME/.wine}
if [ -d "$shared_prefix" ]; then cp -a "$shared_prefix" "$wine_prefix"; else mkdir -p "$wine_prefix"; fi
export WINEPREFIX=$wine_prefix
"$wineserver" -p
timeout "$wine_start_bound" "${STATION_WINE:-/usr/lib/wine/wine64}" cmd /c exit </dev/null >/dev/null 2>&1 ||
  fail "wine does not start in the private network namespace"

status=0
STATION_TRIM_HEADSET="Z:$work/headset.txt" timeout "$program_bound" "${emulator[@]}" "$test_program" || status=$?
[ "$status" -eq 0 ] || fail "$(basename "$test_program") failed (status $status)"

kill -TERM "$sim_pid"
for _ in $(seq "$server_stop_bound"); do
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$sim_pid" 2>/dev/null && fail "mt8870a-sim did not stop on SIGTERM"
status=0
wait "$sim_pid" || status=$?
sim_pid=
[ "$status" -eq 0 ] || { cat "$work/sim.err" >&2; fail "mt8870a-sim exited with status $status"; }
record=$work/record.txt
grep -qx "open_links 0" "$record" || { cat "$record" >&2; fail "a link was left open"; }
grep -q '^lock_hold ' "$record" || { cat "$record" >&2; fail "the record shows no user lock hold"; }
if grep -q '^lock_hold .* 0$' "$record"; then cat "$record" >&2; fail "a user lock hold was never released"; fi
echo "one headset calibrated under wine; mt8870a-sim's record shows no open link and every lock released"
