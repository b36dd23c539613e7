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


KNOB_LABEL_PX = 20
SWITCH_LABEL_PX = 16
SWITCH_REACH = 0.30   # lever and nut reach, as a fraction of the switch height


def _fit(cr, s, px, max_width, tracking=0.0):
    """The largest font size up to px at which s fits max_width."""
    while px > 9:
        P.font(cr, px)
        if P.text_width(cr, s, tracking) <= max_width:
            break
        px -= 0.5
    return px


def _unit_art(cr, unit, ox, oy, colour, name, tagline, knob_frame, labels_above=False, switch_labels=None):
    """Draws one unit with its origin moved by (ox, oy) from the canvas: the
    enclosure, a scale and a name for each knob, a caption for each switch and
    the unit's name in the largest free band between the controls."""
    X, Y, W, H = unit["rect"]
    x, y = X + ox, Y + oy
    # Zel Audio pedals are bare brushed aluminium with a painted name panel.
    zel = unit.get("maker") == "zel"
    body = ZEL_ALUMINIUM if zel else colour
    _enclosure(cr, x, y, W, H, body)
    ink = _ink(body)
    parts = PL.unit_parts(unit)
    if unit["id"].startswith("p"):
        # Input jack on the right side, output on the left, as on a real pedal.
        for jx, word in ((x + W, "IN"), (x, "OUT")):
            jy = y + 0.34 * H
            P.circle(cr, jx, jy + 2, 17, (0, 0, 0, 0.45))
            P.circle(cr, jx, jy, 15, P.linear(jx - 15, jy - 15, jx + 15, jy + 15, [(0, 0xF2F3F5), (1, 0x5E5F64)]))
            P.circle(cr, jx, jy, 8, P.radial(jx, jy, 0, 8, [(0, 0x000000), (1, 0x26272A)]))
            P.text(cr, word, jx + (-30 if jx > x else 30), jy - 5, 12, ink[:3] + (0.6,))
    used = []  # vertical bands taken by controls and their labels
    cap = KNOB_LABEL_PX * 0.72
    for i, (cx, cy, d) in enumerate(parts["knobs"]):
        cx, cy = cx + ox, cy + oy
        r = d * knob_frame
        if i != unit.get("stepped_knob"):
            _scale(cr, cx, cy, r, ink)
        label = unit["knobs"][i]
        px = _fit(cr, label, KNOB_LABEL_PX, 2.3 * r)
        if labels_above:
            top = cy - r * 1.2 - cap - 8
            used.append((top, cy + r * 1.2))
        else:
            top = cy + r * 1.2 + 6
            used.append((cy - r * 1.2, top + cap))
        P.text(cr, label, cx, top, px, ink)
    sides = switch_labels or ["below"] * len(parts["toggles"])
    for i, (cx, cy, w, h) in enumerate(parts["toggles"]):
        cx, cy = cx + ox, cy + oy
        label = unit["switches"][i]
        px = _fit(cr, label, SWITCH_LABEL_PX, unit.get("switch_label_width", 0.9 * w))
        scap = px * 0.72
        if sides[i] == "above":
            top = cy - SWITCH_REACH * h - scap - 6
        else:
            top = cy + SWITCH_REACH * h + 4
        P.text(cr, label, cx, top, px, ink)
        used.append((min(top, cy - SWITCH_REACH * h), max(top + scap, cy + SWITCH_REACH * h)))
    for cx, cy, d in (parts["foot"], parts["led"]):
        used.append((cy + oy - d / 2, cy + oy + d / 2))
    # The free bands between the controls, largest first: the name takes the
    # largest; its tagline goes under it when there is room, else into the
    # next band that holds it.
    bands, cursor = [], y + 24
    for a, b in sorted(used):
        if a > cursor:
            bands.append((a - cursor, cursor, a))
        cursor = max(cursor, b)
    bands.append((y + H - 24 - cursor, cursor, y + H - 24))
    bands.sort(reverse=True)
    gap, top, bottom = bands[0]
    tag_px, tag_gap = 16, 12
    with_tag = bool(tagline) and gap >= 110
    name_px = min(66, (gap - 30 - (tag_px * 0.72 + tag_gap if with_tag else 0)) / 0.72)
    name_px = _fit(cr, name, name_px, W - 60, 2)
    height = name_px * 0.72 + (tag_px * 0.72 + tag_gap if with_tag else 0)
    ny = (top + bottom) / 2 - height / 2
    if zel:
        pt, pb = ny - 22, ny + height + 22
        P.fill_rounded(cr, x + 22, pt + 2, W - 44, pb - pt, 14, (0, 0, 0, 0.35))
        P.fill_rounded(cr, x + 22, pt, W - 44, pb - pt, 14,
                       P.linear(0, pt, 0, pb, [(0, P.shade(colour, 0.15)), (1, P.shade(colour, -0.3))]))
        P.stroke_rounded(cr, x + 22.5, pt + 0.5, W - 45, pb - pt - 1, 14, (1, 1, 1, 0.25), 1.5)
        ink = _ink(colour)
    P.text(cr, name, x + W / 2, ny, name_px, ink, tracking=2)
    tag_colour = ink[:3] + (0.72,)
    if with_tag:
        P.text(cr, tagline, x + W / 2, ny + name_px * 0.72 + tag_gap, _fit(cr, tagline, tag_px, W - 60, 3), tag_colour, tracking=3)
    elif tagline:
        for gap, top, bottom in bands[1:]:
            if gap >= tag_px:
                P.text(cr, tagline, x + W / 2, (top + bottom) / 2 - tag_px * 0.36, _fit(cr, tagline, tag_px, W - 60, 3),
                       tag_colour, tracking=3)
                break


