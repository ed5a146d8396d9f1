#!/usr/bin/env bash
# Fails, naming each file, when a source file is not formatted as .clang-format says.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
echo "format: every file as .clang-format has it"
