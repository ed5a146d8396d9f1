#!/usr/bin/env bash
# The tests: set up, build, and run every test of a preset (default: "default").
# Tests that need an X server start their own Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
# Windows tests run under Wine, which wants its own setting up and tearing down.
if [ "$preset" = windows ]; then
  exec scripts/test-windows.sh
fi
scripts/build.sh "$preset"
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  XDG_RUNTIME_DIR=$(mktemp -d /tmp/quorvane-xdg.XXXXXX)
  trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
fi
export XDG_RUNTIME_DIR
chmod 700 "$XDG_RUNTIME_DIR"
ctest --preset "$preset"
