#!/bin/sh
# Builds and runs the SSH tunnel benchmark (as root: it starts its own sshd in a private
# network namespace). Usage: bench/run-tunnel-bench.sh [build folder]
set -e
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$source_dir/build-bench}
cmake -S "$source_dir" -B "$build_dir" -G Ninja -DWPP_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build_dir" --target tunnel-bench -j2
exec "$build_dir/bench/tunnel-bench"
