"""A synthetic dry-guitar corpus for fitting the amplifier models.

Plucked strings (a Karplus-Strong loop per note: a noise burst combed at the
pick position circulating through a delay with a lossy averaging filter) over
the guitar's range: single-note lines, strummed chords, palm-muted chugs, quiet
and hard picking, slides (a decaying harmonic tone whose pitch glides), plus
sine sweeps and coloured-noise bursts at several levels. Levels follow a hot
single-coil pickup: phrase peaks near -6 dBFS, hard accents near -2 dBFS.

The input knob, the pre-amplifier gain and the boost pedals feed the models far
hotter (and a quiet player far softer), so a second, level-varied part plays the
same kind of material in sections from -48 dBFS up to +24 dB above full scale;
the held-out data has a hot part of its own (every section above full scale).

The signal is kept busy (notes overlap, few silent gaps) so that every part of
the amplifier's curves is exercised. Everything comes from one seed.
"""

import numpy as np
from scipy import signal

RATE = 48000
CHORD_SHAPES = [[0, 7, 12, 16, 19, 24], [0, 7, 12, 15, 19, 24], [0, 7, 12], [0, 5, 10, 15, 19, 24]]


def _hz(note):
    return 440.0 * 2 ** ((note - 69) / 12)


def pluck(rng, note, velocity, length, palm=False):
    f = _hz(note)
    period = RATE / f
    n = max(2, int(period))
    frac = period - n
    bright = (0.25 if palm else 0.5 + 0.4 * velocity) * rng.uniform(0.8, 1.1)
    exc = signal.lfilter([bright], [1, -(1 - bright)], rng.uniform(-1, 1, n))
    pick = max(1, int(n * rng.uniform(0.08, 0.25)))
    exc[pick:] -= 0.8 * exc[:-pick].copy()
    exc -= exc.mean()
    exc /= np.max(np.abs(exc)) + 1e-12
    t60 = (0.12 if palm else rng.uniform(1.5, 4.0)) * (110.0 / f) ** 0.35
    loss = 10 ** (-3.0 / (t60 * f))
    damp = 0.35 if palm else 0.5
    # y[k] = e[k] + loss * (damp * y[k-n] + (1 - damp) * y[k-n-1]); the averaging
    # adds about (1 - damp) samples to the loop, so the delay is shortened by the
    # fractional part's complement to stay near pitch.
    if frac < 1 - damp and n > 2:
        n -= 1
    total = int(length * RATE)
    y = np.zeros(total + n + 1)  # n + 1 zeros of history in front
    y[n + 1:n + 1 + exc.size] = exc
    # The loop only looks n and n + 1 samples back: n samples at a time at once.
    for k in range(n + 1, y.size, n):
        e = min(y.size, k + n)
        y[k:e] += loss * (damp * y[k - n:e - n] + (1 - damp) * y[k - n - 1:e - n - 1])
    y = y[n + 1:]
    rel = min(total, int(0.03 * RATE))
    y[total - rel:] *= np.linspace(1, 0, rel)
    return velocity * y / (np.max(np.abs(y[:max(1, 4 * n)])) + 1e-12)


def slide(rng, note_from, note_to, velocity, length):
    total = int(length * RATE)
    t = np.arange(total) / RATE
    glide = np.clip((t - 0.1) / rng.uniform(0.15, 0.4), 0, 1)
    pitch = _hz(note_from) * 2 ** ((note_to - note_from) * glide / 12)
    phase = 2 * np.pi * np.cumsum(pitch) / RATE
    y = np.zeros(total)
    for h in range(1, 14):
        amp = (1.0 / h) * np.exp(-t * (1.5 + 0.8 * h)) * (0.5 + 0.5 * np.cos(h * 0.9))
        y += amp * np.sin(h * phase) * (h * pitch < 12000)
    y *= np.minimum(1, t / 0.003)
    rel = min(total, int(0.03 * RATE))
    y[total - rel:] *= np.linspace(1, 0, rel)
    return velocity * y / (np.max(np.abs(y)) + 1e-12)


def _add(out, pos, x):
    end = min(out.size, pos + x.size)
    if pos < end:
        out[pos:end] += x[:end - pos]


