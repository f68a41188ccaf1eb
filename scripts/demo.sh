#!/usr/bin/env bash
# The station's main job on a simulated headset: a firmware update through the console
# front. It prepares a workspace (a headset with a real identity attached on USB debug,
# a firmware image, the configuration database), runs the update and shows the record
# and the run record.
#
#   scripts/demo.sh          one update: the burn wipes the identity, the station restores it
#   scripts/demo.sh blank    the first run fails after the burn (the headset is left with a
#                            blank address); pressing update again restores the identity
#                            remembered from that run
#   scripts/demo.sh restart  the same failure, then the station is closed and started again:
#                            the new station reads the identity kept in BT_Update_Pending
#   scripts/demo.sh line     a line of three stations: three days of their record files
#                            and run records (retests, a FAIL streak, one address on two
#                            stations, a blank address that passed) and the RF station's
#                            trim records (one port drifting) ingested into one SQLite
#                            database; the report, its page and CSV written, and the
#                            answers printed: why headsets fail, what went into the
#                            duplicate headset, cycle times, first-pass yield, shifts, RF
#   scripts/demo.sh trim     the RF line: four headsets on the four ports of one simulated
#                            tester, their crystal trims calibrated at once by trim-station,
#                            and the run records it wrote
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scenario=${1:-update}

scripts/install-deps.sh
cmake --preset native >/dev/null

if [ "$scenario" = line ]; then
  cmake --build --preset native -j "$(nproc 2>/dev/null || echo 2)" --target line-records write-station-records >/dev/null
  bin=$root/build/native/bin
  work=$root/build/demo-line
  rm -rf "$work"
  mkdir -p "$work"
  # The stations' start-up folders, their records written by the station's own writer.
  "$bin/write-station-records" --demo "$work"
  echo
  for n in 1 2 3; do
    "$bin/line-records" ingest --db "$work/line.sqlite" --station "ST$n" "$work/station-$n"
  done
  echo
  "$bin/line-records" ingest-trim --db "$work/line.sqlite" "$work/trim-records"
  db=$work/line.sqlite
  shifts=06-14,14-22,22-06
  # The whole report, its page and its tables as CSV; below, the answers a line asks
  # first, each from the report's own text.
  "$bin/line-records" report --db "$db" --shifts "$shifts" >"$work/line-report.txt"
  "$bin/line-records" report --db "$db" --shifts "$shifts" --html "$work/line-report.html"
  "$bin/line-records" report --db "$db" --shifts "$shifts" --csv "$work/line-report-csv"
  # The section of REPORT (default line-report.txt) whose heading matches PATTERN, its
  # first LINES lines.
  section() {
    local report=${3:-$work/line-report.txt}
    awk -v pattern="$1" -v lines="${2:-1000}" -v file="${report##*/}" '
      $0 ~ pattern { inside = 1; shown = 0; more = 0; print; next }
      inside && /^  / { if (shown < lines) { print; shown++ } else more++; next }
      inside { if (more) printf "  ... %d more lines in %s\n", more, file; inside = 0 }
      END { if (inside && more) printf "  ... %d more lines in %s\n", more, file }' "$report"
  }
  echo
  grep -m 1 '^  all ' "$work/line-report.txt"
  section "^Per station$"
  last=$(awk '/^Per day$/ { inside = 1; next } inside && /^  / { day = $1; next } inside { exit } END { print day }' \
    "$work/line-report.txt")
  "$bin/line-records" report --db "$db" --since "$last" --until "$last" >"$work/last-day.txt"
  echo
  echo "=== Why headsets fail: the FAIL runs by failing step and by what the operator saw, $last"
  section "^Failing steps" 20 "$work/last-day.txt"
  section "^Reasons the operator saw" 12 "$work/last-day.txt"
  # What went into the headset whose address was given twice: its trim and its updates.
  duplicate=$("$bin/line-records" report --db "$db" --json |
    python3 -c 'import json, sys; print(json.load(sys.stdin)["duplicates"][0]["address"])')
  echo
  echo "=== What went into one headset: the one whose address two stations gave"
  "$bin/line-records" trace --db "$db" "$duplicate"
  echo
  echo "=== The headsets given the new image, headset-fw-3.2.1.xuv (one station, from noon of the last day)"
  "$bin/line-records" trace --db "$db" --image headset-fw-3.2.1.xuv >"$work/new-image.txt"
  section "^Image " 5 "$work/new-image.txt"
  echo
  echo "=== How long each station takes"
  section "^Cycle time per station" 3
  echo "  (each step of each station: line-report.txt)"
  echo
  echo "=== First-pass yield, and the shifts ($shifts)"
  section "^First-pass yield per station"
  section "^First-pass yield per day$"
  section "^Per shift"
  echo
  echo "=== Are the RF figures in control: Cpk per port, the run rules broken, the trims stored"
  section "^RF: trim residual"
  section "^Rule breaks" 4
  section "^Stored trims per day"
  echo
  echo "--- The whole report: $work/line-report.txt, its tables as CSV: $work/line-report-csv"
  echo "--- HTML report: $work/line-report.html"
  exit 0
