#!/bin/sh
# Builds one of the fuzzers with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) in its own build folder and runs it for a set time.
#
#   tools/fuzz/run_fuzzer.sh model|state|hosted|ir|preset [seconds] [extra libFuzzer options...]
#
#   model:  the model-file loader (seeds: tests/nam/fixtures, tests/nam/fuzz/corpus)
#   state:  the plug-in state chunk at setStateInformation (seeds: tests/plugin/fuzz/corpus)
#   hosted: state chunks through the hosted VST3 component, the framework's
#           client included (seeds: tests/host/fuzz/corpus)
#   ir:     the user impulse-response reader (seeds: tests/plugin/fuzz/ir_corpus)
#   preset: user preset files, read and applied (seeds: tests/plugin/fuzz/preset_corpus)
#
# Every target of the fuzz build is coverage-instrumented. libFuzzer prints
# its execution count when it ends ("Done N runs").
#
# KELPWIRE_FUZZ_BUILD_JOBS limits the build's parallel jobs (default: all cores).
# New inputs go to build-fuzz/<name>-corpus (not committed); crashes to
# build-fuzz/<name>-findings.
set -eu
name=${1:?"usage: run_fuzzer.sh model|state|hosted|ir|preset [seconds] [libFuzzer options...]"}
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
    hosted) target=hosted_state_fuzzer; max_len=1100000
           program="$build/tests/host/hosted_state_fuzzer_artefacts/RelWithDebInfo/hosted_state_fuzzer"
           seeds="$root/tests/host/fuzz/corpus" ;;
    ir)    target=ir_fuzzer; program="$build/tests/plugin/$target"; max_len=65536
           seeds="$root/tests/plugin/fuzz/ir_corpus" ;;
    preset) target=preset_fuzzer; program="$build/tests/plugin/$target"; max_len=65536
           seeds="$root/tests/plugin/fuzz/preset_corpus" ;;
    *) echo "unknown fuzzer: $name (model, state, hosted, ir or preset)" >&2; exit 2 ;;
esac

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKELPWIRE_BUILD_FUZZERS=ON -DKELPWIRE_SANITIZE=address -DKELPWIRE_BUILD_BENCH=OFF >/dev/null
ninja -C "$build" -j "${KELPWIRE_FUZZ_BUILD_JOBS:-$(nproc)}" "$target"

mkdir -p "$build/$name-corpus" "$build/$name-findings"
# A private display (tools/with_display.sh) when there is none: with DISPLAY
# unset the framework opens display :0, which the window tests' private X
# servers take in turn; when that server closed, the fuzzer's connection broke
# and the framework ended the process mid-input, a false finding.
# shellcheck disable=SC2086
exec "$root/tools/with_display.sh" "$program" -max_total_time="$seconds" -max_len="$max_len" -rss_limit_mb=4096 -timeout=20 \
    -artifact_prefix="$build/$name-findings/" "$@" "$build/$name-corpus" $seeds
