#!/bin/sh
# Builds and runs the measurement of the program's CPU use while the wake-up monitor waits
# (about a minute: the test school's start, a connect and a wait of at least 30 s).
# Usage: bench/run-wait-cpu-bench.sh [build folder] [--seconds N]
set -e
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$source_dir/build-bench}
[ $# -gt 0 ] && shift
cmake -S "$source_dir" -B "$build_dir" -G Ninja -DWPP_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build_dir" --target wait-cpu-bench school-sshd -j2
exec "$build_dir/bench/wait-cpu-bench" "$@"
