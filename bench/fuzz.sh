#!/usr/bin/env bash
# Builds the libFuzzer targets (bench/fuzz) with clang into build-fuzz/ and runs each for a
# number of executions: the first argument, else $FUZZ_RUNS, else 10 million. One target
# at a time, one process each. Prints "target=NAME execs=N crashes=K" per target and last
# "fuzz_execs_min=N crashes_total=K". Inputs that crash are kept in
# build-fuzz/artifacts/<target>/, the grown corpora in build-fuzz/corpus/<target>/, the
# fuzzers' output in build-fuzz/logs/.
# FUZZ_TARGETS picks targets, FUZZ_BUILD_DIR the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-${FUZZ_RUNS:-10000000}}
build=${FUZZ_BUILD_DIR:-build-fuzz}
targets=${FUZZ_TARGETS:-pclist inidocument kerneltcp httpresponse descriptor}

bash scripts/deps.sh clang-14 libclang-rt-14-dev

CC=clang-14 CXX=clang++-14 cmake -S bench/fuzz -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j2 >"$build/build.log" 2>&1 || {
    cat "$build/build.log" >&2
    exit 1
}

min=
total=0
for target in $targets; do
    corpus=$build/corpus/$target
    artifacts=$build/artifacts/$target
    log=$build/logs/$target.log
    mkdir -p "$corpus" "$artifacts" "$build/logs"
    seeds=("tests/fixtures/fuzz/$target")
    # The kernel files of the TCP table tests are seeds as they are.
    if [ "$target" = kerneltcp ]; then
        seeds+=(tests/fixtures/tcp)
    fi
    # New inputs go to the first folder only; the seeds stay as they are.
    "$build/fuzz_$target" -runs="$runs" -print_final_stats=1 -timeout=25 \
        -artifact_prefix="$artifacts/" "$corpus" "${seeds[@]}" >"$log" 2>&1 || true
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    # Crashes, time-outs and leaks count; an input that was merely slow (libFuzzer keeps
    # those too, and a paused fuzzer makes them) is reported beside the figures.
    crashes=$(grep 'Test unit written to' "$log" | grep -vc '/slow-unit-' || true)
    slow=$(grep -c 'Test unit written to .*/slow-unit-' "$log" || true)
    if [ "$slow" -gt 0 ]; then
        echo "fuzz_$target kept $slow slow input(s) in $artifacts; not counted as crashes" >&2
    fi
    if [ -z "$execs" ]; then
        echo "fuzz_$target ended without its figures; see $log" >&2
        execs=0
        crashes=$((crashes > 0 ? crashes : 1))
    fi
    echo "target=$target execs=$execs crashes=$crashes"
    total=$((total + crashes))
    if [ -z "$min" ] || [ "$execs" -lt "$min" ]; then
        min=$execs
    fi
done
echo "fuzz_execs_min=${min:-0} crashes_total=$total"
