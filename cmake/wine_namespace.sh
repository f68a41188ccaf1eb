# Sourced by the launchers of the tests that run the Windows build under wine against a
# native server: both run inside a network namespace of their own, so that port 111 and
# the server's ports are private to the run. Wine's sockets are made by its wine server,
# so that runs in the namespace too: the programs get a wine prefix and a wine server of
# their own, a copy of the build's prefix template, ended on exit with the server and the
# run's folder.
#
# A launcher is called as `LAUNCHER SERVER EMULATOR... -- PROGRAM...`. It sets
# wine_ns_name (for its messages) and wine_ns_usage, calls wine_ns_begin (which enters the
# namespace and sets wine_ns_server, wine_ns_emulator and wine_ns_programs), then
# wine_ns_prepare, wine_ns_start_server and wine_ns_start_wine, runs its programs in
# "$wine_ns_work" with wine_ns_run_test, and may end with wine_ns_stop_server.

# Bounds, in tenths of a second for the server and in seconds for wine: a server is
# ready in well under a second and stops at once; wine's first start in a fresh prefix
# copy takes seconds.
wine_ns_server_ready_bound=100
wine_ns_server_stop_bound=100
wine_ns_wine_start_bound=60

wine_ns_cmake_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
wine_ns_wine=$wine_ns_cmake_dir/wine_run.sh
wine_ns_wineserver=${STATION_WINESERVER:-/usr/lib/wine/wineserver}
wine_ns_work=
wine_ns_server_pid=

wine_ns_fail() {
  echo "${wine_ns_name:-wine_namespace}: $*" >&2
  exit 1
}

# wine_ns_require_server TARGET CACHE_VARIABLE ARGS...: outside the namespace, the native
# server ARGS names first must be there; the message says how to build it, or how to
# name it to the MinGW build.
wine_ns_require_server() {
  local target=$1 variable=$2
  shift 2
  [ "${1:-}" = --in-namespace ] && return 0
  [ -n "${1:-}" ] || wine_ns_fail "$wine_ns_usage"
  [ -x "$1" ] || wine_ns_fail "no native $target at '$1': build it with" \
    "'cmake --preset native && cmake --build --preset native --target $target'" \
    "or give the MinGW configure -D$variable=PATH"
}