fi

if [ "$scenario" = trim ]; then
  cmake --build --preset native -j "$(nproc 2>/dev/null || echo 2)" \
    --target trim-station mt8870a-sim marlin-demo-setup Plover Heron TestEngine >/dev/null
  bin=$root/build/native/bin
  work=$root/build/demo-trim
  rm -rf "$work"
  mkdir -p "$work"
  # Four headsets whose crystals are off by a spread of the kind a line sees, each cabled
  # to one RF port of the tester.
  "$bin/marlin-demo-setup" "$work" --headsets 4 --crystal-errors -6.2,-1.8,2.4,5.1
  echo
  # The tester serves VXI-11 on 127.0.0.1, port 111 included: in a network namespace of
  # the demo's own, so that nothing else on this machine is touched.
  exec unshare -rn bash -s "$bin" "$work" <<'INNER'
set -euo pipefail
bin=$1 work=$2
ip link set lo up
cables=()
headsets=()
for n in 1 2 3 4; do
  cables+=(--port-headset "$n=$work/headset-$n.txt")
  headsets+=(--headset "name=bay$n,rf=$n,env=SIM_HEADSET_STATE=$work/headset-$n.txt")
done
"$bin/mt8870a-sim" --listen 127.0.0.1 "${cables[@]}" --record "$work/tester-record.txt" >"$work/tester.out" 2>&1 &
tester=$!
trap 'kill -TERM $tester 2>/dev/null || true; wait $tester 2>/dev/null || true' EXIT
for _ in $(seq 100); do grep -q "listening on" "$work/tester.out" && break; sleep 0.05; done
status=0
"$bin/trim-station" --tester 127.0.0.1 --station RF-1 --parallel 4 --records "$work/records" \
  --config-db "$work/hydracore_config.sdb:QCC514X_CONFIG" "${headsets[@]}" || status=$?
echo
for record in "$work"/records/trim-*.json; do
  echo "--- run record: $record"
  cat "$record"
done
kill -TERM $tester
wait $tester || true
trap - EXIT
echo
echo "--- the tester's user lock holds (instance, lock, granted, released):"
grep '^lock_hold' "$work/tester-record.txt" | head -n 12
echo "    ($(grep -c '^lock_hold' "$work/tester-record.txt") holds in all)"
exit $status
INNER
fi

cmake --build --preset native -j "$(nproc 2>/dev/null || echo 2)" --target marlin-console marlin-demo-setup nvscmd TestEngine >/dev/null

bin=$root/build/native/bin
work=$root/build/demo
mkdir -p "$work"
export SIM_HEADSET_STATE=$work/headset.txt

"$bin/marlin-demo-setup" "$work"

echo "--- headset before the update:"
grep -E '^config (bt2:BD_ADDRESS|curator3|app3)' "$SIM_HEADSET_STATE"
echo

runs=1
if [ "$scenario" = blank ]; then
  # Restoring the address after the burn fails once: the run ends with FAIL and the
  # headset keeps the image's blank address; the second run restores the identity.
  echo "fault teConfigCacheWrite 1 0" >> "$SIM_HEADSET_STATE"
  runs=2
fi

status=0
if [ "$scenario" = restart ]; then
  # One station fails after the burn and is closed; a second station process starts
  # from the same folder, finds the remembered identity on disk and restores it.
  echo "fault teConfigCacheWrite 1 0" >> "$SIM_HEADSET_STATE"
  "$bin/marlin-console" --workdir "$work" --transport usb update --image "$work/firmware.xuv" || true
  echo
  echo "--- station closed; the identity it kept: $work/BT_Update_Pending (mode $(stat -c %a "$work/BT_Update_Pending"))"
  echo "--- a new station started:"
fi
"$bin/marlin-console" --workdir "$work" --transport usb update --image "$work/firmware.xuv" --repeat "$runs" || status=$?

echo
echo "--- headset after the update:"
grep -E '^config (bt2:BD_ADDRESS|curator3|app3)' "$SIM_HEADSET_STATE"
echo
record=$(ls -t "$work"/BT_Update_Log/*/*.txt 2>/dev/null | head -n 1 || true)
if [ -n "$record" ]; then
  echo "--- update record: $record"
  tr -d '\r' < "$record"
  echo
fi
# The run records of this demo's runs, newest last (their names sort by start time).
for run in $(ls "$work"/BT_Update_Runs/update-*.json 2>/dev/null | tail -n "$runs"); do
  echo "--- run record: $run"
  python3 -m json.tool < "$run" 2>/dev/null || cat "$run"
done
exit $status
