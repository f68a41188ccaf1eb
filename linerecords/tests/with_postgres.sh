#!/usr/bin/env bash
# Runs one test program against a private PostgreSQL cluster of its own:
#
#   with_postgres.sh PROGRAM [ARGS...]
#
# The cluster is made with initdb in a temporary folder, owned by and run as a user
# other than root (PostgreSQL refuses root; as root this script runs it as "nobody"),
# listens only on a Unix socket in that folder (no TCP port), trusts only connections
# through that socket, and is stopped and removed when the program ends, whatever ends
# it. The program finds it through PGHOST and PGUSER and LINE_RECORDS_TEST_POSTGRES.
# With LINE_RECORDS_PG_KEEP=DIR (a benchmark's database of millions of runs) the cluster
# lies in DIR instead, is stopped but kept at the end, and is started again from there.
set -euo pipefail

program=("$@")
[ ${#program[@]} -gt 0 ] || { echo "usage: $0 PROGRAM [ARGS...]" >&2; exit 2; }

bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1 || true)
if [ -z "$bindir" ] || [ ! -x "$bindir/initdb" ]; then
  echo "$0: PostgreSQL's server programs are missing (Debian package postgresql; scripts/install-deps.sh)" >&2
  exit 1
fi

owner=()
if [ "$(id -u)" -eq 0 ]; then
  owner=(runuser -u nobody --)
fi

keep=${LINE_RECORDS_PG_KEEP:-}
if [ -n "$keep" ]; then
  mkdir -p "$keep"
  work=$(cd "$keep" && pwd)
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/line-records-pg.XXXXXX")
fi
data=$work/data
socket=$work/socket
started=false
stop_cluster() {
  if $started; then
    if [ -n "$keep" ]; then
      "${owner[@]}" "$bindir/pg_ctl" -D "$data" -m fast -t 600 -w stop >/dev/null 2>&1 || true
    else
      "${owner[@]}" "$bindir/pg_ctl" -D "$data" -m immediate -t 30 -w stop >/dev/null 2>&1 || true
    fi
  fi
  [ -n "$keep" ] || rm -rf "$work"
}
trap stop_cluster EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

mkdir -p "$socket"
[ ${#owner[@]} -eq 0 ] || chown -R nobody "$work"
chmod 700 "$work" "$socket"

user=line_test
if [ ! -f "$data/PG_VERSION" ]; then
  "${owner[@]}" "$bindir/initdb" -D "$data" -U "$user" --auth=trust -E UTF8 --locale=C >"$work/initdb.log" 2>&1 ||
    { cat "$work/initdb.log" >&2; exit 1; }
fi
started=true
"${owner[@]}" "$bindir/pg_ctl" -D "$data" -l "$work/server.log" -t 60 -w \
  -o "-c listen_addresses='' -c unix_socket_directories='$socket' -c fsync=off -c max_connections=40" start \
  >/dev/null || { cat "$work/server.log" >&2; exit 1; }

export PGHOST=$socket PGUSER=$user PGDATABASE=postgres
export LINE_RECORDS_TEST_POSTGRES="postgresql:///postgres?host=$socket&user=$user"
status=0
"${program[@]}" || status=$?
exit $status
