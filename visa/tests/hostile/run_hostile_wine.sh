#!/usr/bin/env bash
# run_hostile_wine.sh SERVER EMULATOR... -- TEST_PROGRAM: the Windows build's VXI-11
# client against the native hostile server (SERVER, vxi11-hostile-server), both inside a
# network namespace of their own, so that port 111 is private to this run. The test
# program (run by EMULATOR, i.e. wine) is told the server's control and counts files in
# HOSTILE_CONTROL and HOSTILE_COUNTS. Wine's sockets are made by its wine server, so that
# runs in the namespace too, in a copy of the shared prefix (WINEPREFIX).
set -euo pipefail

# Bounds: the server is ready at once; wine's first start in a fresh prefix copy takes
# seconds; the program's cases take a few seconds each.
server_ready_bound=100  # tenths of a second
program_bound=240       # seconds
wine_start_bound=60     # seconds

fail() {
  echo "run_hostile_wine: $*" >&2
  exit 1
}

if [ "${1:-}" != --in-namespace ]; then
  server=${1:-}
  [ -n "$server" ] || fail "usage: $0 SERVER EMULATOR... -- TEST_PROGRAM"
  [ -x "$server" ] || fail "no native vxi11-hostile-server at '$server': build it with" \
    "'cmake --preset native && cmake --build --preset native --target vxi11-hostile-server'" \
    "or give the MinGW configure -DSTATION_NATIVE_HOSTILE_SERVER=PATH"
  if [ "$(id -u)" -eq 0 ]; then
    exec unshare --net -- bash "$0" --in-namespace "$@"
  fi
  exec unshare -rn -- bash "$0" --in-namespace "$@"
fi
shift
server=$1
shift
emulator=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do emulator+=("$1"); shift; done
[ $# -eq 2 ] || fail "usage: $0 SERVER EMULATOR... -- TEST_PROGRAM"
test_program=$2
wineserver=${STATION_WINESERVER:-/usr/lib/wine/wineserver}

ip link set lo up || fail "loopback does not come up in the private network namespace"

work=$(mktemp -d)
server_pid=
wine_prefix=$work/wine-prefix
end_everything() {
  if [ -n "$server_pid" ]; then kill -TERM "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  if [ -d "$wine_prefix" ]; then WINEPREFIX=$wine_prefix "$wineserver" -k 2>/dev/null || true; fi
  rm -rf "$work"
}
trap end_everything EXIT

cd "$work"
echo "none none" > control.txt
"$server" --control "$work/control.txt" --counts "$work/counts.txt" >"$work/server.out" 2>"$work/server.err" &
server_pid=$!
for _ in $(seq "$server_ready_bound"); do
  grep -qx listening "$work/server.out" && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
if ! grep -qx listening "$work/server.out"; then
  cat "$work/server.out" "$work/server.err" >&2
  fail "vxi11-hostile-server did not report 'listening'"
fi

shared_prefix=${WINEPREFIX:-$HOME/.wine}
if [ -d "$shared_prefix" ]; then cp -a "$shared_prefix" "$wine_prefix"; else mkdir -p "$wine_prefix"; fi
export WINEPREFIX=$wine_prefix
"$wineserver" -p
timeout "$wine_start_bound" "${STATION_WINE:-/usr/lib/wine/wine64}" cmd /c exit </dev/null >/dev/null 2>&1 ||
  fail "wine does not start in the private network namespace"

status=0
HOSTILE_CONTROL=control.txt HOSTILE_COUNTS=counts.txt timeout "$program_bound" "${emulator[@]}" "$test_program" ||
  status=$?
[ "$status" -eq 0 ] || fail "$(basename "$test_program") failed (status $status)"