ZEL_ALUMINIUM = 0xC3C6CB
# Visible knob radius as a fraction of the knob component's size, for the
# board knob strips (the rest of each frame is shadow and margin).
PEDAL_KNOB_FRACTION = 0.40
ZEL_KNOB_FRACTION = 0.42


def _readout_well(cr, rects, oy, caption):
    """A recessed strip behind a row of readout boxes the window draws, with a
    caption to its left."""
    x0 = min(r[0] for r in rects) - 10
    x1 = max(r[0] + r[2] for r in rects) + 10
    y0, h = rects[0][1] + oy - 8, rects[0][3] + 16
    P.fill_rounded(cr, x0, y0, x1 - x0, h, 12, P.linear(0, y0, 0, y0 + h, [(0, 0x060607), (1, 0x18191C)]))
    P.stroke_rounded(cr, x0 + 0.5, y0 + 0.5, x1 - x0 - 1, h - 1, 12, (1, 1, 1, 0.08))
    if caption:
        P.text(cr, caption, x0 - 14, y0 + h / 2 - 6, 16, (0.9, 0.89, 0.85, 0.6), align="right", tracking=3)


def pedal_tile_image(size, pedals):
    """A picture holding pedal tiles: pedals is a list of (pedal, tile left
    edge in the picture); tiles sit at the tile top used by the artwork."""
    s, cr = P.surface(*size)
    for pedal, tile_x in pedals:
        ox = tile_x - L.PEDAL_TILE_X[pedal["tile"]]
        oy = L.PEDAL_TILE_TOP_IN_ART - L.PEDAL_TILE_TOP if size[1] > L.PEDAL_TILE_SIZE[1] else -L.PEDAL_TILE_TOP
        frame = ZEL_KNOB_FRACTION if pedal.get("maker") == "zel" else PEDAL_KNOB_FRACTION
        _unit_art(cr, pedal, ox, oy, pedal["colour"], pedal["name"], pedal["tagline"], frame)
    if size == L.CANVAS:
        # The pedal page artwork also carries the well of the order strip.
        _readout_well(cr, PL.order_strip_rects(), L.BOARD_ART_SHIFT, "SIGNAL CHAIN")
    return P.to_image(s)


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
            P.text(cr, unit["tagline"], X + W / 2, Y + oy + 0.05 * H + 40, 15, ink[:3] + (0.7,), tracking=3)
            # The recess the window paints the fader panel into.
            px, py, pw, ph = PL.eq_panel(unit)
            P.fill_rounded(cr, px - 9, py + oy - 9, pw + 18, ph + 18, 0.06 * ph + 9, (0, 0, 0, 0.35))
            P.stroke_rounded(cr, px - 9.5, py + oy - 9.5, pw + 19, ph + 19, 0.06 * ph + 9, (1, 1, 1, 0.12), 1)
            continue
        _unit_art(cr, unit, 0, oy, colour, unit["name"], unit.get("tagline", ""), PEDAL_KNOB_FRACTION, labels_above=True,
                  switch_labels=unit.get("switch_sides"))
        _readout_well(cr, PL.picker_rects(unit), oy, None)
        if unit["id"] == "fx2":
            # The four chamber types around the type knob.
            cx, cy, d = PL.unit_parts(unit)["knobs"][3]
            r = d * PEDAL_KNOB_FRACTION
            for i, name in enumerate(L.CHAMBER_TYPES):
                # Each type's name sits just past its tick, above the knob for
                # the two upper positions and below it for the two lower ones.
                a = P.knob_angle(i / 3)
                tx, ty = P.polar(cx, cy + oy, r * 1.18, a)
                top = ty - 11 - 8 if math.cos(a) > 0 else ty + 6
                P.line(cr, *P.polar(cx, cy + oy, r * 1.04, a), *P.polar(cx, cy + oy, r * 1.2, a), _ink(colour), 3)
                P.font(cr, 15, True, P.FONT)
                left = _clear_of_toggles(tx - P.text_width(cr, name) / 2, top, P.text_width(cr, name), 11,
                                         PL.unit_parts(unit)["toggles"], oy)
                P.text(cr, name, left, top, 15, _ink(colour)[:3] + (0.85,), align="left")
    return P.to_image(s)


def _clear_of_toggles(left, top, width, height, toggles, oy, margin=4):
    """The left edge of a caption (left, top, width, height) moved sideways,
    away from the switch's centre, until it clears every toggle's nut."""
    for toggle in toggles:
        x0, y0, x1, y1 = PL.toggle_clearance(toggle)
        y0, y1 = y0 + oy, y1 + oy
        if top < y1 and top + height > y0 and left < x1 and left + width > x0:
            left = x1 + margin if left + width / 2 > toggle[0] else x0 - margin - width
    return left
