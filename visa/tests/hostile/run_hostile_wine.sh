#!/usr/bin/env bash
# run_hostile_wine.sh SERVER EMULATOR... -- TEST_PROGRAM: the Windows build's VXI-11
# client against the native hostile server (SERVER, vxi11-hostile-server), both inside a
# network namespace of their own (cmake/wine_namespace.sh). The test program (run by
# EMULATOR, i.e. wine) is told the server's control and counts files in HOSTILE_CONTROL
# and HOSTILE_COUNTS.
set -euo pipefail
wine_ns_name=run_hostile_wine
source "$(dirname "$0")/../../../cmake/wine_namespace.sh"

program_bound=240  # seconds: the program's cases take a few seconds each

wine_ns_usage="usage: $0 SERVER EMULATOR... -- TEST_PROGRAM"
wine_ns_begin vxi11-hostile-server STATION_NATIVE_HOSTILE_SERVER 1 "$0" "$@"

wine_ns_prepare
echo "none none" > control.txt
wine_ns_start_server listening "$wine_ns_server" --control "$wine_ns_work/control.txt" --counts "$wine_ns_work/counts.txt"
wine_ns_start_wine

HOSTILE_CONTROL=control.txt HOSTILE_COUNTS=counts.txt wine_ns_run_test "$program_bound" "${wine_ns_programs[0]}"
