"""Knobs, switches, footswitches, lamps, meters, buttons and icons: the small
pictures the window's controls show."""

import math

import cairo

import paint as P

# Knob looks: skirt colours (top, bottom), cap colours, pointer colour, knurl
# count, cap fraction of the radius.
KNOB_STYLES = {
    # Top panel: black knob with a machined aluminium cap and a white line.
    "panel": dict(skirt=(0x3B3C40, 0x0B0B0D), cap=(0xF2F2F3, 0xA9AAAE, 0xD9DADC, 0x76777B),
                  pointer=0xFFFFFF, knurl=36, capr=0.70, pointer_on_cap=False),
    # Amplifier: the same family, a little larger cap and an amber line.
    "amp": dict(skirt=(0x36373B, 0x09090B), cap=(0xF4F4F5, 0xB0B1B5, 0xDCDDDF, 0x7A7B80),
                pointer=0xFFB347, knurl=40, capr=0.66, pointer_on_cap=False),
    # Spare amplifier knob: dark cap with a red line.
    "amp_dark": dict(skirt=(0x36373B, 0x09090B), cap=(0x4A4B50, 0x1C1D20, 0x303136, 0x111114),
                     pointer=0xE2504A, knurl=40, capr=0.66, pointer_on_cap=True),
    # Pedals: black knurled knob with an orange indicator.
    "orange": dict(skirt=(0x2E2E31, 0x070708), cap=(0x3A3A3E, 0x151517, 0x262629, 0x0E0E10),
                   pointer=0xFF8A1F, knurl=28, capr=0.80, pointer_on_cap=True),
    # Zel Audio pedals: polished chrome with a black line.
    "chrome": dict(skirt=(0x3A3B3F, 0x0A0A0B), cap=(0xFFFFFF, 0xB7B8BC, 0xE9EAEC, 0x8A8B90),
                   pointer=0x111114, knurl=0, capr=0.84, pointer_on_cap=True),
}


def draw_knob(cr, cx, cy, r, angle, style):
    s = KNOB_STYLES[style]
    # Contact shadow, offset down as if lit from above.
    P.circle(cr, cx, cy + 0.10 * r, 1.22 * r,
             P.radial(cx, cy + 0.10 * r, 0.75 * r, 1.22 * r, [(0, (0, 0, 0, 0.55)), (1, (0, 0, 0, 0))]))
    # Skirt.
    P.circle(cr, cx, cy, r, P.linear(cx, cy - r, cx, cy + r, [(0, s["skirt"][0]), (1, s["skirt"][1])]))
    if s["knurl"]:
        for k in range(s["knurl"]):
            a = angle + 2 * math.pi * k / s["knurl"]
            x0, y0 = P.polar(cx, cy, 0.80 * r, a)
            x1, y1 = P.polar(cx, cy, 0.985 * r, a)
            light = 0.10 + 0.22 * max(0.0, -math.cos(a))  # ridges catch light at the top
            P.line(cr, x0, y0, x1, y1, (1, 1, 1, light), max(1.0, 0.035 * r), cairo.LINE_CAP_BUTT)
    P.ring(cr, cx, cy, r - 0.5, (0, 0, 0, 0.6), 1.0)
    # Cap: a metal face with light from the top left, a bevel and a sheen.
    cap = s["capr"] * r
    P.circle(cr, cx, cy, cap + 0.04 * r, P.linear(cx, cy - cap, cx, cy + cap, [(0, (0, 0, 0, 0.2)), (1, (0, 0, 0, 0.7))]))
    c = s["cap"]
    P.circle(cr, cx, cy, cap, P.linear(cx - cap, cy - cap, cx + cap, cy + cap,
                                        [(0, c[0]), (0.38, c[1]), (0.55, c[2]), (1, c[3])]))
    P.circle(cr, cx, cy, cap, P.radial(cx, cy, 0.2 * cap, cap, [(0, (1, 1, 1, 0.0)), (0.85, (1, 1, 1, 0.0)), (1, (0, 0, 0, 0.25))]))
    P.circle(cr, cx - 0.25 * cap, cy - 0.35 * cap, 0.6 * cap,
             P.radial(cx - 0.25 * cap, cy - 0.35 * cap, 0, 0.6 * cap, [(0, (1, 1, 1, 0.28)), (1, (1, 1, 1, 0))]))
    P.ring(cr, cx, cy, cap - 0.5, (1, 1, 1, 0.18), 1.0)
    # Pointer.
    inner = 0.18 * r if s["pointer_on_cap"] else 0.76 * r
    outer = 0.95 * cap if s["pointer_on_cap"] else 0.98 * r
    if not s["pointer_on_cap"]:
        # A line across the cap as well, in the cap's own darker tone.
        x0, y0 = P.polar(cx, cy, 0.25 * cap, angle)
        x1, y1 = P.polar(cx, cy, 0.92 * cap, angle)
        P.line(cr, x0, y0, x1, y1, (0.08, 0.08, 0.09, 0.85), max(1.5, 0.075 * r))
    x0, y0 = P.polar(cx, cy, inner, angle)
    x1, y1 = P.polar(cx, cy, outer, angle)
    P.line(cr, x0 + 0.6, y0 + 0.8, x1 + 0.6, y1 + 0.8, (0, 0, 0, 0.45), max(1.5, 0.085 * r))
    P.line(cr, x0, y0, x1, y1, s["pointer"], max(1.5, 0.075 * r))


