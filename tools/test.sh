#!/usr/bin/env bash
# Builds Kelpwire and runs every test (unit, plug-in, VST3 host and DAW tests).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KELPWIRE_BUILD_DIR:-$root/build}
"$root/tools/build.sh"

# The window tests need a display: without one, a private Xvfb serves the
# whole run (tools/with_display.sh).
(cd "$build" && "$root/tools/with_display.sh" ctest --output-on-failure --timeout 900 -j "$(nproc)" "$@")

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
