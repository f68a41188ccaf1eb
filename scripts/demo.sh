#!/usr/bin/env bash
# The station's main job on a simulated headset: a firmware update through the console
# front. It prepares a workspace (a headset with a real identity attached on USB debug,
# a firmware image, the configuration database), runs the update and shows the record.
#
#   scripts/demo.sh          one update: the burn wipes the identity, the station restores it
#   scripts/demo.sh blank    the first run fails after the burn (the headset is left with a
#                            blank address); pressing update again restores the identity
#                            remembered from that run
#   scripts/demo.sh restart  the same failure, then the station is closed and started again:
#                            the new station reads the identity kept in BT_Update_Pending
#   scripts/demo.sh line     a line of three stations: three days of their record files
#                            (retests, a FAIL streak, one address on two stations, a blank
#                            address that passed) ingested into one SQLite database, the
#                            report printed and its HTML page written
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
  "$bin/line-records" report --db "$work/line.sqlite"
  "$bin/line-records" report --db "$work/line.sqlite" --html "$work/line-report.html"
  echo
  echo "--- HTML report: $work/line-report.html"
  exit 0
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
exit $status