def knob_strip(frame_w, frame_h, frames, style, centre, radius):
    """A film strip of frames of the knob from -135 to +135 degrees; frame 0 is
    the minimum."""
    out = []
    for i in range(frames):
        s, cr = P.surface(frame_w, frame_h)
        draw_knob(cr, centre[0], centre[1], radius, P.knob_angle(i / (frames - 1) if frames > 1 else 0.5), style)
        out.append(P.to_image(s))
    return P.stack(out)


# Where the knob sits inside the 160 x 180 frames of the main strips. The
# window stretches the frame over the element's rectangle, so the generator
# maps these through each element to draw scales and labels.
MAIN_KNOB_CENTRE = (80, 82)
MAIN_KNOB_RADIUS = 58
PEDAL_KNOB_RADIUS_FRACTION = 0.40  # of the board knob frame size


def toggle_switch(width, height, on):
    """A bat-handle toggle on a round chrome nut; lever up when on. The parts
    sit in the middle of the picture so neighbouring switches may overlap."""
    s, cr = P.surface(width, height)
    cx, cy = width / 2, height / 2
    r = 0.20 * width
    P.circle(cr, cx, cy + 3, r * 1.45, P.radial(cx, cy + 3, r, r * 1.45, [(0, (0, 0, 0, 0.5)), (1, (0, 0, 0, 0))]))
    # Hex nut.
    cr.save()
    cr.translate(cx, cy)
    for k in range(6):
        a = math.pi / 6 + k * math.pi / 3
        (cr.move_to if k == 0 else cr.line_to)(1.25 * r * math.cos(a), 1.25 * r * math.sin(a))
    cr.close_path()
    cr.set_source(P.linear(0, -r, 0, r, [(0, 0xE6E7EA), (0.5, 0x9C9DA2), (1, 0x4E4F54)]))
    cr.fill_preserve()
    P.set_colour(cr, (0, 0, 0, 0.6))
    cr.set_line_width(1)
    cr.stroke()
    cr.restore()
    P.circle(cr, cx, cy, 0.8 * r, P.linear(cx, cy - r, cx, cy + r, [(0, 0x2A2B2F), (1, 0x5A5B60)]))
    # Lever: tapered bat from the nut to the tip.
    tip_y = cy - 0.20 * height if on else cy + 0.20 * height
    d = -1 if on else 1
    lw0, lw1 = 0.30 * r, 0.55 * r
    cr.move_to(cx - lw0, cy)
    cr.line_to(cx - lw1, tip_y)
    cr.line_to(cx + lw1, tip_y)
    cr.line_to(cx + lw0, cy)
    cr.close_path()
    cr.set_source(P.linear(cx - lw1, 0, cx + lw1, 0, [(0, 0x8E8F94), (0.35, 0xFFFFFF), (0.7, 0xB9BABE), (1, 0x6A6B70)]))
    cr.fill()
    P.circle(cr, cx, tip_y, lw1 * 1.05, P.radial(cx - 0.3 * lw1, tip_y - 0.3 * lw1 * d, 0, lw1 * 1.2,
                                                 [(0, 0xFFFFFF), (0.6, 0xC6C7CB), (1, 0x6E6F74)]))
    return P.to_image(s)


