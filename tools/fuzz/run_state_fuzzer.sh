#!/bin/sh
# Builds the plug-in state fuzzer with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) in its own build folder and runs it for a set time.
#
#   tools/fuzz/run_state_fuzzer.sh [seconds] [extra libFuzzer options...]
#
# Seeds: tests/plugin/fuzz/corpus. New inputs go to build-fuzz/state-corpus (not
# committed); crashes to build-fuzz/state-findings.
set -eu
seconds=${1:-60}
[ $# -gt 0 ] && shift
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build-fuzz"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKELPWIRE_BUILD_FUZZERS=ON -DKELPWIRE_SANITIZE=address -DKELPWIRE_BUILD_BENCH=OFF >/dev/null
ninja -C "$build" state_fuzzer

mkdir -p "$build/state-corpus" "$build/state-findings"
exec "$build/tests/plugin/state_fuzzer" \
    -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=4096 -timeout=20 \
    -artifact_prefix="$build/state-findings/" \
    "$@" \
    "$build/state-corpus" "$root/tests/plugin/fuzz/corpus"
