#!/usr/bin/env bash
# Configures and builds Kelpwire (Release) into ./build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KELPWIRE_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --parallel "$(nproc)"
