#!/usr/bin/env bash
# Checks that every source is formatted as .clang-format says, then builds and runs every
# test: the native Linux build, the fuzz targets' corpus runs, the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, and the Windows cross build, whose
# tests run under wine.
#
#   scripts/test.sh [PRESET...]   the presets named, in that order; all four by default
set -euo pipefail
cd "$(dirname "$0")/.."

all_presets=(native fuzz sanitize mingw)
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=("${all_presets[@]}")
for preset in "${presets[@]}"; do
  case " ${all_presets[*]} " in
    *" $preset "*) ;;
    *) echo "unknown preset '$preset'; choose from: ${all_presets[*]}" >&2; exit 2 ;;
  esac
done

scripts/install-deps.sh

# The layout first: a source that differs from .clang-format fails the run.
echo "=== format"
scripts/check-format.sh

jobs=$(nproc 2>/dev/null || echo 2)
start=$SECONDS

run_preset() {
  local preset=$1
  echo "=== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
}

results=$(mktemp)
trap 'rm -f "$results"; [ -n "${WINEPREFIX:-}" ] && /usr/lib/wine/wineserver -k 2>/dev/null; true' EXIT

# Runs ctest and keeps its closing count for the summary.
run_tests() {
  local preset=$1
  echo "=== $preset: tests"
  ctest --preset "$preset" | tee -a "$results"
}

# The Windows tests run under wine (cmake/wine_run.sh is the preset's emulator), once
# each. One wine server for the whole run, started before the tests: otherwise each test
# program waits seconds for a server of its own. Wine runs without address-space
# randomisation (cmake/wine_run.sh says why). The GUI test brings its own virtual
# display (station/win32/tests/gui/run_on_display.sh).
start_wine() {
  export WINEDEBUG=-all WINEPREFIX=$PWD/build/wine-prefix
  mkdir -p "$WINEPREFIX"
  /usr/lib/wine/wineserver -p
  cmake/wine_run.sh cmd /c exit </dev/null >/dev/null 2>&1 || true
}

# The Windows VXI-11 client is tested against the native mt8870a-sim and the native
# vxi11-hostile-server (the MinGW build makes no Linux programs): when the native preset
# has not run, those programs are built in its build folder.
native_built=false
build_native_tester_server() {
  $native_built && return
  echo "=== native: mt8870a-sim and vxi11-hostile-server for the Windows LAN tests"
  cmake --preset native >/dev/null
  cmake --build --preset native -j "$jobs" --target mt8870a-sim vxi11-hostile-server
}

for preset in "${presets[@]}"; do
  run_preset "$preset"
  case $preset in
    native) native_built=true; run_tests native ;;
    # Each fuzz target over its seed corpus once: a regression run of seconds, not
    # fuzzing (scripts/fuzz.sh fuzzes).
    fuzz) run_tests fuzz ;;
    sanitize) ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_tests sanitize ;;
    mingw) build_native_tester_server; start_wine; run_tests mingw ;;
  esac
done

total=0
for count in $(sed -n 's/.*tests passed, [0-9]* tests failed out of \([0-9]*\).*/\1/p' "$results"); do
  total=$((total + count))
done
echo "=== all builds and tests passed in $((SECONDS - start)) s"
echo "$total passed, 0 failed"
