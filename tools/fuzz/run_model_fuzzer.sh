#!/bin/sh
# Builds the model-loader fuzzer with clang (AddressSanitizer, UndefinedBehaviorSanitizer,
# libFuzzer) in its own build folder and runs it for a set time.
#
#   tools/fuzz/run_model_fuzzer.sh [seconds] [extra libFuzzer options...]
#
# Seeds: tests/nam/fixtures and tests/nam/fuzz/corpus. New inputs go to
# build-fuzz/corpus (not committed); crashes to build-fuzz/findings.
set -eu
seconds=${1:-60}
[ $# -gt 0 ] && shift
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build-fuzz"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKELPWIRE_BUILD_FUZZERS=ON -DKELPWIRE_SANITIZE=address -DKELPWIRE_BUILD_BENCH=OFF >/dev/null
ninja -C "$build" kelpwire_nam_fuzzer

mkdir -p "$build/corpus" "$build/findings"
exec "$build/tests/nam/kelpwire_nam_fuzzer" \
    -max_total_time="$seconds" -max_len=100000 -rss_limit_mb=2048 -timeout=10 \
    -artifact_prefix="$build/findings/" \
    "$@" \
    "$build/corpus" "$root/tests/nam/fixtures" "$root/tests/nam/fuzz/corpus"
