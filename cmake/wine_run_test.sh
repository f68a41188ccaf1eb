#!/usr/bin/env bash
# wine_run.sh starts a program a second time only when wine did not start it: checked
# with a stand-in for wine that plays each case.
set -u
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# fake_wine SCRIPT: a wine that runs SCRIPT's body; $work/starts counts its starts.
fake_wine() {
  { echo '#!/usr/bin/env bash'; echo "echo x >> '$work/starts'"; echo "$1"; } > "$work/wine"
  chmod +x "$work/wine"
  rm -f "$work/starts" "$work/restarts.log"
}

# expect NAME STATUS STARTS LOGGED: runs the wrapper, compares status and start count,
# and whether a restart was logged.
expect() {
  local name=$1 want_status=$2 want_starts=$3 want_logged=$4
  STATION_WINE=$work/wine STATION_WINE_RETRY_LOG=$work/restarts.log "$here/wine_run.sh" prog.exe >/dev/null 2>&1
  local status=$? starts logged=no
  starts=$(wc -l < "$work/starts")
  [ -s "$work/restarts.log" ] && logged=yes
  if [ "$status" != "$want_status" ] || [ "$starts" != "$want_starts" ] || [ "$logged" != "$want_logged" ]; then
    echo "FAIL $name: status $status, $starts starts, restart logged: $logged" \
         "(expected $want_status, $want_starts, $want_logged)"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

fake_wine 'if [ $(wc -l < "'"$work"'/starts") -eq 1 ]; then echo "wine client error:0: write: Bad file descriptor" >&2; exit 1; fi; echo ran; exit 0'
expect "a program wine did not start is started once more" 0 2 yes

fake_wine 'echo "wine: could not load kernel32.dll, status c0000135" >&2; exit 1'
expect "a second start failure is the result" 1 2 yes

fake_wine 'echo "[  FAILED  ] a test"; echo "wine client error:384: sendmsg: Socket operation on non-socket" >&2; exit 1'
expect "a program that ran and failed is not started again" 1 1 no

fake_wine 'exit 3'
expect "a failure without wine's words is not started again" 3 1 no

fake_wine 'echo passed; exit 0'
expect "a passing program runs once" 0 1 no

[ "$failures" -eq 0 ]
