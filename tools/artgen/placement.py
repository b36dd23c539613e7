"""Where the window puts the board units' components and labels: the same
rules and numbers the window uses, so the artwork draws knob scales, labels
and switch captions exactly under the components."""

import layout as L


def _r(v):
    # Design pixel centres are rounded to whole pixels, ties to even.
    return round(v)


def unit_parts(unit):
    """Centres and sizes of a unit's components on the design canvas:
    {"knobs": [(cx, cy, d)], "toggles": [(cx, cy, w, h)], "foot": (cx, cy, d),
    "led": (cx, cy, d), "faders": [(x, y, w, h)]}."""
    X, Y, W, H = unit["rect"]
    kind = unit["kind"]
    out = {"knobs": [], "toggles": [], "faders": []}
    if unit.get("faders"):
        fw = round(0.06 * W)
        fh = round(0.40 * H)
        top = round(Y + 0.21 * H)
        for i in range(10):
            left = round(X + (10.4 + 8.8 * i) / 100 * W) - fw // 2
            out["faders"].append((left, top, fw, fh))
        out["foot"] = (_r(X + 0.5 * W), _r(Y + 0.86 * H), 0.21 * W)
        out["led"] = (_r(X + 0.78 * W), _r(Y + 0.86 * H), 0.15 * W)
        return out
    grid = [(X + 0.23 * W + 10, Y + 0.185 * H + 15), (X + 0.77 * W - 10, Y + 0.185 * H + 15),
            (X + 0.23 * W + 10, Y + 0.50 * H - 30), (X + 0.77 * W - 10, Y + 0.50 * H - 30)]
    sw = 0.28 * W
    toggle = lambda x, y: (_r(x), _r(y), sw, sw * 1.1777778)
    n = len(unit["knobs"])
    if kind in (0, 3):
        full = n >= 4 and len(unit["switches"]) >= 1
        d = (0.355 if full else 0.37) * W
        out["knobs"] = [(_r(x), _r(y), d) for x, y in grid[:min(n, 4)]]
        if n >= 5:
            out["knobs"].append((_r(X + 0.5 * W), _r(Y + 0.34 * H), 0.28 * W))
        if kind == 0:
            out["toggles"] = [toggle(X + 0.19 * W, Y + 0.84 * H)]
        else:
            out["toggles"] = [toggle(X + 0.258 * W, Y + 0.673 * H), toggle(X + 0.746 * W, Y + 0.673 * H)]
        out["foot"] = (_r(X + 0.5 * W), _r(Y + 0.84 * H), (0.27 if full else 0.30) * W)
        out["led"] = (_r(X + 0.78 * W), _r(Y + 0.84 * H), (0.19 if full else 0.21) * W)
    elif kind == 1:
        out["knobs"] = [(_r(X + f * W), _r(Y + 0.126 * H), 0.27 * W) for f in (0.181, 0.495, 0.814)]
        out["foot"] = (_r(X + 0.5 * W), _r(Y + 0.84 * H), 0.27 * W)
        out["led"] = (_r(X + 0.21 * W), _r(Y + 0.84 * H), 0.19 * W)
    elif kind == 2:
        pts = [(0.197, 0.126), (0.799, 0.126), (0.197, 0.445), (0.798, 0.445)]
        out["knobs"] = [(_r(X + a * W), _r(Y + b * H), 0.27 * W) for a, b in pts]
        out["toggles"] = [toggle(X + 0.496 * W, Y + 0.126 * H)]
        out["foot"] = (_r(X + 0.5 * W), _r(Y + 0.84 * H), 0.27 * W)
        out["led"] = (_r(X + 0.21 * W), _r(Y + 0.84 * H), 0.19 * W)
    elif kind in (6, 7):
        out["knobs"] = [(_r(x), _r(y), 0.37 * W) for x, y in grid]
        if kind == 6:
            out["toggles"] = [toggle(X + 0.4935 * W, Y + 0.2386 * H), toggle(X + 0.4935 * W, Y + 0.3703 * H)]
        else:
            out["toggles"] = [toggle(X + 0.5078 * W, Y + 0.3528 * H)]
        out["foot"] = (_r(X + 0.5 * W), _r(Y + 0.84 * H), 0.30 * W)
        out["led"] = (_r(X + 0.78 * W), _r(Y + 0.84 * H), 0.21 * W)
    return out


def toggle_clearance(toggle):
    """The area a toggle switch's drawn nut and its shadow cover, as (x0, y0,
    x1, y1) on the canvas: captions next to a switch keep out of it. The
    switch picture draws the nut 0.25 and its shadow 0.29 of the picture's
    width from the centre."""
    cx, cy, w, _ = toggle
    reach = 0.29 * w
    return cx - reach, cy - reach, cx + reach, cy + reach


def eq_panel(unit):
    """The panel the window paints behind the contour faders."""
    X, Y, W, H = unit["rect"]
    return (X + int(0.04 * W), Y + int(0.155 * H), int(0.92 * W), int(0.535 * H))


def main_knob_centre(rect, frame=(160, 180), centre=(80, 82), radius=58):
    """Centre and radii (x, y) on the canvas of a main knob whose film strip
    frame is stretched over the element's rectangle."""
    x, y, w, h = rect
    sx, sy = w / frame[0], h / frame[1]
    return x + centre[0] * sx, y + centre[1] * sy, radius * sx, radius * sy


def picker_rects(unit):
    X, _, W, _ = unit["rect"]
    cx = X + W // 2
    return [(cx - 133, L.PICKER_Y) + L.PICKER_SIZE, (cx + 17, L.PICKER_Y) + L.PICKER_SIZE]


def order_strip_rects():
    return [(L.ORDER_STRIP_X + L.ORDER_STRIP_STEP * k, L.PICKER_Y) + L.PICKER_SIZE for k in range(4)]
