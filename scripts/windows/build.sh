#!/usr/bin/env bash
# Cross-builds the program and its Windows tests into build-windows/ (or $BUILD_DIR) with
# MinGW-w64 against the prefix at /opt/wpp-win; CTest runs the tests under Wine.
# Usage: build.sh [cmake option ...] [--target name ...]   (default: everything)
set -euo pipefail
source "$(dirname "$0")/common.sh"
cd "$wpp_repo"
options=()
while (($#)) && [ "$1" != --target ]; do
    options+=("$1")
    shift
done
bash scripts/windows/toolchain.sh >/dev/null
# convert makes the program's .ico; bash, sed and objdump deploy the DLLs.
wpp_need imagemagick
build=${BUILD_DIR:-build-windows}
cmake -S . -B "$build" -G Ninja -DWPP_WERROR=ON -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$wpp_repo/cmake/mingw-w64.cmake" -DCMAKE_PREFIX_PATH="$wpp_prefix" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$wpp_repo/scripts/windows/wine-run.sh" "${options[@]}" >/dev/null
cmake --build "$build" -j"${WPP_JOBS:-2}" "$@"
