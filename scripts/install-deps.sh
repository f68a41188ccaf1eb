#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build and the tests need and this
# machine lacks. Safe to run again: it installs nothing that is already there.
set -euo pipefail

packages=(
  cmake ninja-build g++ make pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev libjsoncpp-dev
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  wine64
  clang-14 libclang-rt-14-dev clang-format
  xvfb locales
  libtirpc-dev rpcsvc-proto iproute2
  python3-pyvisa-py lxi-tools
  libsoci-dev libsoci-sqlite3-4.0 libsoci-postgresql4.0 libboost-dev libsqlite3-dev libpq-dev postgresql
  chromium chromium-driver python3-selenium
  nlohmann-json3-dev libtoml11-dev libcpp-httplib-dev libssl-dev
)
# The HTML report's charting library is installed with npm at build time. A machine
# whose Node.js came with its own npm keeps that one.
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
