"""Drawing helpers over cairo and the PNG writer.

Everything is vector drawing with flat colours and gradients (no noise, no
photographs), which keeps the pictures small and the output byte-identical
from one run to the next."""

import math

import cairo
from PIL import Image

FONT = "DejaVu Sans"
FONT_CONDENSED = "DejaVu Sans Condensed"


def rgb(hex_colour, alpha=1.0):
    return ((hex_colour >> 16 & 255) / 255.0, (hex_colour >> 8 & 255) / 255.0, (hex_colour & 255) / 255.0, alpha)


def mix(a, b, t):
    """Blends two 0xRRGGBB colours; t = 0 gives a."""
    ca, cb = rgb(a), rgb(b)
    return tuple(ca[i] + (cb[i] - ca[i]) * t for i in range(3)) + (1.0,)


def shade(hex_colour, f):
    """Lightens (f > 0) or darkens (f < 0) a colour towards white or black."""
    return mix(hex_colour, 0xFFFFFF if f > 0 else 0x000000, abs(f))


def surface(width, height):
    s = cairo.ImageSurface(cairo.FORMAT_ARGB32, width, height)
    return s, cairo.Context(s)


def set_colour(cr, c):
    if isinstance(c, int):
        c = rgb(c)
    cr.set_source_rgba(*c)


def rounded_rect(cr, x, y, w, h, r):
    r = max(0.0, min(r, w / 2.0, h / 2.0))
    cr.new_sub_path()
    cr.arc(x + w - r, y + r, r, -math.pi / 2, 0)
    cr.arc(x + w - r, y + h - r, r, 0, math.pi / 2)
    cr.arc(x + r, y + h - r, r, math.pi / 2, math.pi)
    cr.arc(x + r, y + r, r, math.pi, 1.5 * math.pi)
    cr.close_path()


def linear(x0, y0, x1, y1, stops):
    g = cairo.LinearGradient(x0, y0, x1, y1)
    for pos, c in stops:
        g.add_color_stop_rgba(pos, *(rgb(c) if isinstance(c, int) else c))
    return g


def radial(cx, cy, r0, r1, stops, fx=None, fy=None):
    g = cairo.RadialGradient(cx if fx is None else fx, cy if fy is None else fy, r0, cx, cy, r1)
    for pos, c in stops:
        g.add_color_stop_rgba(pos, *(rgb(c) if isinstance(c, int) else c))
    return g


def fill_rounded(cr, x, y, w, h, r, source):
    rounded_rect(cr, x, y, w, h, r)
    if isinstance(source, (cairo.Pattern,)):
        cr.set_source(source)
    else:
        set_colour(cr, source)
    cr.fill()


def stroke_rounded(cr, x, y, w, h, r, colour, width=1.0):
    rounded_rect(cr, x, y, w, h, r)
    set_colour(cr, colour)
    cr.set_line_width(width)
    cr.stroke()


def soft_shadow(cr, x, y, w, h, r, spread, alpha, dy=0.0, steps=6):
    """A blurred-looking shadow made of a few growing translucent shapes."""
    for i in range(steps, 0, -1):
        g = spread * i / steps
        fill_rounded(cr, x - g, y - g + dy, w + 2 * g, h + 2 * g, r + g, (0, 0, 0, alpha / steps))


def font(cr, size, bold=True, family=FONT):
    cr.select_font_face(family, cairo.FONT_SLANT_NORMAL,
                        cairo.FONT_WEIGHT_BOLD if bold else cairo.FONT_WEIGHT_NORMAL)
    cr.set_font_size(size)


def text_width(cr, text, tracking=0.0):
    return cr.text_extents(text).x_advance + tracking * max(0, len(text) - 1)


def text(cr, s, cx, top, size, colour, bold=True, family=FONT, tracking=0.0, align="centre",
         engrave=None):
    """Draws s with its cap height starting at top, centred on cx (or left- or
    right-aligned at cx). engrave: (dark, light) colours of a pressed-in edge."""
    font(cr, size, bold, family)
    w = text_width(cr, s, tracking)
    cap = cr.font_extents()[0] * 0.72
    x = cx - w / 2 if align == "centre" else (cx if align == "left" else cx - w)
    base = top + cap

    def put(dx, dy, c):
        set_colour(cr, c)
        xx = x + dx
        for ch in s:
            cr.move_to(xx, base + dy)
            cr.show_text(ch)
            xx += cr.text_extents(ch).x_advance + tracking

    if engrave:
        put(0, -1, engrave[0])
        put(0, 1, engrave[1])
    put(0, 0, colour)
    return w


def line(cr, x0, y0, x1, y1, colour, width=1.0, cap=cairo.LINE_CAP_ROUND):
    cr.move_to(x0, y0)
    cr.line_to(x1, y1)
    set_colour(cr, colour)
    cr.set_line_width(width)
    cr.set_line_cap(cap)
    cr.stroke()


def circle(cr, cx, cy, r, source):
    cr.arc(cx, cy, r, 0, 2 * math.pi)
    if isinstance(source, cairo.Pattern):
        cr.set_source(source)
    else:
        set_colour(cr, source)
    cr.fill()


def ring(cr, cx, cy, r, colour, width):
    cr.arc(cx, cy, r, 0, 2 * math.pi)
    set_colour(cr, colour)
    cr.set_line_width(width)
    cr.stroke()


def knob_angle(fraction):
    """Pointer angle (radians, 0 = straight up, clockwise) of a knob turned to
    fraction 0..1 of its sweep from -135 to +135 degrees."""
    return math.radians(-135.0 + 270.0 * fraction)


def polar(cx, cy, r, angle):
    return cx + r * math.sin(angle), cy - r * math.cos(angle)


def to_image(s):
    s.flush()
    w, h = s.get_width(), s.get_height()
    return Image.frombuffer("RGBA", (w, h), bytes(s.get_data()), "raw", "BGRa", s.get_stride(), 1)


def stack(frames):
    """Film strip: frames of equal size stacked top to bottom."""
    w, h = frames[0].size
    out = Image.new("RGBA", (w, h * len(frames)))
    for i, f in enumerate(frames):
        out.paste(f, (0, i * h))
    return out


def save_png(image, path, colours=None):
    """Writes a PNG. With colours, the image is reduced to one palette of at
    most that many colours (no dithering, so gradients stay clean and the
    rows of neighbouring film-strip frames compress against each other). The
    last palette entry is kept for fully transparent pixels, so that clear
    areas stay clear."""
    if colours:
        alpha = image.getchannel("A")
        q = image.quantize(colours - 1, method=Image.Quantize.FASTOCTREE, dither=Image.Dither.NONE)
        palette = q.getpalette("RGBA")
        palette += [0] * (4 * colours - len(palette))
        palette[4 * (colours - 1):] = [0, 0, 0, 0]
        q.putpalette(palette, "RGBA")
        q.paste(colours - 1, mask=alpha.point(lambda a: 255 if a == 0 else 0))
        image = q
    image.save(path, optimize=True)
