"""The pedal tiles and the effect units of the board pages. Each enclosure is
drawn around its unit rectangle and every label sits where the window places
the unit's knobs, switches, footswitch and lamp."""

import math

import layout as L
import paint as P
import placement as PL


def _enclosure(cr, x, y, w, h, colour, dark=False):
    P.soft_shadow(cr, x, y + 10, w, h, 26, 18, 0.75)
    body = P.linear(x, y, x + w, y + h, [(0, P.shade(colour, 0.22)), (0.5, P.rgb(colour)), (1, P.shade(colour, -0.35))])
    P.fill_rounded(cr, x, y, w, h, 26, body)
    # Bevel: a lit top edge and a dark lower edge.
    P.stroke_rounded(cr, x + 1.5, y + 1.5, w - 3, h - 3, 24, (1, 1, 1, 0.30), 3)
    P.stroke_rounded(cr, x + 0.5, y + 0.5, w - 1, h - 1, 26, (0, 0, 0, 0.55), 1.5)
    P.fill_rounded(cr, x + 10, y + 10, w - 20, h - 20, 18,
                   P.linear(0, y, 0, y + h, [(0, (1, 1, 1, 0.10)), (0.3, (1, 1, 1, 0.0)), (1, (0, 0, 0, 0.12))]))
    for sx in (x + 20, x + w - 20):
        for sy in (y + 20, y + h - 20):
            P.circle(cr, sx, sy + 1, 7, (0, 0, 0, 0.4))
            P.circle(cr, sx, sy, 6, P.linear(sx - 6, sy - 6, sx + 6, sy + 6, [(0, 0xEDEEF0), (1, 0x6A6B70)]))
            P.line(cr, sx - 4, sy, sx + 4, sy, (0.15, 0.15, 0.15, 0.8), 1.6)


def _ink(colour):
    """Lettering colour that reads on the enclosure: dark on light paint, cream
    on dark paint."""
    r, g, b, _ = P.rgb(colour)
    light = 0.299 * r + 0.587 * g + 0.114 * b
    return (0.08, 0.08, 0.09, 0.92) if light > 0.5 else (0.96, 0.94, 0.88, 0.95)


def _scale(cr, cx, cy, r, ink, ticks=11):
    for i in range(ticks):
        a = P.knob_angle(i / (ticks - 1))
        x0, y0 = P.polar(cx, cy, r * 1.04, a)
        x1, y1 = P.polar(cx, cy, r * (1.16 if i in (0, ticks - 1, ticks // 2) else 1.11), a)
        P.line(cr, x0, y0, x1, y1, ink[:3] + (0.55,), 2.2)


def _unit_art(cr, unit, ox, oy, colour, name, tagline, knob_frame, labels_above=False):
    """Draws one unit with its origin moved by (ox, oy) from the canvas."""
    X, Y, W, H = unit["rect"]
    x, y = X + ox, Y + oy
    _enclosure(cr, x, y, W, H, colour)
    ink = _ink(colour)
    parts = PL.unit_parts(unit)
    knob_r = lambda d: d * knob_frame  # visible knob radius for a component diameter
    for i, (cx, cy, d) in enumerate(parts["knobs"]):
        cx, cy = cx + ox, cy + oy
        r = knob_r(d)
        _scale(cr, cx, cy, r, ink)
        label = unit["knobs"][i]
        if labels_above:
            P.text(cr, label, cx, cy - r * 1.2 - 22, 17, ink)
        else:
            P.text(cr, label, cx, cy + r * 1.2 + 4, 17, ink)
    for i, (cx, cy, w, h) in enumerate(parts["toggles"]):
        cx, cy = cx + ox, cy + oy
        P.text(cr, unit["switches"][i], cx, cy + 0.30 * h + 4, 14, ink)
    fx, fy, fd = parts["foot"]
    # Name plate between the lowest knob or switch and the footswitch.
    bottoms = [cy + oy + knob_r(d) * 1.2 + 26 for _, cy, d in parts["knobs"]]
    bottoms += [cy + oy + 0.30 * h + 22 for _, cy, _, h in parts["toggles"] if cy < fy - fd]
    low = max(bottoms) if bottoms else y + 40
    toggles_top = min([cy + oy - 0.30 * h for _, cy, _, h in parts["toggles"] if cy >= fy - fd] + [fy + oy - fd / 2])
    name_size = 64 if len(name) <= 6 else 50
    mid = (low + toggles_top) / 2
    P.text(cr, name, x + W / 2, mid - name_size * 0.36 - 6, name_size, ink, tracking=2)
    if tagline:
        P.text(cr, tagline, x + W / 2, mid + name_size * 0.36 + 6, 15, ink[:3] + (0.7,), tracking=3)


PEDAL_KNOB_FRACTION = 0.40


def pedal_tile_image(size, pedals):
    """A picture holding pedal tiles: pedals is a list of (pedal, tile left
    edge in the picture); tiles sit at the tile top used by the artwork."""
    s, cr = P.surface(*size)
    for pedal, tile_x in pedals:
        ox = tile_x - L.PEDAL_TILE_X[pedal["tile"]]
        oy = L.PEDAL_TILE_TOP_IN_ART - L.PEDAL_TILE_TOP if size[1] > L.PEDAL_TILE_SIZE[1] else -L.PEDAL_TILE_TOP
        frame = PL_KNOB_FRACTION_ZEL if pedal["id"] in ("p5", "p6") else PEDAL_KNOB_FRACTION
        _unit_art(cr, pedal, ox, oy, pedal["colour"], pedal["name"], pedal["tagline"], frame)
    return P.to_image(s)


PL_KNOB_FRACTION_ZEL = 0.42

EFFECT_COLOURS = {"fx1": 0x2D5D8C, "fx2": 0x6D3A66, "fx3": 0x3A3C42}


def effects_image(size):
    s, cr = P.surface(*size)
    oy = L.BOARD_ART_SHIFT
    for unit in L.EFFECTS:
        colour = EFFECT_COLOURS[unit["id"]]
        if unit.get("faders"):
            X, Y, W, H = unit["rect"]
            _enclosure(cr, X, Y + oy, W, H, colour)
            ink = _ink(colour)
            P.text(cr, unit["name"], X + W / 2, Y + oy + 0.05 * H, 40, ink, tracking=3)
            px, py, pw, ph = PL.eq_panel(unit)
            P.text(cr, "+12", px + 4, py + oy + ph + 8, 12, ink[:3] + (0.6,), align="left")
            P.text(cr, "HZ", px + pw / 2, py + oy + ph + 56, 12, ink[:3] + (0.6,), tracking=2)
            continue
        _unit_art(cr, unit, 0, oy, colour, unit["name"], "", PEDAL_KNOB_FRACTION, labels_above=True)
        if unit["id"] == "fx2":
            # The four chamber types around the type knob.
            cx, cy, d = PL.unit_parts(unit)["knobs"][3]
            r = d * PEDAL_KNOB_FRACTION
            for i, name in enumerate(L.CHAMBER_TYPES):
                a = P.knob_angle(i / 3)
                tx, ty = P.polar(cx, cy + oy, r * 1.32, a)
                P.text(cr, name, tx + (18 if math.sin(a) > 0 else -18), ty - 6, 12, _ink(colour)[:3] + (0.8,))
    return P.to_image(s)