def make(seconds, seed):
    rng = np.random.default_rng(seed)
    out = np.zeros(int(seconds * RATE))
    pos = 0
    kinds = ["line", "chord", "palm", "slide", "quiet", "hard", "sweep", "noise", "arpeggio"]
    weights = np.array([3, 2, 2, 1, 1.5, 1.5, 0.4, 0.4, 1.5])
    while pos < out.size:
        kind = rng.choice(kinds, p=weights / weights.sum())
        level = {"quiet": 0.12, "hard": 0.9}.get(kind, 0.5)
        if kind in ("line", "quiet", "hard"):
            base = rng.integers(40, 70)
            for _ in range(rng.integers(4, 12)):
                note = base + rng.choice([0, 2, 3, 5, 7, 9, 10, 12, -2, -5])
                v = level * rng.uniform(0.5, 1.0)
                dur = rng.choice([0.125, 0.18, 0.25, 0.375, 0.5])
                _add(out, pos, pluck(rng, note, v, dur + 0.25))
                pos += int(dur * RATE)
        elif kind in ("chord", "arpeggio"):
            root = rng.integers(0, 8)
            shape = CHORD_SHAPES[rng.integers(len(CHORD_SHAPES))]
            notes = [40 + root + s for s in shape]
            for _ in range(rng.integers(1, 4)):
                v = rng.uniform(0.3, 0.9)
                spread = 0.012 if kind == "chord" else rng.uniform(0.1, 0.25)
                order = notes if rng.random() < 0.6 else notes[::-1]
                for i, n in enumerate(order):
                    _add(out, pos + int(i * spread * RATE), pluck(rng, n, v * rng.uniform(0.8, 1.0), 1.8))
                pos += int(rng.uniform(0.6, 1.6) * RATE)
        elif kind == "palm":
            note = rng.choice([40, 42, 43, 45, 47])
            for i in range(rng.integers(8, 24)):
                accent = i % 4 == 0
                v = (0.9 if accent else 0.5) * rng.uniform(0.8, 1.1)
                _add(out, pos, pluck(rng, note, v, 0.16, palm=True))
                if accent:
                    _add(out, pos + int(0.005 * RATE), pluck(rng, note + 7, 0.6 * v, 0.16, palm=True))
                pos += int(rng.choice([0.1, 0.125, 0.15]) * RATE)
        elif kind == "slide":
            a = rng.integers(45, 70)
            b = a + rng.choice([-7, -5, -3, 2, 3, 5, 7, 12])
            _add(out, pos, slide(rng, a, b, rng.uniform(0.3, 0.8), 1.2))
            pos += int(0.9 * RATE)
        elif kind == "sweep":
            dur = rng.uniform(0.8, 2.0)
            t = np.arange(int(dur * RATE)) / RATE
            f0, f1 = 60.0, rng.uniform(3000, 12000)
            x = rng.uniform(0.05, 0.6) * signal.chirp(t, f0, dur, f1, method="logarithmic")
            x *= np.minimum(1, np.minimum(t, dur - t) / 0.01)
            _add(out, pos, x)
            pos += x.size
        else:  # noise burst, pink-ish
            dur = rng.uniform(0.1, 0.5)
            x = signal.lfilter([1.0], [1, -0.95], rng.standard_normal(int(dur * RATE)))
            x *= rng.uniform(0.05, 0.5) / (np.max(np.abs(x)) + 1e-12)
            ramp = np.minimum(1, np.arange(x.size) / 200.0)
            x *= ramp * ramp[::-1]
            _add(out, pos, x)
            pos += x.size
        pos += int(rng.uniform(0.0, 0.08) * RATE)
    # Hard limit the rare pile-ups of overlapping notes; peaks sit near -2 dBFS.
    peak = np.max(np.abs(out))
    out = np.tanh(out / 0.8) * 0.8 if peak > 0.8 else out
    return out.astype(np.float32)


