#!/usr/bin/env bash
# First steps: installs the dependencies, builds, installs the plug-in into
# ~/.vst3 and renders the built-in guitar phrase through it to kelpwire-demo.wav.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KELPWIRE_BUILD_DIR:-$root/build}
"$root/tools/install_deps.sh"
"$root/tools/build.sh"

bundle="$build/plugin/Kelpwire_artefacts/Release/VST3/Kelpwire.vst3"
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Kelpwire.vst3"
cp -r "$bundle" "$HOME/.vst3/"
echo "Installed $HOME/.vst3/Kelpwire.vst3"
echo "Standalone app: $build/plugin/Kelpwire_artefacts/Release/Standalone/Kelpwire"

"$build/tools/host/KelpwireHost_artefacts/Release/kelpwire-host" render "$HOME/.vst3/Kelpwire.vst3" "$root/kelpwire-demo.wav"
echo "Listen to $root/kelpwire-demo.wav"
