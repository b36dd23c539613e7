#!/usr/bin/python3
"""Draws the window artwork, writes the window layout and makes the tuner's
faceplate and font.

    /usr/bin/python3 tools/artgen/artgen.py [--out resources] [--only NAME...]

Needs python3-cairo, python3-pil and python3-fontforge (Debian packages).
Writes resources/artwork/ (the catalogue's pictures and KELPWIRE_GUI.json)
and resources/tuner/ (faceplate and font). Runs are byte-identical."""

import argparse
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import controls as C  # noqa: E402
import layout as L  # noqa: E402
import pages as PG  # noqa: E402
import paint as P  # noqa: E402
import pedals as PD  # noqa: E402
import placement as PL  # noqa: E402
import tuner as T  # noqa: E402

LED_COLOURS = [("green", 0x4CFF5A), ("yellow", 0xFFE03A), ("orange", 0xFF8A1F), ("red", 0xFF3B30),
               ("blue", 0x3AA8FF), ("pink", 0xFF5FC8), ("white", 0xF4F8FF)]

MAIN_FRAME = (160, 180)


def main_knob(style, frames=129):
    return C.knob_strip(MAIN_FRAME[0], MAIN_FRAME[1], frames, style, C.MAIN_KNOB_CENTRE, C.MAIN_KNOB_RADIUS)


def preset_icon(kind, state):
    w, h = L.rect(kind)[2:]
    return C.icon(kind, (2 * w, 2 * h), state)


def preset_icons(kind):
    """Normal, clicked and hover pictures of a preset bar button, in the
    catalogue's order."""
    return [("%s.png" % kind, lambda: preset_icon(kind, "normal"), 1, None),
            ("%sClicked.png" % kind, lambda: preset_icon(kind, "clicked"), 1, None),
            ("%sHover.png" % kind, lambda: preset_icon(kind, "hover"), 1, None)]


def gain_leds():
    # The arc sits on the gain knob: the knob's centre inside the LED frame.
    kx, ky, krx, kry = PL.main_knob_centre(L.rect("ampSelect"))
    lx, ly, lw, lh = L.rect("led9")
    return C.led_row_strip(165, 153, 9, (kx - lx, ky - ly), krx * 1.2, 220, 0xFFB347, 6.5)


