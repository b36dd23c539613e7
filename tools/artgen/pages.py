"""Page backgrounds, the top panel, the amplifier front, the cabinet strips,
the information panel and the logos."""

import math

import cairo

import layout as L
import paint as P
import placement as PL

LEGEND = (0.90, 0.89, 0.85, 1.0)       # cream panel lettering
LEGEND_DIM = (0.90, 0.89, 0.85, 0.55)
ENGRAVE = ((0, 0, 0, 0.8), (1, 1, 1, 0.10))


def knob_scale(cr, cx, cy, rx, ry, ticks=11, long_every=5, colour=(1, 1, 1, 0.55)):
    """Tick marks around a knob from -135 to +135 degrees."""
    for i in range(ticks):
        a = P.knob_angle(i / (ticks - 1))
        big = i % long_every == 0
        r0, r1 = 1.10, (1.30 if big else 1.22)
        x0, y0 = cx + rx * r0 * math.sin(a), cy - ry * r0 * math.cos(a)
        x1, y1 = cx + rx * r1 * math.sin(a), cy - ry * r1 * math.cos(a)
        P.line(cr, x0, y0, x1, y1, colour, 2.6 if big else 1.8)


def top_panel(cr):
    W = L.CANVAS[0]
    T = L.TOP_BAR_HEIGHT
    # Top bar: dark anodised metal with a lit top edge.
    cr.rectangle(0, 0, W, T)
    cr.set_source(P.linear(0, 0, 0, T, [(0, 0x2E2F34), (0.5, 0x222327), (1, 0x17181B)]))
    cr.fill()
    P.line(cr, 0, 1, W, 1, (1, 1, 1, 0.12), 2, cairo.LINE_CAP_BUTT)
    P.line(cr, 0, T - 1, W, T - 1, (0, 0, 0, 0.9), 2, cairo.LINE_CAP_BUTT)
    # Meter wells behind each pair of level meters.
    for left, right, word in (("meter in left", "meter in right", "IN"), ("meter out left", "meter out right", "OUT")):
        a, b = L.rect(left), L.rect(right)
        x0 = a[0] + a[2] / 2 - 0.17 * a[2] / 2
        x1 = b[0] + b[2] / 2 + 0.17 * b[2] / 2
        top, bottom = 0.07 * a[3] - 4, 0.86 * a[3] + 4
        P.fill_rounded(cr, x0 - 8, top, x1 - x0 + 16, bottom - top, 6, P.linear(0, top, 0, bottom, [(0, 0x060607), (1, 0x111114)]))
        P.stroke_rounded(cr, x0 - 8.5, top - 0.5, x1 - x0 + 17, bottom - top + 1, 6, (1, 1, 1, 0.08))
        P.text(cr, word, (x0 + x1) / 2, bottom + 7, 16, LEGEND_DIM)
    # Knob scales and names.
    for name, group, label in (("in", "pedal knobs", "INPUT"), ("gate", "pedal knobs", "GATE"),
                               ("transpose", None, "TRANSPOSE"), ("out", "pedal knobs", "OUTPUT")):
        cx, cy, rx, ry = PL.main_knob_centre(L.rect(name, group))
        knob_scale(cr, cx, cy, rx, ry)
        P.text(cr, label, cx, cy + ry * 1.36 + 4, 18, LEGEND, engrave=ENGRAVE)
    # Switch captions under the gate and transposer switches.
    for name, label in (("gate bypass", "BYPASS"), ("transpose bypass", "ON")):
        x, y, w, h = L.rect(name)
        P.text(cr, label, x + w / 2, y + h + 9, 17, LEGEND_DIM)
    # The tab well.
    tabs = [L.rect(n) for n in ("PAGEPEDAL", "PAGEAMP", "PAGEFX", "PAGETUNER")]
    x0 = tabs[0][0] - 10
    x1 = tabs[-1][0] + tabs[-1][2] + 10
    P.fill_rounded(cr, x0, 8, x1 - x0, 158, 18, P.linear(0, 8, 0, 166, [(0, 0x0C0C0E), (1, 0x1A1B1E)]))
    P.stroke_rounded(cr, x0 + 0.5, 8.5, x1 - x0 - 1, 157, 18, (1, 1, 1, 0.07))
    # Head strip: preset display and logos.
    H = L.HEAD_HEIGHT
    cr.rectangle(0, T, W, H - T)
    cr.set_source(P.linear(0, T, 0, H, [(0, 0x1B1C1F), (1, 0x121315)]))
    cr.fill()
    P.line(cr, 0, T + 1, W, T + 1, (1, 1, 1, 0.06), 2, cairo.LINE_CAP_BUTT)
    P.line(cr, 0, H - 1, W, H - 1, (0, 0, 0, 1), 2, cairo.LINE_CAP_BUTT)
    x, y, w, h = L.rect("preset label box")
    rm, op = L.rect("remove"), L.rect("settings")
    bx0, bx1 = rm[0] - 22, op[0] + op[2] + 22
    P.fill_rounded(cr, bx0, y - 20, bx1 - bx0, h + 40, 14, P.linear(0, y - 20, 0, y + h + 20, [(0, 0x26272B), (1, 0x1A1B1E)]))
    P.stroke_rounded(cr, bx0 + 0.5, y - 19.5, bx1 - bx0 - 1, h + 39, 14, (1, 1, 1, 0.07))
    P.fill_rounded(cr, x - 6, y - 6, w + 12, h + 12, 8, P.linear(0, y, 0, y + h, [(0, 0x050506), (1, 0x0E0F11)]))
    P.stroke_rounded(cr, x - 5.5, y - 5.5, w + 11, h + 11, 8, (1, 1, 1, 0.10))
    P.text(cr, "PRESET", (bx0 + bx1) / 2, y + h + 25, 15, LEGEND_DIM, tracking=3)


