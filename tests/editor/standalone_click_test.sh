#!/usr/bin/env bash
# The standalone app under a display: its window opens, and a synthesised drag
# at the "low" knob's position (from the layout file through the window's
# scale transform) turns that knob and leaves another alone.
#
#   standalone_click_test.sh APP LAYOUT.json OUTDIR
#
# Needs xdotool and ImageMagick; run through tools/with_display.sh.
set -euo pipefail
app=$1
layout=$2
out=$3
mkdir -p "$out"
home=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$home"' EXIT

HOME=$home "$app" >"$out/app.log" 2>&1 &
pid=$!
wid=$(timeout 60 xdotool search --sync --onlyvisible --name '^Kelpwire$' | head -1)
[ -n "$wid" ] || { echo "the standalone window did not open"; exit 1; }
sleep 2
eval "$(xdotool getwindowgeometry --shell "$wid")"

# The editor (1024 x 690) fills the window above its bottom border; the side
# borders are as wide as the bottom one.
border=$(( (WIDTH - 1024) / 2 ))
originX=$(( X + border ))
originY=$(( Y + HEIGHT - border - 690 ))

# Window rectangle of a layout element: each design term scaled and rounded
# on its own, halves away from zero.
element_rect() {
    python3 - "$layout" "$1" <<'PY'
import json, math, sys
scale = 690.0 / 1348.0
rnd = lambda v: int(math.floor(v + 0.5))
for e in json.load(open(sys.argv[1])):
    if e["name"].strip() == sys.argv[2]:
        print(rnd(e["x"] * scale), rnd(e["y"] * scale), rnd(e["width"] * scale), rnd(e["height"] * scale))
        break
PY
}
read -r lx ly lw lh < <(element_rect low)
read -r mx my mw mh < <(element_rect depth)
cx=$(( originX + lx + lw / 2 ))
cy=$(( originY + ly + lh / 2 ))

import -window root "$out/before.png"
xdotool mousemove "$cx" "$cy" sleep 0.2 mousedown 1 sleep 0.1
for step in 1 2 3 4 5 6; do
    xdotool mousemove "$cx" $(( cy - 10 * step )) sleep 0.05
done
xdotool mouseup 1 sleep 0.5
import -window root "$out/after.png"

changed() { # pixels that differ inside a window rectangle
    local geometry="$3x$4+$(( originX + $1 ))+$(( originY + $2 ))"
    convert "$out/before.png" -crop "$geometry" +repage "$home/a.png"
    convert "$out/after.png" -crop "$geometry" +repage "$home/b.png"
    compare -metric AE "$home/a.png" "$home/b.png" null: 2>&1 || true
}
low=$(changed "$lx" "$ly" "$lw" "$lh")
other=$(changed "$mx" "$my" "$mw" "$mh")
echo "pixels changed: low knob $low, depth knob $other"
[ "${low%%.*}" -gt 50 ] || { echo "the low knob did not turn"; exit 1; }
[ "${other%%.*}" -eq 0 ] || { echo "the depth knob changed too"; exit 1; }
