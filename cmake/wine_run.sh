#!/usr/bin/env bash
# wine_run.sh PROGRAM [ARGUMENT...]: runs one Windows program under wine64, the MinGW
# build's emulator; its exit status is the result.
#
# Wine runs without address-space randomisation, and so does every program it starts.
# Debian's wine64 comes without its preloader, so nothing holds the addresses that wine
# must own before the C library's heap is placed; randomised, that heap starts anywhere
# in the gigabyte above wine64 (0x7d000000), the page of the system's shared data
# (0x7ffe0000) among those places. About one start in seven thousand then ends before the
# program runs ("wine: failed to map the shared user data: c0000018"); the tests start a
# few thousand programs a run, some of them as children whose start is part of the test.
# Without randomisation the heap starts right above wine64 every time.
exec setarch "$(uname -m)" -R /usr/lib/wine/wine64 "$@"