def amp_front(cr):
    """Amplifier page below the head: covering, grille, control panel."""
    W = L.CANVAS[0]
    top, bottom = L.HEAD_HEIGHT, 1184
    # Covering: dark tolex with a fine vertical gradient.
    cr.rectangle(0, top, W, bottom - top)
    cr.set_source(P.linear(0, top, 0, bottom, [(0, 0x1D1C1B), (0.5, 0x161514), (1, 0x0F0E0E)]))
    cr.fill()
    # Piping around the front.
    P.stroke_rounded(cr, 40, top + 24, W - 80, bottom - top - 48, 26, (0.75, 0.70, 0.60, 0.55), 3)
    # Grille cloth: dark weave of thin diagonal lines inside a recessed frame.
    gx, gy, gw, gh = 70, top + 52, W - 140, 400
    P.fill_rounded(cr, gx - 4, gy - 4, gw + 8, gh + 8, 16, (0, 0, 0, 0.9))
    cr.save()
    P.rounded_rect(cr, gx, gy, gw, gh, 12)
    cr.clip()
    cr.set_source(P.linear(0, gy, 0, gy + gh, [(0, 0x2A2723), (1, 0x1A1816)]))
    cr.paint()
    cr.set_line_width(1.2)
    for k in range(-gh, gw, 7):
        cr.move_to(gx + k, gy)
        cr.line_to(gx + k + gh, gy + gh)
    P.set_colour(cr, (0.75, 0.68, 0.55, 0.10))
    cr.stroke()
    for k in range(0, gw + gh, 7):
        cr.move_to(gx + k, gy)
        cr.line_to(gx + k - gh, gy + gh)
    P.set_colour(cr, (0, 0, 0, 0.18))
    cr.stroke()
    cr.set_source(P.radial(gx + gw / 2, gy + gh / 2, 0, gw * 0.6, [(0, (1, 1, 1, 0.05)), (1, (0, 0, 0, 0.35))]))
    cr.paint()
    cr.restore()
    # Name badge on the grille.
    bw, bh = 420, 92
    bx, by = gx + gw / 2 - bw / 2, gy + gh / 2 - bh / 2
    P.soft_shadow(cr, bx, by + 6, bw, bh, 14, 10, 0.6)
    P.fill_rounded(cr, bx, by, bw, bh, 14, P.linear(0, by, 0, by + bh, [(0, 0xE9E4D6), (0.5, 0xBDB6A4), (1, 0x8D8777)]))
    P.fill_rounded(cr, bx + 6, by + 6, bw - 12, bh - 12, 10, P.linear(0, by, 0, by + bh, [(0, 0x1E1D1C), (1, 0x0D0D0C)]))
    P.text(cr, "KELPWIRE", bx + bw / 2, by + 24, 46, (0.93, 0.89, 0.80, 1.0), tracking=6)
    # Control panel: dark brushed plate with the knobs' scales and names.
    px, py, pw, ph = 70, 790, W - 140, 290
    P.soft_shadow(cr, px, py + 4, pw, ph, 14, 10, 0.6)
    P.fill_rounded(cr, px, py, pw, ph, 14, P.linear(0, py, 0, py + ph, [(0, 0x323338), (0.08, 0x26272B), (1, 0x18191C)]))
    P.line(cr, px + 14, py + 1.5, px + pw - 14, py + 1.5, (1, 1, 1, 0.18), 1.5)
    for sx in (px + 22, px + pw - 22):
        for sy in (py + 22, py + ph - 22):
            screw(cr, sx, sy, 9)
    names = [("in", "amp knobs", "PRE"), ("ampSelect", None, "GAIN"), ("low", None, "LOW"), ("mid", None, "MID"),
             ("high", None, "HIGH"), ("tight", None, "TIGHT"), ("tame", None, "TAME"),
             ("presence", None, "PRESENCE"), ("depth", None, "DEPTH")]
    for name, group, label in names:
        cx, cy, rx, ry = PL.main_knob_centre(L.rect(name, group))
        if name != "ampSelect":
            knob_scale(cr, cx, cy, rx, ry)
        P.text(cr, label, cx, cy + ry * 1.36 + 6, 21, LEGEND, engrave=ENGRAVE, tracking=1)
    # Section lines: tone stack and power section.
    for a, b, label in (("low", "high", "TONE"), ("tight", "depth", "RESPONSE")):
        x0 = PL.main_knob_centre(L.rect(a))[0] - 50
        x1 = PL.main_knob_centre(L.rect(b))[0] + 50
        yy = py + 24
        P.line(cr, x0, yy + 8, x0, yy, LEGEND_DIM, 1.5)
        P.line(cr, x1, yy + 8, x1, yy, LEGEND_DIM, 1.5)
        P.font(cr, 15)
        tw = P.text_width(cr, label, 3)
        P.line(cr, x0, yy, (x0 + x1) / 2 - tw / 2 - 10, yy, LEGEND_DIM, 1.5)
        P.line(cr, (x0 + x1) / 2 + tw / 2 + 10, yy, x1, yy, LEGEND_DIM, 1.5)
        P.text(cr, label, (x0 + x1) / 2, yy - 6, 15, LEGEND_DIM, tracking=3)
    # Channel switch: lever up for channel B, down for channel A.
    x, y, w, h = L.rect("amp bank switch")
    P.text(cr, "B", x + w / 2, y + 2, 17, LEGEND_DIM)
    P.text(cr, "A", x + w / 2, y + h - 14, 17, LEGEND_DIM)
    _, ky, _, kry = PL.main_knob_centre(L.rect("low"))
    P.text(cr, "CHANNEL", x + w / 2, ky + kry * 1.36 + 8, 16, LEGEND, engrave=ENGRAVE)
    # The gain scale is the LED arc itself; number it 1 to 9.
    cx, cy, rx, ry = PL.main_knob_centre(L.rect("ampSelect"))
    # Power lamp and maker's plate at the right end of the panel.
    P.text(cr, "HALVEX SOUND", px + pw - 60, py + ph - 46, 17, LEGEND_DIM, align="right", tracking=3)
    # Bottom of the cabinet, under the panel.
    P.line(cr, 0, bottom - 1, W, bottom - 1, (0, 0, 0, 1), 2)


