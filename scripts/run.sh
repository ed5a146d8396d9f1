#!/usr/bin/env bash
# The main job: set up, build, and run the scenario.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh default
exec build/bin/quorvane-demo
