#!/usr/bin/env bash
# wine_prefix_template.sh TEMPLATE: makes the wine prefix that the tests with a wine
# server of their own copy (cmake/wine_namespace.sh, the GUI test), once per build
# folder. No program runs in it once it is made: a copy of the prefix the other tests run
# in could catch their files half there (a test's temporary folder is in the prefix).
# The prefix is prepared in TEMPLATE.new by one program and its own wine server, which
# saves the registry when it exits; only then is it renamed to TEMPLATE.
set -euo pipefail
template=${1:?usage: $0 TEMPLATE}
[ -d "$template" ] && exit 0

wine=$(dirname "$0")/wine_run.sh
wineserver=${STATION_WINESERVER:-/usr/lib/wine/wineserver}
# Bound, in seconds, on preparing a prefix (about ten on an idle machine) and on its wine
# server's exit after the last program (three).
bound=120

work=$template.new
rm -rf "$work"
mkdir -p "$work"
status=0
WINEPREFIX=$work timeout "$bound" "$wine" cmd /c exit </dev/null >"$work.log" 2>&1 || status=$?
if [ "$status" -eq 0 ]; then
  WINEPREFIX=$work timeout "$bound" "$wineserver" -w || status=$?
fi
if [ "$status" -ne 0 ]; then
  cat "$work.log" >&2
  WINEPREFIX=$work "$wineserver" -k 2>/dev/null || true
  rm -rf "$work" "$work.log"
  echo "wine_prefix_template: wine did not prepare a prefix (status $status)" >&2
  exit 1
fi
rm -f "$work.log"
mv "$work" "$template"
