#!/usr/bin/env bash
# Runs a command with a display: the current one when DISPLAY is set, else a
# private Xvfb that ends with the command. The window tests run through it, so
# `ctest -L editor` works without a desktop as well.
set -euo pipefail
if [ -n "${DISPLAY:-}" ] || ! command -v Xvfb >/dev/null; then
    exec "$@"
fi
fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 4 -screen 0 2560x1600x24 -nolisten tcp 4>"$fifo" 2>/dev/null &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true; rm -f "$fifo"' EXIT
read -r display_number <"$fifo"
DISPLAY=":$display_number" "$@"
