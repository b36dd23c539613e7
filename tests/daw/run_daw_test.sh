#!/usr/bin/env bash
# End-to-end test in a real DAW: Ardour, headless, with its Dummy backend.
#   run_daw_test.sh BUNDLE.vst3 PARAM_LABEL PARAM_VALUE DEFAULT_VALUE
# Scans the bundle into a private Ardour cache, creates a session with Kelpwire
# on a mono, a strict-I/O mono and a stereo track, changes the parameter and saves; then reloads the session in a
# fresh process (reloading in the same process hangs) and checks that the
# parameter came back and acts on the sound as it did before saving.
set -euo pipefail

bundle=$(realpath "$1")
export PARAM_LABEL="$2" PARAM_VALUE="$3" DEFAULT_VALUE="$4"
export DAW_SCRIPTS=$(cd "$(dirname "$0")" && pwd)

if ! command -v ardour7-lua >/dev/null; then
    echo "ardour7-lua not installed"; exit 1
fi

work=$(mktemp -d /tmp/kelpwire-daw.XXXXXX)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
export VST3_PATH="$work/vst3" SESSION_DIR="$work/session"
mkdir -p "$HOME" "$VST3_PATH"
cp -r "$bundle" "$VST3_PATH/"
# Ardour trusts a scan cache only when it is newer than the module, to the second.
find "$VST3_PATH" -exec touch -d "@$(( $(date +%s) - 10 ))" {} +

LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 120 /usr/lib/ardour7/ardour-vst3-scanner -f "$VST3_PATH/$(basename "$bundle")" \
    > "$work/scan.log" 2>&1 || { cat "$work/scan.log"; echo "scan failed"; exit 1; }

run() {
    local script=$1 marker=$2
    timeout 180 ardour7-lua "$DAW_SCRIPTS/$script" > "$work/$script.log" 2>&1 || true
    grep -v -E "buffer of size|^MIDI|VST3Common.h:746" "$work/$script.log" | tail -n 20
    grep -q "$marker" "$work/$script.log" || { echo "FAILED: $script"; exit 1; }
}

run create_session.lua KELPWIRE-DAW-SAVED
EXPECTED_STEPS=$(grep -o "KELPWIRE-STEPS [-A-Za-z0-9.=,]*" "$work/create_session.lua.log" | awk '{print $2}')
export EXPECTED_STEPS
run verify_session.lua KELPWIRE-DAW-VERIFIED
echo "daw test passed"
