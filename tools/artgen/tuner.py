"""The rack tuner's faceplate, its segment-display font and the spare tuner
pictures."""

import math
import os

import layout as L
import paint as P


def _units_to_image(u, v):
    """Tuner drawing units (1800 x 180) to faceplate pixels."""
    ax, ay, aw, ah = L.FACEPLATE_AREA
    return ax + u * aw / L.TUNER_UNITS[0], ay + v * ah / L.TUNER_UNITS[1]


# Dark display windows in tuner units: the note, the LED scale, the cents.
TUNER_WINDOWS = [(165, 30, 145, 122), (326, 30, 1148, 122), (1478, 30, 154, 122)]


def faceplate():
    w, h = L.FACEPLATE_SIZE
    s, cr = P.surface(w, h)
    # A 19-inch rack unit: ears with slots, and the panel between them.
    P.fill_rounded(cr, 0, 150, w, 424, 10, P.linear(0, 150, 0, 574, [(0, 0xC9CACE), (0.5, 0x8E8F94), (1, 0x5B5C61)]))
    for ex in (45, w - 45):
        for ey in (220, 504):
            P.fill_rounded(cr, ex - 22, ey - 10, 44, 20, 10, (0.05, 0.05, 0.06, 1))
    ax, ay, aw, ah = L.FACEPLATE_AREA
    P.fill_rounded(cr, ax + 60, 160, aw - 120, 404, 8, P.linear(0, 160, 0, 564, [(0, 0x2C2D31), (1, 0x141517)]))
    # The part the tuner shows: dark panel with the three windows.
    cr.rectangle(ax, ay, aw, ah)
    cr.set_source(P.linear(0, ay, 0, ay + ah, [(0, 0x2A2B2F), (0.5, 0x1F2023), (1, 0x161719)]))
    cr.fill()
    P.line(cr, ax, ay + 1, ax + aw, ay + 1, (1, 1, 1, 0.14), 2)
    for u, v, uw, vh in TUNER_WINDOWS:
        x0, y0 = _units_to_image(u, v)
        x1, y1 = _units_to_image(u + uw, v + vh)
        P.fill_rounded(cr, x0 - 3, y0 - 3, x1 - x0 + 6, y1 - y0 + 6, 10, P.linear(0, y0, 0, y1, [(0, 0x000000), (1, 0x2E3033)]))
        P.fill_rounded(cr, x0, y0, x1 - x0, y1 - y0, 8, P.linear(0, y0, 0, y1, [(0, 0x050606), (1, 0x0B0C0D)]))
        P.line(cr, x0 + 8, y1 + 2.5, x1 - 8, y1 + 2.5, (1, 1, 1, 0.10), 1.5)
    # Maker and model at the two ends of the panel.
    lx, ly = _units_to_image(82, 70)
    P.text(cr, "HALVEX", lx, ly, 24, (0.9, 0.89, 0.85, 0.85), tracking=3)
    lx, ly = _units_to_image(82, 104)
    P.text(cr, "TUNER", lx, ly, 15, (0.9, 0.89, 0.85, 0.55), tracking=4)
    rx, ry = _units_to_image(1716, 60)
    P.circle(cr, rx, ry + 8, 9, P.radial(rx, ry + 8, 0, 9, [(0, 0x7DFF8A), (1, 0x1F7A2A)]))
    rx, ry = _units_to_image(1716, 90)
    P.text(cr, "CHROMATIC", rx, ry, 14, (0.9, 0.89, 0.85, 0.55), tracking=2)
    return P.to_image(s)


def tuner_background(size):
    w, h = size
    s, cr = P.surface(w, h)
    P.fill_rounded(cr, 0, 0, w, h, 16, P.linear(0, 0, 0, h, [(0, 0x2A2B2F), (1, 0x141517)]))
    P.fill_rounded(cr, 16, 16, w - 32, h - 32, 10, 0x060607)
    return P.to_image(s)


def tuner_frames(size, frames):
    w, h = size
    out = []
    for k in range(frames):
        s, cr = P.surface(w, h)
        for i in range(frames):
            x = w * (i + 0.5) / frames
            c = 0x25EF39 if i == frames // 2 else 0xF0F4F2
            P.fill_rounded(cr, x - 5, h * 0.2, 10, h * 0.6, 2, P.rgb(c) if i == k else (0.2, 0.23, 0.24, 1))
        out.append(P.to_image(s))
    return P.stack(out)


def needle(size):
    w, h = size
    s, cr = P.surface(w, h)
    cr.move_to(w / 2, 0)
    cr.line_to(w * 0.8, h)
    cr.line_to(w * 0.2, h)
    cr.close_path()
    cr.set_source(P.linear(0, 0, w, 0, [(0, 0xB01E1E), (0.5, 0xFF4A3A), (1, 0x8A1515)]))
    cr.fill()
    return P.to_image(s)


# Segment font ------------------------------------------------------------
#
# Glyphs on a 14-segment grid (plus dots and a few extras). Coordinates are
# font units with an em of 1000; cells are 600 wide.

_W, _H = 600, 800  # cell width and cap height
_T = 80            # segment thickness
_M = 70            # side bearing
_S = 0.10          # italic slant

_L, _R = _M, _W - _M
_MID = _H / 2


def _slant(x, y):
    return x + y * _S, y


