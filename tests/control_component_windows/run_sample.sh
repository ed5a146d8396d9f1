#!/bin/sh
# Runs one of the COM samples with QuorvaneCTL.ocx registered in the build's Wine prefix, and
# checks a line of its output; unregisters the module again however the sample ends.
#   run_sample.sh BUILD_DIR EXPECTED_LINE PROGRAM [ARGUMENTS...]
#   run_sample.sh BUILD_DIR EXPECTED_LINE --listen NAME PROGRAM [ARGUMENTS...]
# With --listen, `quorvane listen --as NAME --count 1` runs in a process of its own first, and
# EXPECTED_LINE is what the listener must print; the sample is to send it one text.
# PROGRAM is a Windows program or a .vbs file, which runs under cscript in its own folder.
# EXPECTED_LINE may hold several lines separated by '|', each of which must be printed. Lines
# compare without the carriage returns that Windows programs end them with.
set -eu

say() { echo "run_sample: $*" >&2; }

build=$(cd "$1" && pwd)
expected=$2
shift 2
listen=
if [ "$1" = --listen ]; then
  listen=$2
  shift 2
fi
program=$1
shift

here=$(cd "$(dirname "$0")" && pwd)
wine_run="$here/../../scripts/wine-run"
export QUORVANE_WINEPREFIX="$build/wine-prefix"
"$wine_run" --boot "$build"
ocx=$(WINEPREFIX="$QUORVANE_WINEPREFIX" WINEDEBUG=-all winepath -w "$build/bin/QuorvaneCTL.ocx")

out=$(mktemp "${TMPDIR:-/tmp}/run_sample.XXXXXX")
heard=$(mktemp "${TMPDIR:-/tmp}/run_sample.listener.XXXXXX")
listener=
cleanup() {
  [ -n "$listener" ] && kill "$listener" 2>/dev/null
  "$wine_run" regsvr32 /s /u "$ocx" || say "regsvr32 /u failed"
  rm -f "$out" "$heard"
}
trap cleanup EXIT

"$wine_run" regsvr32 /s "$ocx" || { say "regsvr32 $ocx failed"; exit 1; }

if [ -n "$listen" ]; then
  # Bounded, so that a text that never comes fails the test instead of holding it.
  timeout 120 "$wine_run" "$build/bin/quorvane.exe" listen --as "$listen" --count 1 >"$heard" &
  listener=$!
fi

status=0
case "$program" in
  *.vbs)
    (cd "$(dirname "$program")" && "$wine_run" cscript //nologo "$(basename "$program")" "$@") \
      >"$out" || status=$?
    ;;
  *)
    "$wine_run" "$program" "$@" >"$out" || status=$?
    ;;
esac
cat "$out"
[ "$status" -eq 0 ] || { say "$program exited with $status"; exit 1; }

if [ -n "$listen" ]; then
  wait "$listener" || { say "the listener ended with $?"; listener=; exit 1; }
  listener=
  cat "$heard"
  printed=$heard
  who="the listener"
else
  printed=$out
  who=$program
fi
echo "$expected" | tr '|' '\n' | while IFS= read -r line; do
  tr -d '\r' <"$printed" | grep -qxF "$line" || { say "$who did not print: $line"; exit 1; }
done
