#!/usr/bin/env bash
# Builds Kelpwire and runs every test (unit, plug-in, VST3 host and DAW tests).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KELPWIRE_BUILD_DIR:-$root/build}
"$root/tools/build.sh"

if [ $# -eq 0 ]; then
    # Everything but the window tests, on one private Xvfb when there is no
    # display (tools/with_display.sh). No test is run twice: a test that
    # fails once fails the run.
    (cd "$build" && "$root/tools/with_display.sh" ctest --output-on-failure --timeout 900 -j "$(nproc)" -LE editor)
    # The window tests, each process on a private Xvfb of its own: keyboard
    # focus belongs to a display, and windows of parallel tests on one display
    # take it from each other.
    (cd "$build" && env -u DISPLAY ctest --output-on-failure --timeout 900 -j 4 -L editor)
else
    (cd "$build" && "$root/tools/with_display.sh" ctest --output-on-failure --timeout 900 -j "$(nproc)" "$@")
fi

# The framework-free libraries (model runtime, input gate, pitch engine) once
# more under AddressSanitizer and UndefinedBehaviorSanitizer, and the amplifier
# thread test under ThreadSanitizer. Skipped when ctest arguments narrow the run.
if [ $# -eq 0 ]; then
    asan=${KELPWIRE_ASAN_BUILD_DIR:-$root/build-asan}
    cmake -S "$root" -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DKELPWIRE_SANITIZE=address -DKELPWIRE_BUILD_PLUGIN=OFF -DKELPWIRE_BUILD_BENCH=OFF
    cmake --build "$asan" --parallel "$(nproc)"
    (cd "$asan" && ctest --output-on-failure --timeout 900 -j "$(nproc)")

    # The amplifier hand-over storm (audio thread, message thread, host
    # threads) under ThreadSanitizer. Only that test and what it links are
    # built, to keep the stage short; any report fails it.
    tsan=${KELPWIRE_TSAN_BUILD_DIR:-$root/build-tsan}
    cmake -S "$root" -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DKELPWIRE_SANITIZE=thread -DKELPWIRE_BUILD_BENCH=OFF
    cmake --build "$tsan" --parallel "$(nproc)" --target amp_thread_tests
    TSAN_OPTIONS="halt_on_error=1 exitcode=66 ${TSAN_OPTIONS:-}" "$tsan/tests/plugin/amp_thread_tests"
fi