# wine_ns_enter SCRIPT ARGS...: outside the namespace, runs SCRIPT --in-namespace ARGS...
# in a new one and never returns (as root a network namespace alone, otherwise a user
# namespace comes with it); inside, returns with --in-namespace still first in "$@".
wine_ns_enter() {
  local script=$1
  shift
  [ "${1:-}" = --in-namespace ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    exec unshare --net -- bash "$script" --in-namespace "$@"
  fi
  exec unshare -rn -- bash "$script" --in-namespace "$@"
}

# wine_ns_split COUNT --in-namespace SERVER EMULATOR... -- PROGRAM...: COUNT programs must follow.
wine_ns_split() {
  local count=$1
  shift 2
  wine_ns_server=$1
  shift
  wine_ns_emulator=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do wine_ns_emulator+=("$1"); shift; done
  [ $# -eq $((count + 1)) ] || wine_ns_fail "$wine_ns_usage"
  shift
  wine_ns_programs=("$@")
}

# wine_ns_begin TARGET CACHE_VARIABLE PROGRAMS SCRIPT ARGS...: checks the native server
# outside, enters the namespace, and there takes ARGS apart; PROGRAMS must follow "--".
wine_ns_begin() {
  local target=$1 variable=$2 count=$3 script=$4
  shift 4
  wine_ns_require_server "$target" "$variable" "$@"
  wine_ns_enter "$script" "$@"
  wine_ns_split "$count" "$@"
}

# [NAME=VALUE...] wine_ns_run_test BOUND PROGRAM: runs PROGRAM under the emulator, given
# BOUND seconds; a status other than 0 fails the launcher.
wine_ns_run_test() {
  local status=0
  timeout "$1" "${wine_ns_emulator[@]}" "$2" || status=$?
  [ "$status" -eq 0 ] || wine_ns_fail "$(basename "$2") failed (status $status)"
}

wine_ns_end_everything() {
  if [ -n "$wine_ns_server_pid" ]; then
    kill -KILL "$wine_ns_server_pid" 2>/dev/null || true
    wait "$wine_ns_server_pid" 2>/dev/null || true
  fi
  if [ -d "$wine_ns_work/wine-prefix" ]; then WINEPREFIX=$wine_ns_work/wine-prefix "$wine_ns_wineserver" -k 2>/dev/null || true; fi
  rm -rf "$wine_ns_work"
}

# Brings the namespace's loopback up (a new namespace has only that device, and it is
# down) and makes the run's folder, the current directory from here on.
wine_ns_prepare() {
  ip link set lo up || wine_ns_fail "loopback does not come up in the private network namespace"
  wine_ns_work=$(mktemp -d)
  trap wine_ns_end_everything EXIT
  cd "$wine_ns_work"
}

# wine_ns_start_server READY_LINE COMMAND...: starts the native server with its output in
# server.out and server.err, and waits until it prints READY_LINE.
wine_ns_start_server() {
  local ready=$1
  shift
  "$@" >"$wine_ns_work/server.out" 2>"$wine_ns_work/server.err" &
  wine_ns_server_pid=$!
  for _ in $(seq "$wine_ns_server_ready_bound"); do
    grep -qx "$ready" "$wine_ns_work/server.out" && return 0
    kill -0 "$wine_ns_server_pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -qx "$ready" "$wine_ns_work/server.out" && return 0
  cat "$wine_ns_work/server.out" "$wine_ns_work/server.err" >&2
  wine_ns_fail "$(basename "$1") did not report '$ready'"
}

# Gives the programs a wine prefix and a wine server of their own, a copy of the prefix
# template (cmake/wine_prefix_copy.sh), and checks that wine starts; if it does not, what
# wine printed (its errors included) is shown.
wine_ns_start_wine() {
  "$wine_ns_cmake_dir/wine_prefix_copy.sh" "$wine_ns_work/wine-prefix" ||
    wine_ns_fail "the wine prefix template was not copied"
  export WINEPREFIX=$wine_ns_work/wine-prefix
  "$wine_ns_wineserver" -p
  local status=0
  WINEDEBUG=-all,err+all timeout "$wine_ns_wine_start_bound" "$wine_ns_wine" cmd /c exit \
    </dev/null >"$wine_ns_work/wine-start.out" 2>&1 || status=$?
  [ "$status" -eq 0 ] && return 0
  cat "$wine_ns_work/wine-start.out" >&2
  wine_ns_fail "wine does not start in the private network namespace (status $status)"
}

# Stops the server with SIGTERM; it must end within the bound and exit 0.
wine_ns_stop_server() {
  kill -TERM "$wine_ns_server_pid"
  for _ in $(seq "$wine_ns_server_stop_bound"); do
    kill -0 "$wine_ns_server_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$wine_ns_server_pid" 2>/dev/null && wine_ns_fail "the server did not stop on SIGTERM"
  local status=0
  wait "$wine_ns_server_pid" || status=$?
  wine_ns_server_pid=
  [ "$status" -eq 0 ] || { cat "$wine_ns_work/server.err" >&2; wine_ns_fail "the server exited with status $status, not 0"; }
}

# wine_ns_check_tester_record RECORD: mt8870a-sim's record must show no link left open,
# user locks held, and every hold released (a hold still open has 0 as its release).
wine_ns_check_tester_record() {
  local record=$1
  [ -s "$record" ] || wine_ns_fail "mt8870a-sim wrote no record"
  grep -qx "open_links 0" "$record" || { cat "$record" >&2; wine_ns_fail "a link was left open"; }
  grep -q '^lock_hold ' "$record" || { cat "$record" >&2; wine_ns_fail "the record shows no user lock hold"; }
  if grep -q '^lock_hold .* 0$' "$record"; then
    cat "$record" >&2
    wine_ns_fail "a user lock hold was never released"
  fi
}
