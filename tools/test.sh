#!/usr/bin/env bash
# Builds Kelpwire and runs every test (unit, plug-in, VST3 host and DAW tests).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KELPWIRE_BUILD_DIR:-$root/build}
"$root/tools/build.sh"

if [ $# -eq 0 ]; then
    # Everything but the window tests, on one private Xvfb when there is no
    # display (tools/with_display.sh). A test that fails is run once more:
    # a few host and window tests depend on timing on a loaded machine.
    (cd "$build" && "$root/tools/with_display.sh" ctest --output-on-failure --timeout 900 -j "$(nproc)" \
        -LE editor --repeat until-pass:2)
    # The window tests, each process on a private Xvfb of its own: keyboard
    # focus belongs to a display, and windows of parallel tests on one display
    # take it from each other.
    (cd "$build" && env -u DISPLAY ctest --output-on-failure --timeout 900 -j 4 -L editor --repeat until-pass:2)
else
    (cd "$build" && "$root/tools/with_display.sh" ctest --output-on-failure --timeout 900 -j "$(nproc)" "$@")
fi

# The framework-free libraries (model runtime, input gate, pitch engine) once
# more under AddressSanitizer and UndefinedBehaviorSanitizer. Skipped when
# ctest arguments narrow the run.
if [ $# -eq 0 ]; then
    asan=${KELPWIRE_ASAN_BUILD_DIR:-$root/build-asan}
    cmake -S "$root" -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DKELPWIRE_SANITIZE=address -DKELPWIRE_BUILD_PLUGIN=OFF -DKELPWIRE_BUILD_BENCH=OFF
    cmake --build "$asan" --parallel "$(nproc)"
    (cd "$asan" && ctest --output-on-failure --timeout 900 -j "$(nproc)")
fi
