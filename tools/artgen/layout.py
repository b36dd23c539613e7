"""The one table of rectangles: the window layout, the board units and the
sizes of every picture. The layout JSON, every image and the placement of
every drawn label come from the numbers here, so artwork and window agree.

All positions are on the 2000 x 1348 design canvas unless a name says
otherwise."""

CANVAS = (2000, 1348)

# The window layout: (name, group, type, style, x, y, width, height), in file
# order. Two names begin with a space; the window trims them when it reads.
ELEMENTS = [
    ("Rectangle 1 copy", "tuner", "unknown", "", 1654, 29, 4, 124),
    ("info_background", "tuner", "unknown", "", 147, 415, 1704, 387),
    ("needle", "tuner", "unknown", "", 996, 649, 13, 67),
    ("tunerfames", "tuner", "unknown", "", 829, 563, 340, 130),
    ("tunerBackground", "tuner", "unknown", "", 770, 483, 459, 290),
    ("remove", "preset manager", "unknown", "", 607, 218, 30, 36),
    ("save", "preset manager", "unknown", "", 659, 215, 31, 39),
    ("open", "preset manager", "unknown", "", 1349, 225, 41, 25),
    ("right", "preset manager", "unknown", "", 754, 220, 20, 32),
    ("left", "preset manager", "unknown", "", 712, 220, 20, 32),
    ("settings", "preset manager", "unknown", "", 1433, 213, 43, 43),
    ("preset label box", "preset manager", "unknown", "", 786, 221, 550, 32),
    ("CAB A", "buttons text", "unknown", "", 660, 1260, 81, 17),
    ("CAB B", "buttons text", "unknown", "", 861, 1257, 80, 17),
    ("CAB C", "buttons text", "unknown", "", 1062, 1257, 80, 17),
    ("CAB OFF", "buttons text", "unknown", "", 1276, 1246, 52, 44),
    ("meter out right", "meters", "unknown", "", 1814, 0, 69, 192),
    (" meter out left", "meters", "unknown", "", 1800, 0, 69, 192),
    ("meter in right", "meters", "unknown", "", 130, 0, 69, 192),
    (" meter in left", "meters", "unknown", "", 116, 0, 69, 192),
    ("pedal bypass", "Switches", "switch", "", 829, 29, 90, 105),
    ("gate bypass", "Switches", "switch", "", 509, 35, 90, 105),
    ("transpose bypass", "Switches", "switch", "", 1550, 35, 90, 105),
    ("amp bank switch", "Switches", "switch", "", 622, 818, 84, 116),
    ("in", "pedal knobs/knob01_129", "knob", "pedal", 186, 19, 146, 163),
    ("pedal select", "pedal knobs/knob01_129", "knob", "pedal", 356, 19, 146, 163),
    ("Layer 1", "pedal knobs/knob01_129", "knob", "pedal", 356, 19, 146, 163),
    ("mix", "pedal knobs/knob01_129", "knob", "pedal", 521, 19, 146, 163),
    ("tone", "pedal knobs/knob01_129", "knob", "pedal", 686, 19, 146, 163),
    ("gate", "pedal knobs/knob01_129", "knob", "pedal", 376, 19, 146, 163),
    ("transpose", "pedal knobs/knob01_129", "knob", "pedal", 1408, 19, 146, 163),
    ("out", "pedal knobs/knob01_129", "knob", "pedal", 1668, 19, 146, 163),
    ("bypass_button", "panel Buttons", "unknown", "", 1492, 13, 148, 148),
    ("tuner_button", "panel Buttons", "unknown", "", 1344, 13, 148, 148),
    ("stereo_button", "panel Buttons", "unknown", "", 1198, 14, 146, 147),
    ("in", "amp knobs/knob01_129", "knob", "", 341, 836, 160, 186),
    ("ampSelect", "amp knobs/knob03_129", "knob", "", 476, 836, 160, 186),
    ("low", "amp knobs/knob04_129", "knob", "", 669, 836, 160, 186),
    ("mid", "amp knobs/knob04_129", "knob", "", 809, 836, 159, 185),
    ("high", "amp knobs/knob04_129", "knob", "", 949, 835, 160, 186),
    ("tight", "amp knobs/knob04_129", "knob", "", 1104, 836, 160, 186),
    ("tame", "amp knobs/knob04_129", "knob", "", 1244, 835, 160, 186),
    ("presence", "amp knobs/knob04_129", "knob", "", 1384, 836, 160, 186),
    ("depth", "amp knobs/knob04_129", "knob", "", 1523, 835, 160, 187),
    ("CABA", "cab buttons", "unknown", "", 626, 1194, 146, 147),
    ("CABOFF", "cab buttons", "unknown", "", 1228, 1196, 148, 148),
    ("CABC", "cab buttons", "unknown", "", 1028, 1194, 148, 148),
    ("CABB", "cab buttons", "unknown", "", 827, 1194, 148, 148),
    ("led4", "led select", "unknown", "", 354, 13, 155, 76),
    ("led9", "led select", "unknown", "", 475, 824, 165, 153),
    ("logo", "logo", "unknown", "", 1790, 212, 148, 114),
    ("quorvane logo", "logo", "unknown", "", 62, 220, 188, 99),
    ("background", "backgrounds", "unknown", "", 0, 0, 2000, 1348),
    ("no_cab", "backgrounds", "unknown", "", 0, 1185, 2000, 163),
    ("cab_b", "backgrounds", "unknown", "", 0, 1184, 2000, 164),
    ("cab_a", "backgrounds", "unknown", "", 0, 1185, 2000, 163),
    ("cab_c", "backgrounds", "unknown", "", 0, 1184, 2000, 164),
    ("PAGEPEDAL", "page Buttons", "button", "", 649, 13, 148, 148),
    ("PAGEAMP", "page Buttons", "button", "", 834, 13, 148, 148),
    ("PAGEFX", "page Buttons", "button", "", 1019, 13, 148, 148),
    ("PAGETUNER", "page Buttons", "button", "", 1204, 13, 148, 148),
]