# The catalogue's pictures in catalogue order: (file name, drawing, frames,
# palette colours or None). The frame count is 1 for single pictures; the
# picture's height is frames x the frame height.
def pictures():
    tile = lambda i: (L.PEDALS[i], L.PEDAL_TILE_X[i])
    rows = [
        ("board_background.png", lambda: PG.page_background("board"), 1, None),
        ("gravikpedals.png", lambda: PD.pedal_tile_image(L.CANVAS, [tile(i) for i in range(4)]), 1, None),
        ("zelpedals.png", lambda: PD.pedal_tile_image((1024, 1348), [(L.PEDALS[4], L.PEDAL_TILE_X[0]), (L.PEDALS[5], L.PEDAL_TILE_X[1])]), 1, None),
        ("zelknob128.png", lambda: C.knob_strip(192, 192, 128, "chrome", (96, 96), 192 * PD.ZEL_KNOB_FRACTION), 128, 256),
        ("swolepedal.png", lambda: PD.pedal_tile_image(L.PEDAL_TILE_SIZE, [(L.PEDALS[6], 0)]), 1, None),
        ("gravikfx.png", lambda: PD.effects_image(L.CANVAS), 1, None),
        ("orangeknob101.png", lambda: C.knob_strip(128, 128, 101, "orange", (64, 64), 128 * PD.PEDAL_KNOB_FRACTION), 101, 256),
        ("Footswitch ON 512x512.png", lambda: C.footswitch(512, True), 1, None),
        ("Footswitch OFF 512x512.png", lambda: C.footswitch(512, False), 1, None),
        ("LED OFF 256x256.png", lambda: C.lamp(256, None), 1, None),
    ]
    rows += [("led_%s.png" % n, (lambda c=c: C.lamp(256, c)), 1, None) for n, c in LED_COLOURS]
    rows += [("page_text_%s.png" % k, (lambda t=t: C.caption((120, 28), t, 19)), 1, None)
             for k, t in (("pedal", "PEDALS"), ("amp", "AMP"), ("fx", "EFFECTS"), ("tuner", "TUNER"))]
    rows += [
        ("background.png", lambda: PG.page_background("amp"), 1, None),
        ("BYPASS.png", lambda: C.square_button((148, 148), False, "BYPASS"), 1, None),
        ("IR.png", lambda: C.caption((104, 88), "IR", 32), 1, None),
        ("CAB A.png", lambda: C.caption((162, 34), "CAB A", 32), 1, None),
        ("CAB B.png", lambda: C.caption((160, 34), "CAB B", 32), 1, None),
        ("CAB C.png", lambda: C.caption((160, 34), "CAB C", 32), 1, None),
        ("CAB OFF.png", lambda: C.caption((104, 88), "OFF", 32), 1, None),
        ("cab_a.png", lambda: PG.cab_strip("cab_a", 163), 1, None),
        ("cab_b.png", lambda: PG.cab_strip("cab_b", 164), 1, None),
        ("cab_button_off.png", lambda: C.square_button((148, 148), False), 1, None),
        ("cab_button_on.png", lambda: C.square_button((148, 148), True), 1, None),
        ("cab_c.png", lambda: PG.cab_strip("cab_c", 164), 1, None),
        ("cream_hexa.png", lambda: cream_hexa(256), 1, None),
        ("info_background.png", lambda: PG.info_panel((1703, 386)), 1, None),
        ("knob_4f.png", lambda: main_knob("amp", 4), 4, None),
        ("knob_9f.png", lambda: main_knob("amp", 9), 9, None),
        ("Knob01_129.png", lambda: main_knob("panel"), 129, 256),
        ("Knob03_129.png", lambda: main_knob("amp_dark"), 129, 256),
        ("Knob04_129.png", lambda: main_knob("amp"), 129, 256),
        ("led4.png", lambda: C.led_row_strip(165, 87, 4, None, None, 0, 0x4CFF5A, 12), 4, None),
        ("led9.png", gain_leds, 9, None),
    ]
    rows += preset_icons("left")
    logo = lambda **kw: PG.wordmark((296, 228), "KELPWIRE", 44, (1, 1, 1, 1), 4, wave=True, **kw)
    rows += [("logo.png", lambda: logo(), 1, None),
             ("logo_clicked.png", lambda: logo(dy=3), 1, None),
             ("logo_hover.png", lambda: logo(underline=True), 1, None)]
    rows += [
        ("quorvanelogo.png", lambda: PG.wordmark((376, 198), "QUORVANE", 52, (0.93, 0.88, 0.76, 1), 6, underline=True), 1, None),
        ("main_core.png", lambda: core(256, False), 1, None),
        ("metal_knob.png", lambda: main_knob("panel", 1), 1, None),
        ("meter12.png", lambda: C.level_meter_strip(140, 420, 12), 12, None),
        ("needle.png", lambda: T.needle((26, 134)), 1, None),
        ("no_cab.png", lambda: PG.cab_strip("no_cab", 163), 1, None),
    ]
    rows += preset_icons("open")
    rows += [
        ("panel_button_off.png", lambda: C.square_button((148, 148), False), 1, None),
        ("panel_button_on.png", lambda: C.square_button((148, 148), True), 1, None),
        ("parallel_core.png", lambda: core(256, True), 1, None),
    ]
    for kind in ("remove", "right", "save", "settings"):
        rows += preset_icons(kind)
    rows += [
        ("STEREO.png", lambda: C.square_button((148, 148), False, "STEREO"), 1, None),
        ("KELPWIRE_GUI.json", None, 0, None),
        ("Switch_off.png", lambda: C.toggle_switch(90, 106, False), 1, None),
        ("Switch_on.png", lambda: C.toggle_switch(90, 106, True), 1, None),
        ("TUNER.png", lambda: C.square_button((148, 148), False, "TUNER"), 1, None),
        ("tunerBackground.png", lambda: T.tuner_background((459, 290)), 1, None),
        ("tunerFrames.png", lambda: T.tuner_frames((340, 130), 11), 11, None),
    ]
    return rows


def cream_hexa(size):
    import math
    s, cr = P.surface(size, size)
    c = size / 2
    for k in range(6):
        a = math.pi / 6 + k * math.pi / 3
        (cr.move_to if k == 0 else cr.line_to)(c + 0.45 * size * math.cos(a), c + 0.45 * size * math.sin(a))
    cr.close_path()
    cr.set_source(P.linear(0, 0, size, size, [(0, 0xF6EFD9), (1, 0xB7AC8A)]))
    cr.fill()
    return P.to_image(s)


def core(size, parallel):
    s, cr = P.surface(size, size)
    c = size / 2
    P.circle(cr, c, c, 0.45 * size, P.radial(c, c, 0, 0.45 * size, [(0, 0x3AA8FF), (1, 0x0B2238)]))
    if parallel:
        for dx in (-0.12, 0.12):
            P.line(cr, c + dx * size, 0.25 * size, c + dx * size, 0.75 * size, (1, 1, 1, 0.8), 0.05 * size)
    else:
        P.circle(cr, c, c, 0.12 * size, (1, 1, 1, 0.8))
    return P.to_image(s)


