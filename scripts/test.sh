#!/usr/bin/env bash
# The tests: set up, build, and run every test of a preset (default: "default").
# Tests that need an X server start their own Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
scripts/build.sh "$preset"
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d /tmp/quorvane-xdg.XXXXXX)}"
chmod 700 "$XDG_RUNTIME_DIR"
ctest --preset "$preset"
