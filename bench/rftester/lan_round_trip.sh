#!/usr/bin/env bash
# Round trip of *IDN? to mt8870a-sim: Heron's link and a bare RPC call (Google Benchmark)
# against pyvisa-py on the same server, in a private network namespace (port 111 is ours).
#   bash bench/rftester/lan_round_trip.sh [BUILD_DIR] [QUERIES]
set -euo pipefail
build=${1:-build/bench}
queries=${2:-2000}
bin=$(cd "$build/bin" && pwd)
exec unshare -rn bash -s "$bin" "$queries" <<'INNER'
set -euo pipefail
bin=$1 queries=$2
ip link set lo up
"$bin/mt8870a-sim" > /tmp/lan-round-trip-sim.$$ 2>&1 &
server=$!
trap 'kill -TERM $server 2>/dev/null; wait $server 2>/dev/null; rm -f /tmp/lan-round-trip-sim.$$' EXIT
for _ in $(seq 100); do grep -q "listening on" /tmp/lan-round-trip-sim.$$ && break; sleep 0.05; done
"$bin/lan_round_trip_bench"
/usr/bin/python3 - "$queries" <<'PY'
import sys, time, pyvisa
n = int(sys.argv[1])
rm = pyvisa.ResourceManager('@py')
t = rm.open_resource('TCPIP0::127.0.0.1::inst0::INSTR')
t.timeout = 10000
t.query('*IDN?')
start = time.perf_counter()
for _ in range(n):
    t.query('*IDN?')
elapsed = time.perf_counter() - start
t.close()
print(f"PyvisaPyQuery {elapsed / n * 1e6:.1f} us per query ({n} queries)")
PY
INNER
