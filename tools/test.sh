#!/usr/bin/env bash
# Builds Kelpwire and runs every test (unit, plug-in, VST3 host and DAW tests).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KELPWIRE_BUILD_DIR:-$root/build}
"$root/tools/build.sh"
cd "$build"
ctest --output-on-failure --timeout 900 -j "$(nproc)" "$@"
