#!/usr/bin/env bash
# Runs clang-tidy over the product's sources (not the tests) with the checks of .clang-tidy and
# of each folder's own, in parallel, from the compile commands of a build (default: build/,
# configured by `cmake --preset default`). Fails, naming file, line and check, on any finding.
#   scripts/tidy.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build}
[ -f "$build/compile_commands.json" ] || {
  echo "tidy: no $build/compile_commands.json; configure first: cmake --preset default" >&2
  exit 2
}
# Generated sources (moc, resource sections) sit in the build tree and are not ours to tidy.
files="^$root/(platform|control|tools|viewer|testconsole)/"
jobs=${QUORVANE_TIDY_JOBS:-$(nproc)}
log=$(mktemp)
trap 'rm -f "$log"' EXIT
start=$SECONDS
if run-clang-tidy -quiet -p "$build" -j "$jobs" \
     -header-filter "^$root/(platform|control|include|tools|viewer|testconsole)/" \
     "$files" >"$log" 2>&1; then
  echo "tidy: no findings ($((SECONDS - start)) s)"
else
  # Only the findings and what clang-tidy could not compile; the rest is progress.
  sed "s/\x1b\[[0-9;]*m//g" "$log" | grep -E "(warning|error):" | sed "s|^$root/||" | sort -u >&2 || cat "$log" >&2
  echo "tidy: clang-tidy reports the findings above; fix them or say beside them why not" >&2
  exit 1
fi
