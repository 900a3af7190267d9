#!/usr/bin/env bash
# Cross-builds and runs the Windows tests under Wine, one after the other, in one Wine prefix
# and on one display.
# Usage: test.sh [cmake option ...] [--target name ...]   (default: builds everything)
set -euo pipefail
source "$(dirname "$0")/wine-env.sh"
cd "$wpp_repo"
bash scripts/windows/build.sh "$@"
ctest --test-dir "${BUILD_DIR:-build-windows}" --output-on-failure
