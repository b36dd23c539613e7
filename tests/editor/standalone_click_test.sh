#!/usr/bin/env bash
# The standalone app under a display: its window opens with the audio input
# muted (the framework's notice bar above the plug-in window, also when the
# saved settings had it unmuted), and a synthesised drag at the "low" knob's
# position (from the layout file through the window's scale transform) turns
# that knob and leaves another alone.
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

# Settings saved by an earlier run with the input unmuted: the app must mute
# it again when it starts.
mkdir -p "$home/.config"
cat >"$home/.config/Kelpwire.settings" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="shouldMuteInput" val="0"/>
</PROPERTIES>
XML

HOME=$home "$app" >"$out/app.log" 2>&1 &
pid=$!
wid=$(timeout 60 xdotool search --sync --onlyvisible --name '^Kelpwire$' | head -1)
[ -n "$wid" ] || { echo "the standalone window did not open"; exit 1; }

# The window grows by the notice bar when the start-up call mutes the input:
# wait until its size has stayed the same for a second.
last=""
for _ in $(seq 1 30); do
    sleep 1
    geometry=$(xdotool getwindowgeometry --shell "$wid")
    [ "$geometry" = "$last" ] && break
    last=$geometry
done
eval "$geometry"

# The content component stacks the notice bar (when shown) on top of the
# editor (1024 x 690), which fills the window above its bottom border; the
# side borders are as wide as the bottom one. Anchored at the bottom, the
# editor's position does not depend on the bar.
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
convert "$out/before.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out/standalone_window.png"

# The notice bar is the framework's light yellow strip right above the editor.
pixel() { convert "$out/before.png" -format "%[pixel:p{$1,$2}]" info:; }
bar=$(pixel $(( originX + 200 )) $(( originY - 15 )))
echo "above the editor: $bar"
case "$bar" in
    "srgb(250,250,210)"|"rgb(250,250,210)"|"#FAFAD2"|"lightgoldenrodyellow") ;;
    *) echo "the audio input is not muted (no notice bar above the window)"; exit 1 ;;
esac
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
