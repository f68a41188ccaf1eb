#!/usr/bin/env bash
# run_on_display.sh EMULATOR... -- PROGRAM [ARGUMENT...]: runs a Windows GUI test program
# under wine on a virtual X display of its own. Xvfb picks a free display number itself
# and is stopped when the program has ended; only the program sees DISPLAY. Wine runs in
# the Chinese (PRC) locale, so that the program's ANSI code page is 936 (GBK), as on a
# station PC; the locale is compiled once into LOCALE_DIR (default: beside the program).
set -euo pipefail
emulator=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do emulator+=("$1"); shift; done
shift
program=$1

# Bounds on the two waits, in tenths of a second.
display_ready_bound=300
locale_dir=${LOCALE_DIR:-$(dirname "$program")/../locale}
locale=zh_CN.UTF-8

if [ ! -f "$locale_dir/$locale/LC_CTYPE" ]; then
  mkdir -p "$locale_dir"
  localedef -i zh_CN -f UTF-8 "$locale_dir/$locale"
fi

work=$(mktemp -d)
xvfb_pid=
stop_display() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap stop_display EXIT

# -displayfd: Xvfb chooses a free display and writes its number once it accepts clients.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq "$display_ready_bound"); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
if [ ! -s "$work/display" ]; then
  echo "Xvfb did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
display=:$(tr -d '\n' < "$work/display")
echo "virtual display $display"

# A wine server keeps the display of the first program it ran: once a console test has run
# in the shared prefix without a display, a dialog program started there cannot show a
# window. The GUI program therefore gets a prefix and a wine server of its own, a copy of
# the build's prefix template (copying is quicker than preparing a new one; the shared
# prefix itself could be copied with other tests' files half there).
gui_prefix=$work/wine-prefix
"$(dirname "$0")/../../../../cmake/wine_prefix_copy.sh" "$gui_prefix"
stop_gui_wine() {
  WINEPREFIX=$gui_prefix "${STATION_WINESERVER:-/usr/lib/wine/wineserver}" -k 2>/dev/null || true
  stop_display
}
trap stop_gui_wine EXIT

status=0
WINEPREFIX=$gui_prefix DISPLAY=$display LOCPATH=$locale_dir LC_ALL=$locale "${emulator[@]}" "$@" || status=$?
exit $status