def footswitch(size, pressed):
    """A chrome stomp switch seen from above: knurled ring, hex nut and the
    round plunger; pressed, the plunger sits lower and darker."""
    s, cr = P.surface(size, size)
    c = size / 2
    R = 0.46 * size
    P.circle(cr, c, c + 0.03 * size, R * 1.06, P.radial(c, c + 0.03 * size, 0.8 * R, 1.06 * R, [(0, (0, 0, 0, 0.6)), (1, (0, 0, 0, 0))]))
    P.circle(cr, c, c, R, P.linear(c, c - R, c, c + R, [(0, 0xF4F5F7), (0.5, 0x8F9095), (1, 0x3C3D41)]))
    for k in range(48):
        a = 2 * math.pi * k / 48
        x0, y0 = P.polar(c, c, 0.86 * R, a)
        x1, y1 = P.polar(c, c, 0.99 * R, a)
        P.line(cr, x0, y0, x1, y1, (0, 0, 0, 0.35), 0.012 * size, cairo.LINE_CAP_BUTT)
    P.circle(cr, c, c, 0.84 * R, P.linear(c, c + R, c, c - R, [(0, 0xF0F1F3), (0.5, 0x9A9BA0), (1, 0x505156)]))
    # Hex nut.
    cr.save()
    cr.translate(c, c)
    for k in range(6):
        a = k * math.pi / 3
        (cr.move_to if k == 0 else cr.line_to)(0.70 * R * math.cos(a), 0.70 * R * math.sin(a))
    cr.close_path()
    cr.set_source(P.linear(-R, -R, R, R, [(0, 0xFFFFFF), (0.45, 0xAEAFB4), (0.55, 0x7B7C81), (1, 0xD5D6D9)]))
    cr.fill_preserve()
    P.set_colour(cr, (0, 0, 0, 0.5))
    cr.set_line_width(0.006 * size)
    cr.stroke()
    cr.restore()
    pr = 0.42 * R if not pressed else 0.38 * R
    dy = 0 if not pressed else 0.02 * size
    P.circle(cr, c, c + dy, pr * 1.12, (0, 0, 0, 0.5))
    top = 0xFFFFFF if not pressed else 0xB8B9BD
    P.circle(cr, c, c + dy, pr, P.radial(c - 0.3 * pr, c + dy - 0.35 * pr, 0, 1.3 * pr,
                                         [(0, top), (0.55, 0xA6A7AC), (1, 0x4A4B50)]))
    return P.to_image(s)


def lamp(size, colour):
    """A round lamp in a chrome bezel; colour None draws it dark."""
    s, cr = P.surface(size, size)
    c = size / 2
    bez = 0.30 * size
    if colour is not None:
        P.circle(cr, c, c, 0.5 * size, P.radial(c, c, 0.2 * size, 0.5 * size, [(0, P.rgb(colour, 0.55)), (1, P.rgb(colour, 0))]))
    P.circle(cr, c, c + 0.01 * size, bez * 1.08, (0, 0, 0, 0.5))
    P.circle(cr, c, c, bez, P.linear(c, c - bez, c, c + bez, [(0, 0xF2F3F5), (0.5, 0x8E8F94), (1, 0x404145)]))
    lens = 0.72 * bez
    if colour is None:
        body = P.radial(c, c, 0, lens, [(0, 0x3A3A3E), (1, 0x121214)])
    else:
        body = P.radial(c, c, 0, lens, [(0, 0xFFFFFF), (0.35, P.mix(colour, 0xFFFFFF, 0.35)), (1, P.shade(colour, -0.25))])
    P.circle(cr, c, c, lens, body)
    P.circle(cr, c - 0.25 * lens, c - 0.3 * lens, 0.38 * lens,
             P.radial(c - 0.25 * lens, c - 0.3 * lens, 0, 0.38 * lens, [(0, (1, 1, 1, 0.7)), (1, (1, 1, 1, 0))]))
    return P.to_image(s)


