#!/usr/bin/env bash
# run_winsock_clients.sh SIM EMULATOR... -- TEST_PROGRAM HERON_CLI: the Windows build's
# VXI-11 client against the native mt8870a-sim (SIM), both inside a network namespace of
# their own, so that port 111 and the server's ports are private to this run.
#
# In the namespace: mt8870a-sim on 127.0.0.1 with a control file and a record; the
# Windows test program (TEST_PROGRAM, run by EMULATOR, i.e. wine) with the control file's
# name in STATION_SIM_CONTROL; heron-cli.exe measuring once and failing on a refused link.
# Then mt8870a-sim is stopped with SIGTERM, must exit 0, and its record must show what
# only the server sees: the time-outs the sessions sent, no link left open, every user
# lock released.
#
# Wine's sockets are made by its wine server, so the server must run in the namespace
# too: the programs get a wine prefix and a wine server of their own, a copy of the
# shared prefix (WINEPREFIX), started here and ended on exit.
set -euo pipefail

# Bounds on the waits, in tenths of a second: mt8870a-sim is ready in well under a
# second and stops at once; wine's first start in a fresh prefix copy takes seconds.
server_ready_bound=100
server_stop_bound=100
# Bounds on one wine program, in seconds: the test program runs for about five (its
# slowest case waits 3 s for a stalled reply), wine's start under load takes some
# seconds more. All of them together stay inside ctest's own bound of the test.
program_bound=120
wine_start_bound=60

fail() {
  echo "run_winsock_clients: $*" >&2
  exit 1
}

if [ "${1:-}" != --in-namespace ]; then
  sim=${1:-}
  [ -n "$sim" ] || fail "usage: $0 SIM EMULATOR... -- TEST_PROGRAM HERON_CLI"
  [ -x "$sim" ] || fail "no native mt8870a-sim at '$sim': build it with" \
    "'cmake --preset native && cmake --build --preset native --target mt8870a-sim'" \
    "or give the MinGW configure -DSTATION_NATIVE_MT8870A_SIM=PATH"
  # As root a network namespace alone; otherwise a user namespace comes with it.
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
[ $# -eq 3 ] || fail "usage: $0 SIM EMULATOR... -- TEST_PROGRAM HERON_CLI"
test_program=$2
heron_cli=$3
wineserver=${STATION_WINESERVER:-/usr/lib/wine/wineserver}

# A new namespace has only the loopback device, and it is down.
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
control=link-faults.txt
: > "$control"
"$sim" --listen 127.0.0.1 --control "$work/$control" --record "$work/record.txt" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq "$server_ready_bound"); do
  grep -qx "listening on 127.0.0.1" "$work/sim.out" && break
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.1
done
if ! grep -qx "listening on 127.0.0.1" "$work/sim.out"; then
  cat "$work/sim.out" "$work/sim.err" >&2
  fail "mt8870a-sim did not report 'listening on 127.0.0.1'"
fi

shared_prefix=${WINEPREFIX:-$HOME/.wine}
if [ -d "$shared_prefix" ]; then cp -a "$shared_prefix" "$wine_prefix"; else mkdir -p "$wine_prefix"; fi
export WINEPREFIX=$wine_prefix
"$wineserver" -p
timeout "$wine_start_bound" "${STATION_WINE:-/usr/lib/wine/wine64}" cmd /c exit </dev/null >/dev/null 2>&1 ||
  fail "wine does not start in the private network namespace"

status=0
STATION_SIM_CONTROL=$control timeout "$program_bound" "${emulator[@]}" "$test_program" || status=$?
[ "$status" -eq 0 ] || fail "$(basename "$test_program") failed (status $status)"

# heron-cli.exe: one Bluetooth power measurement, then a refused link name (port 3 is
# the box's inst2), whose failure is exit status 1 with the failure text.
run_heron_cli() {
  local out status=0
  out=$(timeout "$program_bound" "${emulator[@]}" "$heron_cli" --address 127.0.0.1 "$@" 2>&1) || status=$?
  printf '%s\n' "$out" | tr -d '\r'
  return "$status"
}
: > "$control"
status=0
out=$(run_heron_cli --port 2 --shared bt-power) || status=$?
echo "$out"
[ "$status" -eq 0 ] || fail "heron-cli bt-power: exit status $status, not 0"
grep -q '^MT8870A_BT_fnTxMeasurePower: ok result1=4.25 ' <<<"$out" || fail "heron-cli bt-power: no measured power"
echo "refuse_link=inst2" > "$control"
status=0
out=$(run_heron_cli --port 3 --shared bt-power) || status=$?
echo "$out"
[ "$status" -eq 1 ] || fail "heron-cli on a refused link: exit status $status, not 1"
grep -qx 'MT8870A_fnConnet: failed: connect to 127.0.0.1 failed' <<<"$out" ||
  fail "heron-cli on a refused link: no failure text"
: > "$control"

kill -TERM "$sim_pid"
for _ in $(seq "$server_stop_bound"); do
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$sim_pid" 2>/dev/null && fail "mt8870a-sim did not stop on SIGTERM"
status=0
wait "$sim_pid" || status=$?
sim_pid=
[ "$status" -eq 0 ] || { cat "$work/sim.err" >&2; fail "mt8870a-sim exited with status $status, not 0"; }

record=$work/record.txt
[ -s "$record" ] || fail "mt8870a-sim wrote no record"
expect_line() {
  grep -qx "$1" "$record" || { cat "$record" >&2; fail "the record lacks '$1'"; }
}
expect_line "open_links 0"
# The session time-out of one test case, and Heron's own.
expect_line "io_timeout 1234"
expect_line "io_timeout 10000"
# Shared connections held user locks, and every hold was released (a hold still open
# has 0 as its release).
grep -q '^lock_hold ' "$record" || { cat "$record" >&2; fail "the record shows no user lock hold"; }
if grep -q '^lock_hold .* 0$' "$record"; then
  cat "$record" >&2
  fail "a user lock hold was never released"
fi
echo "mt8870a-sim stopped cleanly; its record shows no open link and every lock released"
