#!/usr/bin/env bash
# run_winsock_clients.sh SIM EMULATOR... -- TEST_PROGRAM HERON_CLI: the Windows build's
# VXI-11 client against the native mt8870a-sim (SIM), both inside a network namespace of
# their own (cmake/wine_namespace.sh).
#
# In the namespace: mt8870a-sim on 127.0.0.1 with a control file and a record; the
# Windows test program (TEST_PROGRAM, run by EMULATOR, i.e. wine) with the control file's
# name in STATION_SIM_CONTROL; heron-cli.exe measuring once and failing on a refused link.
# Then mt8870a-sim is stopped with SIGTERM, must exit 0, and its record must show what
# only the server sees: the time-outs the sessions sent, no link left open, every user
# lock released.
set -euo pipefail
wine_ns_name=run_winsock_clients
source "$(dirname "$0")/../../../cmake/wine_namespace.sh"

# Bound on one wine program, in seconds: the test program runs for about five (its
# slowest case waits 3 s for a stalled reply), wine's start under load takes some seconds
# more. All of them together stay inside ctest's own bound of the test.
program_bound=120

wine_ns_usage="usage: $0 SIM EMULATOR... -- TEST_PROGRAM HERON_CLI"
wine_ns_begin mt8870a-sim STATION_NATIVE_MT8870A_SIM 2 "$0" "$@"

wine_ns_prepare
control=link-faults.txt
: > "$control"
wine_ns_start_server "listening on 127.0.0.1" \
  "$wine_ns_server" --listen 127.0.0.1 --control "$wine_ns_work/$control" --record "$wine_ns_work/record.txt"
wine_ns_start_wine

STATION_SIM_CONTROL=$control wine_ns_run_test "$program_bound" "${wine_ns_programs[0]}"

# heron-cli.exe: one Bluetooth power measurement, then a refused link name (port 3 is
# the box's inst2), whose failure is exit status 1 with the failure text.
run_heron_cli() {
  local out status=0
  out=$(timeout "$program_bound" "${wine_ns_emulator[@]}" "${wine_ns_programs[1]}" --address 127.0.0.1 "$@" 2>&1) || status=$?
  printf '%s\n' "$out" | tr -d '\r'
  return "$status"
}
: > "$control"
status=0
out=$(run_heron_cli --port 2 --shared bt-power) || status=$?
echo "$out"
[ "$status" -eq 0 ] || wine_ns_fail "heron-cli bt-power: exit status $status, not 0"
grep -q '^MT8870A_BT_fnTxMeasurePower: ok result1=4.25 ' <<<"$out" || wine_ns_fail "heron-cli bt-power: no measured power"
echo "refuse_link=inst2" > "$control"
status=0
out=$(run_heron_cli --port 3 --shared bt-power) || status=$?
echo "$out"
[ "$status" -eq 1 ] || wine_ns_fail "heron-cli on a refused link: exit status $status, not 1"
grep -qx 'MT8870A_fnConnet: failed: connect to 127.0.0.1 failed' <<<"$out" ||
  wine_ns_fail "heron-cli on a refused link: no failure text"
: > "$control"

wine_ns_stop_server
record=$wine_ns_work/record.txt
wine_ns_check_tester_record "$record"
# The session time-out of one test case, and Heron's own.
for timeout in 1234 10000; do
  grep -qx "io_timeout $timeout" "$record" || { cat "$record" >&2; wine_ns_fail "the record lacks 'io_timeout $timeout'"; }
done
echo "mt8870a-sim stopped cleanly; its record shows no open link and every lock released"