# Who reads each file (for the README's table).
READERS = {
    "board_background.png": "editor paint: pedal and effects page background",
    "gravikpedals.png": "board units: tiles of SCREAM, SNARL, HYPER, CHAOS; the rest is the pedal page overlay",
    "zelpedals.png": "board units: tiles of GRIMMOCK and RZ-4 (tile areas 1 and 2)",
    "zelknob128.png": "board knobs of GRIMMOCK and RZ-4",
    "swolepedal.png": "board units: tile of ZOROZ",
    "gravikfx.png": "board page painting: the effects page (echo, chamber, contour)",
    "orangeknob101.png": "board knobs of the other pedals, echo and chamber",
    "Footswitch ON 512x512.png": "board footswitches, held down",
    "Footswitch OFF 512x512.png": "board footswitches, released",
    "LED OFF 256x256.png": "board lamps, off",
    "page_text_pedal.png": "tab caption (drawn at its own size in canvas pixels)",
    "background.png": "editor paint: amplifier page background",
    "IR.png": "caption of the custom impulse-response button",
    "CAB A.png": "caption of the cabinet A button",
    "CAB OFF.png": "caption of the cabinet off button",
    "cab_a.png": "cabinet strip under the cab buttons, cabinet A chosen",
    "no_cab.png": "cabinet strip, no cabinet or a custom response",
    "cab_button_off.png": "cabinet buttons, dark",
    "cab_button_on.png": "cabinet buttons, lit",
    "info_background.png": "information overlay panel",
    "Knob01_129.png": "top panel knobs (input, gate, transpose, output)",
    "Knob03_129.png": "spare amplifier knob strip",
    "Knob04_129.png": "amplifier knobs (all nine)",
    "led9.png": "gain lamps around the gain knob",
    "logo.png": "logo button (drawn as a white silhouette of its alpha)",
    "quorvanelogo.png": "co-maker logo button",
    "meter12.png": "input and output level meters",
    "panel_button_off.png": "page tabs, not selected",
    "panel_button_on.png": "page tabs, selected",
    "KELPWIRE_GUI.json": "window layout (61 elements)",
    "Switch_off.png": "small switches, off (lever down)",
    "Switch_on.png": "small switches, on (lever up)",
}
for _n in ("led_green", "led_yellow", "led_orange", "led_red", "led_blue", "led_pink", "led_white"):
    READERS[_n + ".png"] = "board lamps, lit"
for _n in ("amp", "fx", "tuner"):
    READERS["page_text_%s.png" % _n] = READERS["page_text_pedal.png"]
for _n in ("CAB B.png", "CAB C.png"):
    READERS[_n] = "caption of the cabinet %s button" % _n[4]
for _n in ("cab_b.png", "cab_c.png"):
    READERS[_n] = "cabinet strip, cabinet %s chosen" % _n[4].upper()
for _n in ("open", "left", "right", "save", "remove", "settings"):
    for _state, _suffix in (("normal", ""), ("hover", "Hover"), ("clicked", "Clicked")):
        READERS["%s%s.png" % (_n, _suffix)] = "preset bar %s button, %s" % (_n, _state)
READERS["logo_hover.png"] = "logo button, hovered"
READERS["logo_clicked.png"] = "logo button, pressed"


def readme_table(out):
    """The README's table of every file, measured from the written files."""
    from PIL import Image
    rows = ["| Identifier | File | Pixels | Frames | Read by |", "|---|---|---|---|---|"]
    for name, draw, frames, _ in pictures():
        ident = name.replace(" ", "_").replace(".", "_")
        if draw is None:
            rows.append("| `%s` | %s | - | - | %s |" % (ident, name, READERS.get(name, "nothing")))
            continue
        w, h = Image.open(os.path.join(out, "artwork", name)).size
        size = "%d x %d" % (w, h) if frames == 1 else "%d x %d (%d x %d each)" % (w, h, w, h // frames)
        rows.append("| `%s` | %s | %s | %d | %s |" % (ident, name, size, frames, READERS.get(name, "nothing (kept in the catalogue)")))
    rows.append("| `TunerFaceplateData::png` | tuner/TunerFaceplate.png | 2172 x 724 | 1 | rack tuner (shows the area 30, 230, 2112 x 234) |")
    rows.append("| `TunerDigitalFontData::ttf` | tuner/TunerDigital.ttf | - | - | rack tuner read-out font |")
    return "\n".join(rows) + "\n"


def layout_json():
    keys = ("name", "group", "type", "style", "x", "y", "width", "height")
    items = [dict(zip(keys, e)) for e in L.ELEMENTS]
    return json.dumps(items, indent=2) + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    here = os.path.dirname(os.path.abspath(__file__))
    ap.add_argument("--out", default=os.path.join(here, "..", "..", "resources"))
    ap.add_argument("--only", nargs="*", help="file names to draw (default: all)")
    ap.add_argument("--table", action="store_true", help="print the README's file table and stop")
    args = ap.parse_args()
    if args.table:
        sys.stdout.write(readme_table(args.out))
        return
    art = os.path.join(args.out, "artwork")
    os.makedirs(art, exist_ok=True)
    os.makedirs(os.path.join(args.out, "tuner"), exist_ok=True)
    for name, draw, frames, colours in pictures():
        if args.only and name not in args.only:
            continue
        path = os.path.join(art, name)
        if draw is None:
            with open(path, "w", encoding="utf-8") as f:
                f.write(layout_json())
            continue
        P.save_png(draw(), path, colours)
    if not args.only or "TunerFaceplate.png" in args.only:
        P.save_png(T.faceplate(), os.path.join(args.out, "tuner", "TunerFaceplate.png"))
    if not args.only or "TunerDigital.ttf" in args.only:
        T.segment_font(os.path.join(args.out, "tuner", "TunerDigital.ttf"))


if __name__ == "__main__":
    main()
