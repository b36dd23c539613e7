"""Levels and alignment the built-in models are made for.

The processor follows each amplifier model with a level-match gain that depends
on the channel and gain position, and delays each model by a small alignment
delay before blending neighbours. The tables below are the processor's; the
models are made to fit them.
"""

import os
import subprocess

import numpy as np

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
WORK = os.environ.get("AMPGEN_WORK", "/tmp/ampgen-work")

# Alignment delay (samples) the processor applies to model m of channel A / B.
AMP_ALIGN_DELAY = {"A": [0, 3, 1, 2, 0, 2, 2, 2, 1, 1], "B": [0, 2, 0, 1, 1, 2, 2, 2, 0, 1]}
# Every model plus its alignment delay lags its input by this many samples.
ALIGN_TOTAL = 3

# The processor's reference match at the whole gain values 1..9 and its gain law (11 points).
REFERENCE_MATCH_DB = {
    "A": [4.7902684, 7.6436872, 7.95631, 9.282487, 7.7863474, 10.629834, 10.225842, 10.705176, 11.062931],
    "B": [-7.164786, -8.411247, -6.4733806, -5.320581, -3.8935213, -3.9430096, -2.9331584, -2.7093003,
          -1.6580873],
}
GAIN_LAW_DB = {
    "A": [-8.92, -7.78, -6.64, -6.49, -6.58, -6.07, -6.42, -6.48, -6.57, -6.57, -5.91],
    "B": [5.52, 5.64, 5.76, 5.05, 3.05, -0.49, -1.44, -2.17, -3.85, -2.86, -2.84],
}
LEVEL_MATCH_OFFSET_DB = {"A": -5.64, "B": -9.64}

# The standard guitar phrase comes out of model + level match at this RMS level:
# the processor's absolute level. Chosen so that, measured through the whole
# processor with the phrase at a direct-input level (peaks at -12 dBFS), the
# "Default" preset sits near -18 LUFS with its peak near -4 dBFS, and the
# loudest ordinary setting (a boost pedal in front of channel A) still peaks
# below 0 dBFS.
TARGET_PHRASE_DBFS = -34.5
# Pedal captures: first-stage drive of pedal1..pedal4, output at the phrase's own level.
PEDAL_DRIVE_DB = [0.0, 4.0, 8.0, 12.0]


# Level in versus level out: a 220 Hz sine stepped from -40 to +24 dBFS peak in
# 4 dB steps of 0.3 s each (one continuous phase); each step is measured over
# its last 0.1 s, after the model's receptive field and the supply sag settle.
CURVE_DB = list(range(-40, 25, 4))
CURVE_HZ = 220.0
CURVE_STEP = 14400
CURVE_WINDOW = 4800


def stepped_sine():
    n = np.arange(len(CURVE_DB) * CURVE_STEP)
    amp = np.repeat(10 ** (np.asarray(CURVE_DB, dtype=np.float64) / 20), CURVE_STEP)
    return amp * np.sin(2 * np.pi * CURVE_HZ * n / 48000.0)


def level_curve(y):
    """RMS and peak (dBFS) of each step's measured window of a stepped_sine() output."""
    y = np.asarray(y, dtype=np.float64)
    rms, peak = [], []
    for k in range(len(CURVE_DB)):
        w = y[(k + 1) * CURVE_STEP - CURVE_WINDOW:(k + 1) * CURVE_STEP]
        rms.append(rms_db(w))
        peak.append(20 * np.log10(np.max(np.abs(w)) + 1e-30))
    return np.array(rms), np.array(peak)


def lookup11(table, g):
    p = 0.0 if g < 1 else (min(g, 9.0) - 1.0) * 0.125 * 10.0
    i = int(np.clip(np.floor(p), 0, 10))
    j = min(i, 9) + 1
    f = p - i
    if f < 0 or f > 1:
        f = 0.0
    return table[i] + (table[j] - table[i]) * f


def level_match_db(channel, position):
    """The processor's amplifier level match at a whole gain position."""
    ref = REFERENCE_MATCH_DB[channel][position - 1] + (0.5 if channel == "B" else 0.0)
    return LEVEL_MATCH_OFFSET_DB[channel] + 0.6 * ref + lookup11(GAIN_LAW_DB[channel], float(position))


def model_phrase_dbfs(name):
    ch, pos = name[0], int(name[1:])
    if ch == "P":
        return rms_db(guitar_phrase())
    return TARGET_PHRASE_DBFS - level_match_db(ch, pos)


def model_delay(name):
    ch, pos = name[0], int(name[1:])
    if ch == "P":
        return 0
    return ALIGN_TOTAL - AMP_ALIGN_DELAY[ch][pos]


def rms_db(x):
    x = np.asarray(x, dtype=np.float64)
    return 10 * np.log10(np.mean(x * x) + 1e-30)


_phrase = None


def guitar_phrase():
    """The standard guitar phrase at 48 kHz, made by the project's own C++
    generator (tools/phrase), so the levels here are the levels the tests see."""
    global _phrase
    if _phrase is None:
        os.makedirs(WORK, exist_ok=True)
        # Per-process names: several fitting jobs may start at once.
        exe = os.path.join(WORK, "dump_phrase-%d" % os.getpid())
        src = exe + ".cpp"
        with open(src, "w") as f:
            f.write('#include "guitar_phrase.h"\n#include <cstdio>\n'
                    'int main(int, char** argv) { auto v = kelpwire::makeGuitarPhrase(48000.0);\n'
                    '  FILE* f = std::fopen(argv[1], "wb"); std::fwrite(v.data(), 4, v.size(), f);\n'
                    '  std::fclose(f); }\n')
        phrase_dir = os.path.join(ROOT, "tools", "phrase")
        subprocess.check_call(["g++", "-O2", "-I" + phrase_dir, src, os.path.join(phrase_dir, "guitar_phrase.cpp"),
                               "-o", exe])
        out = exe + ".f32"
        subprocess.check_call([exe, out])
        _phrase = np.fromfile(out, dtype="<f4").astype(np.float64)
        for f in (exe, src, out):
            os.remove(f)
    return _phrase
