#!/bin/sh
# Builds one of the fuzzers with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) in its own build folder and runs it for a set time.
#
#   tools/fuzz/run_fuzzer.sh model|state [seconds] [extra libFuzzer options...]
#
#   model: the model-file loader (seeds: tests/nam/fixtures, tests/nam/fuzz/corpus)
#   state: the plug-in state chunk (seeds: tests/plugin/fuzz/corpus)
#
# New inputs go to build-fuzz/<name>-corpus (not committed); crashes to
# build-fuzz/<name>-findings.
set -eu
name=${1:?"usage: run_fuzzer.sh model|state [seconds] [libFuzzer options...]"}
shift
seconds=${1:-60}
[ $# -gt 0 ] && shift
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build-fuzz"

case "$name" in
    model) target=kelpwire_nam_fuzzer; program="$build/tests/nam/$target"; max_len=100000
           seeds="$root/tests/nam/fixtures $root/tests/nam/fuzz/corpus" ;;
    state) target=state_fuzzer; program="$build/tests/plugin/$target"; max_len=65536
           seeds="$root/tests/plugin/fuzz/corpus" ;;
    *) echo "unknown fuzzer: $name (model or state)" >&2; exit 2 ;;
esac

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKELPWIRE_BUILD_FUZZERS=ON -DKELPWIRE_SANITIZE=address -DKELPWIRE_BUILD_BENCH=OFF >/dev/null
ninja -C "$build" "$target"

mkdir -p "$build/$name-corpus" "$build/$name-findings"
# shellcheck disable=SC2086
exec "$program" -max_total_time="$seconds" -max_len="$max_len" -rss_limit_mb=4096 -timeout=20 \
    -artifact_prefix="$build/$name-findings/" "$@" "$build/$name-corpus" $seeds
