#!/usr/bin/env bash
# wine_run.sh PROGRAM [ARGUMENT...]: runs one Windows test program under wine, as the
# MinGW build's emulator. The program's exit status is the result: a test that fails is
# a failure. Only when wine itself did not start the program - the status is not 0, wine
# says why on standard error, and the program wrote nothing at all - is the start tried
# once more; that is said on standard error and, when STATION_WINE_RETRY_LOG names a
# file, appended there.
set -u -o pipefail
wine=${STATION_WINE:-/usr/lib/wine/wine64}
# What wine prints when it did not get a program going. The same words can follow a
# program that ran (a process ended from outside): its output tells the two apart.
start_failure='^(wine: (could not|cannot|failed to)|wine client error|Application could not be started)'

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for attempt in 1 2; do
  "$wine" "$@" 2>"$work/errors" | tee "$work/output"
  status=${PIPESTATUS[0]}
  cat "$work/errors" >&2
  if [ "$status" -eq 0 ] || [ "$attempt" -eq 2 ] || [ -s "$work/output" ] ||
     ! failure=$(grep -m1 -E "$start_failure" "$work/errors"); then
    exit "$status"
  fi
  notice="wine did not start $(basename "$1") (status $status: $failure); starting it once more"
  echo "$notice" >&2
  [ -n "${STATION_WINE_RETRY_LOG:-}" ] && echo "$notice" >> "$STATION_WINE_RETRY_LOG"
done