def _bar(x0, y0, x1, y1, t=_T):
    """A segment from (x0, y0) to (x1, y1) with pointed ends, as a polygon."""
    dx, dy = x1 - x0, y1 - y0
    n = math.hypot(dx, dy)
    ux, uy = dx / n, dy / n
    px, py = -uy * t / 2, ux * t / 2
    inset = t * 0.5
    a = (x0 + ux * inset, y0 + uy * inset)
    b = (x1 - ux * inset, y1 - uy * inset)
    return [(x0 + ux * 4, y0 + uy * 4), (a[0] + px, a[1] + py), (b[0] + px, b[1] + py),
            (x1 - ux * 4, y1 - uy * 4), (b[0] - px, b[1] - py), (a[0] - px, a[1] - py)]


_G = 14  # gap between segments
SEGMENTS = {
    "a": _bar(_L + _G, _H, _R - _G, _H),
    "b": _bar(_R, _H - _G, _R, _MID + _G),
    "c": _bar(_R, _MID - _G, _R, _G),
    "d": _bar(_L + _G, 0, _R - _G, 0),
    "e": _bar(_L, _MID - _G, _L, _G),
    "f": _bar(_L, _H - _G, _L, _MID + _G),
    "g1": _bar(_L + _G, _MID, _W / 2 - _G / 2, _MID),
    "g2": _bar(_W / 2 + _G / 2, _MID, _R - _G, _MID),
    "i": _bar(_W / 2, _H - _T - _G, _W / 2, _MID + _T / 2 + _G, _T * 0.9),
    "l": _bar(_W / 2, _MID - _T / 2 - _G, _W / 2, _T + _G, _T * 0.9),
    "h": _bar(_L + _T, _H - _T, _W / 2 - _T * 0.6, _MID + _T * 0.7, _T * 0.8),
    "j": _bar(_R - _T, _H - _T, _W / 2 + _T * 0.6, _MID + _T * 0.7, _T * 0.8),
    "k": _bar(_L + _T, _T, _W / 2 - _T * 0.6, _MID - _T * 0.7, _T * 0.8),
    "m": _bar(_R - _T, _T, _W / 2 + _T * 0.6, _MID - _T * 0.7, _T * 0.8),
}

GLYPHS = {
    "0": "a b c d e f", "1": "b c", "2": "a b g1 g2 e d", "3": "a b g2 g1 c d", "4": "f g1 g2 b c",
    "5": "a f g1 g2 c d", "6": "a f g1 g2 e c d", "7": "a b c", "8": "a b c d e f g1 g2", "9": "a b c d f g1 g2",
    "A": "a b c e f g1 g2", "B": "a b c d g2 i l", "C": "a d e f", "D": "a b c d i l", "E": "a d e f g1 g2",
    "F": "a e f g1", "G": "a c d e f g2", "H": "b c e f g1 g2", "I": "a d i l", "N": "b c e f h m",
    "O": "a b c d e f", "S": "a f g1 g2 c d", "T": "a i l", "U": "b c d e f",
}

# Signs are solid bars rather than segments, so they read as one stroke.
_SIGN_BAR = _bar(_W * 0.16, _MID, _W * 0.84, _MID)
SIGNS = {"+": [_SIGN_BAR, _bar(_W / 2, _MID + 0.34 * _W, _W / 2, _MID - 0.34 * _W)],
         "-": [_SIGN_BAR], "\u2212": [_SIGN_BAR]}


def _sharp():
    # Two slanted verticals and two horizontals, smaller than a letter.
    t = _T * 0.85
    return [_bar(_W * 0.40, _H * 0.86, _W * 0.34, _H * 0.14, t), _bar(_W * 0.66, _H * 0.86, _W * 0.60, _H * 0.14, t),
            _bar(_W * 0.18, _H * 0.64, _W * 0.84, _H * 0.64, t), _bar(_W * 0.16, _H * 0.36, _W * 0.82, _H * 0.36, t)]


def segment_font(path):
    # Fixed dates in the font's tables, so that every run writes the same bytes.
    os.environ["SOURCE_DATE_EPOCH"] = "1767225600"
    import fontforge
    f = fontforge.font()
    f.encoding = "UnicodeFull"
    f.fontname = "KelpwireSegment"
    f.familyname = "Kelpwire Segment"
    f.fullname = "Kelpwire Segment"
    f.copyright = "Drawn by the Kelpwire art generator."
    f.version = "1.0"
    f.em = 1000
    f.ascent = 880
    f.descent = 120

    def add(ch, polys, width=_W):
        g = f.createChar(ord(ch), fontforge.nameFromUnicode(ord(ch)))
        pen = g.glyphPen()
        for poly in polys:
            pts = [_slant(x, y) for x, y in poly]
            pen.moveTo(tuple(round(v) for v in pts[0]))
            for p in pts[1:]:
                pen.lineTo(tuple(round(v) for v in p))
            pen.closePath()
        pen = None
        g.width = width
        if polys:
            g.removeOverlap()
            g.correctDirection()

    for ch, segs in GLYPHS.items():
        add(ch, [SEGMENTS[s] for s in segs.split()])
    for ch, polys in SIGNS.items():
        add(ch, polys)
    add("#", _sharp())
    add(" ", [], _W)
    dot = [(125, 0), (215, 0), (215, 90), (125, 90)]
    add(".", [dot], _W // 2 + 40)
    f.generate(path, flags=("opentype", "no-FFTM-table", "omit-instructions"))
    f.close()