def screw(cr, cx, cy, r):
    P.circle(cr, cx, cy + 1, r + 1, (0, 0, 0, 0.6))
    P.circle(cr, cx, cy, r, P.linear(cx - r, cy - r, cx + r, cy + r, [(0, 0xE0E1E4), (1, 0x55565A)]))
    P.line(cr, cx - 0.7 * r, cy + 0.3 * r, cx + 0.7 * r, cy - 0.3 * r, (0.1, 0.1, 0.1, 0.8), 0.28 * r)


def board_surface(cr):
    """The pedal board below the head: a dark ribbed board between two
    aluminium rails."""
    W, H = L.CANVAS
    top = L.HEAD_HEIGHT
    cr.rectangle(0, top, W, H - top)
    cr.set_source(P.linear(0, top, 0, H, [(0, 0x202124), (1, 0x121315)]))
    cr.fill()
    for y in range(top + 30, H, 24):
        P.line(cr, 0, y, W, y, (0, 0, 0, 0.25), 2, cairo.LINE_CAP_BUTT)
        P.line(cr, 0, y + 2, W, y + 2, (1, 1, 1, 0.025), 1, cairo.LINE_CAP_BUTT)
    for ry in (top, H - 26):
        cr.rectangle(0, ry, W, 26)
        cr.set_source(P.linear(0, ry, 0, ry + 26, [(0, 0x9A9BA0), (0.3, 0xD9DADD), (1, 0x55565B)]))
        cr.fill()


def page_background(kind):
    s, cr = P.surface(*L.CANVAS)
    if kind == "amp":
        amp_front(cr)
    else:
        board_surface(cr)
    top_panel(cr)
    return P.to_image(s)


CABINETS = {
    "cab_a": ("CAB A", "4 x 12 CLOSED BACK", 4),
    "cab_b": ("CAB B", "2 x 12 OPEN BACK", 2),
    "cab_c": ("CAB C", "1 x 12 COMBO", 1),
    "no_cab": ("NO CABINET", "DIRECT OR YOUR OWN IMPULSE RESPONSE", 0),
}