def level_varied(seconds, seed, lo_db, hi_db):
    """Material of make() in sections of 0.4 to 1.6 s, each scaled to its own
    peak level drawn evenly between lo_db and hi_db (dBFS; above 0 is hotter
    than full scale), with 15 ms ramps between sections."""
    rng = np.random.default_rng(seed)
    x = make(seconds, seed).astype(np.float64)
    gain_db = np.zeros(x.size)
    pos = 0
    while pos < x.size:
        n = int(rng.uniform(0.4, 1.6) * RATE)
        peak = max(np.max(np.abs(x[pos:pos + n])), 0.05)
        gain_db[pos:pos + n] = rng.uniform(lo_db, hi_db) - 20 * np.log10(peak)
        pos += n
    ramp = int(0.015 * RATE)
    gain_db = np.convolve(np.pad(gain_db, (ramp, ramp), mode="edge"), np.ones(ramp) / ramp, mode="same")[ramp:-ramp]
    return (x * 10 ** (gain_db / 20)).astype(np.float32)


def tones(seconds, seed, lo_db=-44.0, hi_db=24.0, hot_db=8.0):
    """Sustained test material in sections of 0.25 to 0.8 s, each held at one
    peak level, half of them drawn evenly between lo_db and hi_db and half
    between hot_db and hi_db (drawn over the whole range alone, a 30 s part
    held a sine above +20 dBFS only four times): sines from 60 Hz to 2 kHz,
    a tone with a few harmonics, a two-note interval, or a logarithmic sweep
    (up to 12 kHz). A plucked string decays within a section, so the level-
    varied guitar alone hardly holds the models at a hot level; a driven
    amplifier must settle there (saturate), and a clean one must stay clean on
    a held note."""
    rng = np.random.default_rng(seed)
    out = np.zeros(int(seconds * RATE))
    pos = 0
    while pos < out.size:
        n = int(rng.uniform(0.25, 0.8) * RATE)
        t = np.arange(n) / RATE
        kind = rng.integers(4)
        f = np.exp(rng.uniform(np.log(60.0), np.log(2000.0)))
        if kind == 0:
            x = np.sin(2 * np.pi * f * t + rng.uniform(0, 2 * np.pi))
        elif kind == 1:
            x = sum(rng.uniform(0.1, 1.0) / h * np.sin(2 * np.pi * h * f * t + rng.uniform(0, 2 * np.pi))
                    for h in range(1, 6) if h * f < 12000)
        elif kind == 2:
            x = sum(np.sin(2 * np.pi * f * r * t + rng.uniform(0, 2 * np.pi)) for r in (1.0, 2 ** (rng.choice([3, 4, 5, 7]) / 12)))
        else:
            f0 = rng.choice([60.0, 500.0, 1000.0])
            x = signal.chirp(t, f0, t[-1], rng.uniform(3000.0, 12000.0), method="logarithmic")
        ramp = np.minimum(1, np.minimum(np.arange(n), n - 1 - np.arange(n)) / (0.005 * RATE))
        level = rng.uniform(lo_db if rng.random() < 0.5 else hot_db, hi_db)
        x = x * ramp * 10 ** (level / 20) / (np.max(np.abs(x)) + 1e-12)
        _add(out, pos, x)
        pos += n
    return out.astype(np.float32)


TRAIN_SECONDS = (60.0, 40.0, 30.0)  # at the pickup's level, level-varied, sustained tones
VALID_SECONDS = (10.0, 6.0)
HOT_SECONDS = 5.0


def split_sizes():
    """Samples in the training, held-out and hot parts of make_split()."""
    return [int(sum(TRAIN_SECONDS) * RATE), int(sum(VALID_SECONDS) * RATE), int(HOT_SECONDS * RATE)]


def make_split(seed=20261217):
    """Training, held-out and hot held-out parts, each from its own seeds:
    training 60 s at the pickup's level, 40 s level-varied (-48 to +24 dBFS
    peaks) and 30 s of sustained tones (-44 to +24 dBFS peaks, half of them above
    +8 dBFS); held out 10 s plus 6 s level-varied; the hot part 5 s with
    every section between 0 and +24 dBFS peaks."""
    train = np.concatenate([make(TRAIN_SECONDS[0], seed), level_varied(TRAIN_SECONDS[1], seed + 2, -48.0, 24.0),
                            tones(TRAIN_SECONDS[2], seed + 5)])
    valid = np.concatenate([make(VALID_SECONDS[0], seed + 1), level_varied(VALID_SECONDS[1], seed + 3, -48.0, 24.0)])
    hot = level_varied(HOT_SECONDS, seed + 4, 0.0, 24.0)
    return train, valid, hot
