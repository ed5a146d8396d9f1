#!/usr/bin/env bash
# The Windows tests: builds the windows preset and runs its tests under Wine, in the build's
# own Wine prefix (booted once, on first use), with one Wine server kept running for the whole
# run and stopped at the end with every Wine process of the prefix. Arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh windows

build="$PWD/build-windows"
# Wine draws nothing here (the prefix's graphics driver is the null one): keep it off any display.
unset DISPLAY WAYLAND_DISPLAY
export WINEPREFIX="$build/wine-prefix" QUORVANE_WINEPREFIX="$build/wine-prefix" WINEDEBUG=-all
scripts/wine-run --boot "$build"

# From here on, whatever ends the run also ends its Wine processes.
trap 'wineserver -k 2>/dev/null || true; wineserver -w 2>/dev/null || true' EXIT
# A server may run in the prefix already, for a program started by hand or by the build (the
# control module's type library is written under Wine), and may end when it likes; the run
# starts one of its own that lasts until the run ends.
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
wineserver -p
# The first program in a fresh server starts Wine's own services; started by ctest, it would
# hold up the first tests for a minute.
wine cmd.exe /c exit >/dev/null 2>&1 </dev/null
ctest --preset windows "$@"