def element(name, group=None):
    """The first element whose trimmed name equals name (and whose group
    contains group), as the window looks it up."""
    for e in ELEMENTS:
        if e[0].strip().lower() == name.lower() and (group is None or group.lower() in e[1].lower()):
            return e
    raise KeyError(name)


def rect(name, group=None):
    return tuple(element(name, group)[4:8])


# The top panel ends here; the pages begin below it.
TOP_BAR_HEIGHT = 200
HEAD_HEIGHT = 340

# Board artwork is drawn 40 design pixels higher than the canvas.
BOARD_ART_SHIFT = 40

# Pedal tiles: left edges of the four slots, tile size, tile top on the canvas
# and inside the pedal artwork images.
PEDAL_TILE_X = [30, 520, 1015, 1510]
PEDAL_TILE_SIZE = (490, 779)
PEDAL_TILE_TOP = 390
PEDAL_TILE_TOP_IN_ART = 430

# The board units: (id, x, y, w, h, kind, fader style, knob labels,
# switch labels, name, tagline, colour, tile index inside its artwork).
# Pedal x offsets from the tile's left edge are x - PEDAL_TILE_X[tile].
PEDALS = [
    dict(id="p1", rect=(58, 394, 421, 746), kind=0, knobs=["DRIVE", "TONE", "LEVEL", "MIX"],
         switches=["FOCUS"], name="SCREAM", tagline="GREEN DRIVE", colour=0x5CCF55, tile=0),
    dict(id="p2", rect=(549, 394, 423, 746), kind=0, knobs=["DIST", "TONE", "LEVEL", "MIX"],
         switches=["ORANGE"], name="SNARL", tagline="DISTORTION", colour=0xE0B23A, tile=1),
    dict(id="p3", rect=(1042, 394, 422, 746), kind=0, knobs=["FUZZ", "TONE", "BURN", "MIX"],
         switches=["SQUARE"], name="HYPER", tagline="FUZZ", colour=0xE8763A, tile=2),
    dict(id="p4", rect=(1536, 394, 422, 746), kind=0, knobs=["NUKE", "LEVEL", "HIGH", "LOW", "MIX"],
         switches=["CRUSH"], name="CHAOS", tagline="METAL DISTORTION", colour=0xE2504A, tile=3),
    dict(id="p5", rect=(58, 394, 421, 746), kind=1, knobs=["LEVEL", "TONE", "DRIVE"],
         switches=[], name="GRIMMOCK", tagline="ZEL AUDIO OVERDRIVE", colour=0x63B45E, tile=0, maker="zel"),
    dict(id="p6", rect=(549, 394, 423, 746), kind=2, knobs=["100Hz", "TONE", "LEVEL", "DRIVE"],
         switches=["PUSH"], name="RZ-4", tagline="ZEL AUDIO GRIMMOCK", colour=0xD9483F, tile=1, maker="zel"),
    dict(id="p7", rect=(58, 394, 423, 746), kind=3, knobs=["LOUDNESS", "FILTER", "SUSTAIN", "MIX"],
         switches=["CRUNCH", "SCOOP"], name="ZOROZ", tagline="SWOLLEN PICKLE FUZZ", colour=0xA9BB45, tile=0),
]

EFFECTS = [
    dict(id="fx1", rect=(197, 395, 383, 744), kind=6, knobs=["TIME", "FEEDBACK", "TONE", "MIX"],
         switches=["SYNC", "PING-PONG"], name="ECHO", tagline="DELAY",
         switch_sides=["above", "below"], switch_label_width=70),
    dict(id="fx2", rect=(737, 395, 384, 744), kind=7, knobs=["DECAY", "TONE", "BLEND", "TYPE"],
         switches=["SHIMMER"], name="CHAMBER", tagline="REVERB", switch_label_width=66,
         stepped_knob=3),
    dict(id="fx3", rect=(1274, 470, 540, 595), kind=0, faders=True, name="CONTOUR", tagline="TEN-BAND GRAPHIC EQ"),
]

CHAMBER_TYPES = ["ROOM", "PLATE", "HALL", "SPRING"]
EQ_BANDS = ["31", "62", "125", "250", "500", "1k", "2k", "4k", "8k", "16k"]
EQ_BAND_X_PERCENT = [10.4 + 8.8 * i for i in range(10)]
EQ_LABEL_Y_PERCENT = 64

# Mono/Stereo pickers under the echo and chamber units, and the pedal order
# strip: four boxes 150 apart with arrows between them.
PICKER_Y, PICKER_SIZE = 1177, (116, 34)
ORDER_STRIP_X, ORDER_STRIP_STEP = 717, 150

# The tuner's faceplate image and the area of it the tuner shows, drawn into
# a space of 1800 x 180 units.
FACEPLATE_SIZE = (2172, 724)
FACEPLATE_AREA = (30, 230, 2112, 234)
TUNER_UNITS = (1800, 180)
