#!/usr/bin/env bash
# run_trim_station_wine.sh SIM EMULATOR... -- TEST_PROGRAM: the Windows station under wine
# against the native mt8870a-sim (SIM), both in a network namespace of their own
# (cmake/wine_namespace.sh). The server's RF port 1 is cabled to a headset file in a
# fresh folder; TEST_PROGRAM (run by EMULATOR, i.e. wine) gets that file's Windows path in
# STATION_TRIM_HEADSET, makes the headset there and calibrates it, with the station code
# in itself and then with trim-station.exe, whose run ended part-way the next run finishes.
# Then the server is stopped and its record must show no link left open and every user
# lock released.
set -euo pipefail
wine_ns_name=run_trim_station_wine
source "$(dirname "$0")/../../cmake/wine_namespace.sh"

program_bound=600  # seconds: five calibrations of a handful of measurements each

wine_ns_usage="usage: $0 SIM EMULATOR... -- TEST_PROGRAM"
wine_ns_begin mt8870a-sim STATION_NATIVE_MT8870A_SIM 1 "$0" "$@"

wine_ns_prepare
wine_ns_start_server "listening on 127.0.0.1" \
  "$wine_ns_server" --listen 127.0.0.1 --port-headset "1=$wine_ns_work/headset.txt" --record "$wine_ns_work/record.txt"
wine_ns_start_wine

STATION_TRIM_HEADSET="Z:$wine_ns_work/headset.txt" wine_ns_run_test "$program_bound" "${wine_ns_programs[0]}"

wine_ns_stop_server
wine_ns_check_tester_record "$wine_ns_work/record.txt"
echo "a headset calibrated under wine by the station code and by trim-station.exe, a killed run of it finished by the next; mt8870a-sim's record shows no open link and every lock released"
