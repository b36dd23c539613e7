#!/usr/bin/python3
"""Renders the standard guitar phrase through every built-in amplifier model
(one WAV per channel and position, after the processor's level match), dry and
through a built-in cabinet, and prints the level and drive figures.

  /usr/bin/python3 tools/ampgen/render.py OUT_DIR [--cab CAB1]

Reads the committed model files in resources/ (no torch needed).
"""

import argparse
import json
import os
import struct
import sys

import numpy as np
from scipy import signal

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import a2net  # noqa: E402
import levels  # noqa: E402

ROOT = levels.ROOT


def read_wav24(path):
    raw = open(path, "rb").read()
    chans, rate = struct.unpack("<HI", raw[22:28])
    data = np.frombuffer(raw[44:], dtype=np.uint8).reshape(-1, 3)
    v = (data[:, 0].astype(np.int32) | (data[:, 1].astype(np.int32) << 8) | (data[:, 2].astype(np.int32) << 16))
    v = np.where(v >= 1 << 23, v - (1 << 24), v).astype(np.float64) / 8388608.0
    return v.reshape(-1, chans)


def write_wav16(path, x):
    x = np.atleast_2d(np.asarray(x).T).T
    q = np.clip(np.round(x * 32767), -32768, 32767).astype("<i2")
    raw = q.tobytes()
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + len(raw)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<IHHIIHH", 16, 1, x.shape[1], 48000, 48000 * 2 * x.shape[1], 2 * x.shape[1], 16))
        f.write(b"data" + struct.pack("<I", len(raw)) + raw)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--cab", default="CAB1")
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    phrase = levels.guitar_phrase()
    cab = read_wav24(os.path.join(ROOT, "resources", args.cab + ".wav"))
    quiet = phrase * 10 ** (-30 / 20)
    for ch, prefix in (("A", "amp"), ("B", "bamp")):
        for pos in range(1, 10):
            name = "%s%02d" % (prefix, pos)
            w = json.load(open(os.path.join(ROOT, "resources", name + ".nam")))["weights"]
            w = np.asarray(w, dtype=np.float32)
            y = a2net.run(w, phrase)
            g = 10 ** (levels.level_match_db(ch, pos) / 20)
            comp = levels.rms_db(a2net.run(w, quiet)) + 30 - levels.rms_db(y)
            wet = np.stack([signal.fftconvolve(y * g, cab[:, c])[:y.size] for c in range(cab.shape[1])], axis=1)
            write_wav16(os.path.join(args.out, name + "-dry.wav"), y * g)
            write_wav16(os.path.join(args.out, name + "-%s.wav" % args.cab), wet * 0.25)
            print("%s: model %.2f dBFS, after level match %.2f dBFS, compression %.1f dB"
                  % (name, levels.rms_db(y), levels.rms_db(y) + levels.level_match_db(ch, pos), comp))


if __name__ == "__main__":
    main()