def level_meter_strip(frame_w, frame_h, frames):
    """Thin segment column, centred (the two meters of a pair overlap); frame k
    lights k of the frames - 1 segments."""
    segs = frames - 1
    top, bottom = 0.07 * frame_h, 0.86 * frame_h
    bar_w = 0.17 * frame_w
    pitch = (bottom - top) / segs
    out = []
    for k in range(frames):
        s, cr = P.surface(frame_w, frame_h)
        for i in range(segs):
            y = bottom - (i + 1) * pitch + 2
            colour = 0x4CD964 if i < segs - 4 else (0xFFCC33 if i < segs - 1 else 0xFF4433)
            lit = i < k
            x = frame_w / 2 - bar_w / 2
            if lit:
                P.fill_rounded(cr, x - 3, y - 3, bar_w + 6, pitch - 4 + 6, 4, P.rgb(colour, 0.25))
                P.fill_rounded(cr, x, y, bar_w, pitch - 4, 2, P.linear(x, 0, x + bar_w, 0, [(0, P.shade(colour, 0.25)), (1, P.shade(colour, -0.1))]))
            else:
                P.fill_rounded(cr, x, y, bar_w, pitch - 4, 2, P.mix(colour, 0x101012, 0.82))
        out.append(P.to_image(s))
    return P.stack(out)


def led_row_strip(frame_w, frame_h, frames, centre, radius, span_deg, colour, led_r):
    """An arc of LEDs around a knob (or a straight row when radius is None);
    frame k lights the first k + 1."""
    out = []
    for k in range(frames):
        s, cr = P.surface(frame_w, frame_h)
        for i in range(frames):
            if radius is None:
                x = frame_w * (i + 0.5) / frames
                y = frame_h / 2
            else:
                a = math.radians(-span_deg / 2 + span_deg * i / (frames - 1))
                x, y = P.polar(centre[0], centre[1], radius, a)
            P.circle(cr, x, y + 1, led_r * 1.35, (0, 0, 0, 0.55))
            if i <= k:
                P.circle(cr, x, y, led_r * 2.4, P.radial(x, y, 0, led_r * 2.4, [(0, P.rgb(colour, 0.45)), (1, P.rgb(colour, 0))]))
                P.circle(cr, x, y, led_r, P.radial(x, y, 0, led_r, [(0, 0xFFFFFF), (0.45, P.mix(colour, 0xFFFFFF, 0.3)), (1, colour)]))
            else:
                P.circle(cr, x, y, led_r, P.radial(x, y - 0.3 * led_r, 0, led_r, [(0, P.mix(colour, 0x000000, 0.55)), (1, P.mix(colour, 0x000000, 0.85))]))
        out.append(P.to_image(s))
    return P.stack(out)


ACCENT = 0xFFB347  # the amber of lit buttons and pointers


def square_button(size, lit, label=None):
    """Rounded square push button (page tabs, cabinet buttons): a dark face;
    lit, an amber bar glows under the face."""
    w, h = size
    s, cr = P.surface(w, h)
    m = 0.08 * w
    P.soft_shadow(cr, m, m + 2, w - 2 * m, h - 2 * m, 0.14 * w, 6, 0.5)
    P.fill_rounded(cr, m, m, w - 2 * m, h - 2 * m, 0.14 * w, P.linear(0, m, 0, h - m, [(0, 0x3A3B40), (1, 0x151618)]))
    inner = m + 0.05 * w
    face = P.linear(0, inner, 0, h - inner, [(0, 0x2C2D31 if not lit else 0x34353A), (1, 0x1C1D20 if not lit else 0x25262A)])
    P.fill_rounded(cr, inner, inner, w - 2 * inner, h - 2 * inner, 0.10 * w, face)
    P.stroke_rounded(cr, inner + 0.5, inner + 0.5, w - 2 * inner - 1, h - 2 * inner - 1, 0.10 * w, (1, 1, 1, 0.10))
    bar_y = h - inner - 0.16 * h
    bx, bw = inner + 0.22 * w, w - 2 * inner - 0.44 * w
    if lit:
        P.fill_rounded(cr, bx - 6, bar_y - 6, bw + 12, 0.05 * h + 12, 8, P.rgb(ACCENT, 0.22))
        P.fill_rounded(cr, bx, bar_y, bw, 0.05 * h, 0.025 * h, P.linear(0, bar_y, 0, bar_y + 0.05 * h, [(0, 0xFFE2AE), (1, ACCENT)]))
    else:
        P.fill_rounded(cr, bx, bar_y, bw, 0.05 * h, 0.025 * h, 0x0D0D0F)
    if label:
        P.text(cr, label, w / 2, h * 0.40, 0.13 * h, (0.92, 0.92, 0.9, 1.0))
    return P.to_image(s)


def caption(size, text_, px, colour=(0.94, 0.93, 0.9, 1.0), shadow=True):
    """A centred text label on a transparent picture."""
    w, h = size
    s, cr = P.surface(w, h)
    P.font(cr, px)
    cap = px * 0.72
    top = (h - cap) / 2
    if shadow:
        P.text(cr, text_, w / 2 + 1, top + 1.5, px, (0, 0, 0, 0.7))
    P.text(cr, text_, w / 2, top, px, colour)
    return P.to_image(s)


