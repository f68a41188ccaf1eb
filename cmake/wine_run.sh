#!/usr/bin/env bash
# wine_run.sh PROGRAM [ARGUMENT...]: runs one Windows test program under wine, as the
# MinGW build's emulator. The program's exit status is the result: a test that fails is
# a failure. Only when wine itself could not start the program (its loader says so on
# standard error and the status is not 0) is the start tried once more; that is said on
# standard error and, when STATION_WINE_RETRY_LOG names a file, appended there.
set -u
wine=${STATION_WINE:-/usr/lib/wine/wine64}
# What wine prints when it did not get the program going; never a test program's words.
start_failure='^(wine: (could not|cannot|failed to)|wine client error|Application could not be started)'

errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
for attempt in 1 2; do
  "$wine" "$@" 2>"$errors"
  status=$?
  cat "$errors" >&2
  if [ "$status" -eq 0 ] || [ "$attempt" -eq 2 ] || ! failure=$(grep -m1 -E "$start_failure" "$errors"); then
    exit "$status"
  fi
  notice="wine did not start $(basename "$1") (status $status: $failure); starting it once more"
  echo "$notice" >&2
  [ -n "${STATION_WINE_RETRY_LOG:-}" ] && echo "$notice" >> "$STATION_WINE_RETRY_LOG"
done