def cab_strip(key, height):
    """The strip at the foot of the amplifier page behind the cabinet buttons:
    the chosen cabinet's name on the left, its picture on the right."""
    W = L.CANVAS[0]
    s, cr = P.surface(W, height)
    cr.rectangle(0, 0, W, height)
    cr.set_source(P.linear(0, 0, 0, height, [(0, 0x1A1B1E), (1, 0x0E0F10)]))
    cr.fill()
    P.line(cr, 0, 1, W, 1, (1, 1, 1, 0.08), 2, cairo.LINE_CAP_BUTT)
    title, subtitle, speakers = CABINETS[key]
    a, off = L.rect("CABA"), L.rect("CABOFF")
    # Recess for the buttons.
    P.fill_rounded(cr, a[0] - 16, 6, off[0] + off[2] - a[0] + 32, height - 12, 16, P.linear(0, 0, 0, height, [(0, 0x08080A), (1, 0x141517)]))
    P.text(cr, "CABINET", 90, 30, 17, LEGEND_DIM, align="left", tracking=4)
    P.text(cr, title, 90, 58, 34, LEGEND if speakers else (0.9, 0.9, 0.9, 0.6), align="left")
    P.text(cr, subtitle, 90, 106, 17, LEGEND_DIM, align="left", tracking=2)
    # Cabinet picture.
    x0 = 1500
    if speakers:
        cols = 2 if speakers >= 2 else 1
        rows = 2 if speakers == 4 else 1
        bw = 150 * cols + 40
        bh = min(height - 30, 66 * rows + 30)
        bx, by = x0 + (400 - bw) / 2, (height - bh) / 2
        P.fill_rounded(cr, bx, by, bw, bh, 8, P.linear(0, by, 0, by + bh, [(0, 0x2B2A28), (1, 0x121110)]))
        P.stroke_rounded(cr, bx + 0.5, by + 0.5, bw - 1, bh - 1, 8, (0.75, 0.70, 0.60, 0.5), 1.5)
        sr = min(30, (bh - 30) / (2 * rows) - 2)
        for i in range(cols):
            for j in range(rows):
                cx = bx + 20 + 150 * i + 75
                cy = by + 15 + (bh - 30) * (j + 0.5) / rows
                P.circle(cr, cx, cy, sr, P.radial(cx, cy, 0, sr, [(0, 0x3A3835), (0.3, 0x111010), (0.85, 0x2A2826), (1, 0x0A0A0A)]))
    else:
        cx, cy = x0 + 200, height / 2
        P.ring(cr, cx, cy, 40, (0.9, 0.9, 0.9, 0.25), 3)
        P.line(cr, cx - 28, cy + 28, cx + 28, cy - 28, (0.9, 0.9, 0.9, 0.25), 3)
    return P.to_image(s)


def info_panel(size):
    w, h = size
    s, cr = P.surface(w, h)
    P.fill_rounded(cr, 0, 0, w, h, 24, P.linear(0, 0, 0, h, [(0, 0x26272B), (1, 0x121315)]))
    P.stroke_rounded(cr, 1.5, 1.5, w - 3, h - 3, 23, (0.75, 0.70, 0.60, 0.6), 3)
    P.stroke_rounded(cr, 10.5, 10.5, w - 21, h - 21, 18, (1, 1, 1, 0.06), 1)
    for cx in (60, w - 60):
        for cy in (60, h - 60):
            screw(cr, cx, cy, 10)
    return P.to_image(s)


def wordmark(size, text_, px, colour, tracking, wave=False, underline=False, dy=0):
    w, h = size
    s, cr = P.surface(w, h)
    P.font(cr, px)
    cap = px * 0.72
    top = h * (0.62 if wave else 0.5) - cap / 2 + dy
    if wave:
        # A kelp frond above the word: three waving strokes.
        for k, x in enumerate((w * 0.40, w * 0.5, w * 0.60)):
            cr.move_to(x, top - 14)
            for t in range(1, 21):
                yy = top - 14 - t * (h * 0.36 / 20)
                cr.line_to(x + math.sin(t / 20 * 2 * math.pi + k) * w * 0.025, yy)
            P.set_colour(cr, colour)
            cr.set_line_width(w * 0.022)
            cr.set_line_cap(cairo.LINE_CAP_ROUND)
            cr.stroke()
    P.text(cr, text_, w / 2, top, px, colour, tracking=tracking)
    if underline:
        tw = P.text_width(cr, text_, tracking)
        P.line(cr, w / 2 - tw / 2, top + cap + 10, w / 2 + tw / 2, top + cap + 10, colour, 4)
    return P.to_image(s)