# Preset bar icons, drawn in a unit box and scaled to each picture.
def _icon_path(cr, kind, w, h):
    if kind == "left" or kind == "right":
        d = -1 if kind == "left" else 1
        cx = w / 2
        cr.move_to(cx - d * 0.28 * w, 0.18 * h)
        cr.line_to(cx + d * 0.32 * w, 0.5 * h)
        cr.line_to(cx - d * 0.28 * w, 0.82 * h)
        cr.close_path()
        cr.fill()
    elif kind == "save":
        P.rounded_rect(cr, 0.12 * w, 0.12 * h, 0.76 * w, 0.76 * h, 0.08 * w)
        cr.fill()
        cr.set_operator(cairo.OPERATOR_CLEAR)
        cr.rectangle(0.3 * w, 0.12 * h, 0.4 * w, 0.24 * h)
        cr.fill()
        P.rounded_rect(cr, 0.26 * w, 0.52 * h, 0.48 * w, 0.28 * h, 0.03 * w)
        cr.fill()
        cr.set_operator(cairo.OPERATOR_OVER)
    elif kind == "remove":
        cr.rectangle(0.16 * w, 0.16 * h, 0.68 * w, 0.08 * h)
        cr.rectangle(0.38 * w, 0.08 * h, 0.24 * w, 0.1 * h)
        cr.fill()
        cr.move_to(0.22 * w, 0.30 * h)
        cr.line_to(0.78 * w, 0.30 * h)
        cr.line_to(0.72 * w, 0.92 * h)
        cr.line_to(0.28 * w, 0.92 * h)
        cr.close_path()
        cr.fill()
        cr.set_operator(cairo.OPERATOR_CLEAR)
        for x in (0.38, 0.5, 0.62):
            cr.rectangle((x - 0.025) * w, 0.4 * h, 0.05 * w, 0.42 * h)
        cr.fill()
        cr.set_operator(cairo.OPERATOR_OVER)
    elif kind == "open":
        cr.move_to(0.06 * w, 0.12 * h)
        cr.line_to(0.38 * w, 0.12 * h)
        cr.line_to(0.46 * w, 0.26 * h)
        cr.line_to(0.94 * w, 0.26 * h)
        cr.line_to(0.94 * w, 0.88 * h)
        cr.line_to(0.06 * w, 0.88 * h)
        cr.close_path()
        cr.fill()
        cr.set_operator(cairo.OPERATOR_CLEAR)
        cr.rectangle(0.06 * w, 0.34 * h, 0.88 * w, 0.06 * h)
        cr.fill()
        cr.set_operator(cairo.OPERATOR_OVER)
    elif kind == "settings":
        cx, cy, r = w / 2, h / 2, 0.42 * min(w, h)
        teeth = 8
        for k in range(teeth * 2):
            a = math.pi * k / teeth
            rr = r if k % 2 == 0 else 0.78 * r
            a0, a1 = a - math.pi / teeth / 2, a + math.pi / teeth / 2
            for j, aa in enumerate((a0, a1)):
                x, y = cx + rr * math.cos(aa), cy + rr * math.sin(aa)
                (cr.move_to if k == 0 and j == 0 else cr.line_to)(x, y)
        cr.close_path()
        cr.fill()
        cr.set_operator(cairo.OPERATOR_CLEAR)
        cr.arc(cx, cy, 0.32 * r, 0, 2 * math.pi)
        cr.fill()
        cr.set_operator(cairo.OPERATOR_OVER)


ICON_STATES = {"normal": 0xB9B8B3, "hover": 0xFFFFFF, "clicked": ACCENT}


def icon(kind, size, state):
    w, h = size
    s, cr = P.surface(w, h)
    # The icon in its state colour with a soft dark edge so it reads on any panel.
    for dx, dy, c in ((0, 2, (0, 0, 0, 0.55)), (0, 0, P.rgb(ICON_STATES[state]))):
        cr.save()
        cr.translate(dx, dy)
        P.set_colour(cr, c)
        cr.push_group()
        P.set_colour(cr, c)
        _icon_path(cr, kind, w, h)
        cr.pop_group_to_source()
        cr.paint()
        cr.restore()
    return P.to_image(s)
