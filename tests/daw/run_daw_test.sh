#!/usr/bin/env bash
# End-to-end test in a real DAW: Ardour, headless, with its Dummy backend.
#   run_daw_test.sh [--expect-mismatch TRACK:DB] BUNDLE.vst3 PHRASE_TOOL PARAM_LABEL PARAM_VALUE DEFAULT_VALUE
# Scans the bundle into a private Ardour cache and writes the built-in guitar
# phrase with PHRASE_TOOL; creates a session with a mono, a strict-I/O mono
# and a stereo track and imports the phrase into each. A second process
# inserts Kelpwire on every track, plays the phrase until the plug-in is
# ready, checks that every track sounds the same, changes the parameter and
# saves; a third reloads the session (reloading in the same process hangs)
# and checks that the parameter came back and the session sounds as saved.
# With --expect-mismatch, one track's fader is turned by DB after the
# plug-in, and the test passes only when the comparison of the tracks fails.
# KELPWIRE_DAW_KEEP=1 keeps the work folder (session, logs) for a look.
set -euo pipefail

alter=
if [ "${1:-}" = --expect-mismatch ]; then
    alter=$2
    shift 2
fi
bundle=$(realpath "$1")
phrase_tool=$2
export PARAM_LABEL="$3" PARAM_VALUE="$4" DEFAULT_VALUE="$5"
export DAW_SCRIPTS=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$DAW_SCRIPTS/../.." && pwd)

if ! command -v ardour7-lua >/dev/null; then
    echo "ardour7-lua not installed"; exit 1
fi

work=$(mktemp -d /tmp/kelpwire-daw.XXXXXX)
[ -n "${KELPWIRE_DAW_KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
export VST3_PATH="$work/vst3" SESSION_DIR="$work/session"
export PHRASE_WAV="$work/phrase.wav" LEVELS_FILE="$work/levels.txt"
mkdir -p "$HOME" "$VST3_PATH"
cp -r "$bundle" "$VST3_PATH/"
# Ardour trusts a scan cache only when it is newer than the module, to the second.
find "$VST3_PATH" -exec touch -d "@$(( $(date +%s) - 10 ))" {} +

LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 120 /usr/lib/ardour7/ardour-vst3-scanner -f "$VST3_PATH/$(basename "$bundle")" \
    > "$work/scan.log" 2>&1 || { cat "$work/scan.log"; echo "scan failed"; exit 1; }
"$phrase_tool" "$PHRASE_WAV"

# Runs a session script; the marker in its log tells that it got to its end
# (a failing script ends with an error, and Ardour may hang on exit). Each
# process has a private display: the framework inside the plug-in opens one,
# and without DISPLAY it takes ":0", whoever's that is.
run() {
    local script=$1 marker=$2
    env -u DISPLAY "$root/tools/with_display.sh" timeout 300 ardour7-lua "$DAW_SCRIPTS/$script" \
        > "$work/$script.log" 2>&1 || true
    grep -v -E "buffer of size|^MIDI|VST3Common.h:746|call-slot|Falling back to Reasonable Synth" "$work/$script.log" \
        | tail -n 40
    grep -q "$marker" "$work/$script.log"
}

run create_session.lua KELPWIRE-DAW-CREATED || { echo "FAILED: create_session.lua"; exit 1; }
if [ -n "$alter" ]; then
    KELPWIRE_DAW_ALTER=$alter run play_session.lua KELPWIRE-DAW-SAVED && { echo "FAILED: the altered track was not noticed"; exit 1; }
    grep -q "does not match" "$work/play_session.lua.log" || { echo "FAILED: not for the expected reason"; exit 1; }
    echo "daw mismatch test passed: the altered track was noticed"
    exit 0
fi
run play_session.lua KELPWIRE-DAW-SAVED || { echo "FAILED: play_session.lua"; exit 1; }
run verify_session.lua KELPWIRE-DAW-VERIFIED || { echo "FAILED: verify_session.lua"; exit 1; }
echo "daw test passed"
