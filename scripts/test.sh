#!/usr/bin/env bash
# Builds and runs every test: the native Linux build, the same under AddressSanitizer
# and UndefinedBehaviorSanitizer, and the Windows cross build.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
start=$SECONDS

run_preset() {
  local preset=$1
  echo "=== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
}

run_preset native
echo "=== native: tests"
ctest --preset native

run_preset sanitize
echo "=== sanitize: tests"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --preset sanitize

run_preset mingw

echo "=== all builds and tests passed in $((SECONDS - start)) s"
