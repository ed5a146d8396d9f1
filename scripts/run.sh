#!/usr/bin/env bash
# The main job: set up, build, and run Solodoc: on the user's display when DISPLAY is set,
# else the hand-over between two copies on a private X server, ending in a screenshot.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh default
exec viewer/demo.sh "$PWD/build"
