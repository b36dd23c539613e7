#!/usr/bin/python3
"""Measures the committed model files and prints the README's table.

  /usr/bin/python3 tools/ampgen/report.py [NAME ...]    # default: every model

For each built-in model: the error-to-signal ratio on the held-out part of the
corpus against the (level-set, delayed) reference amplifier, the standard
phrase's level before and after the processor's level match, the compression
(gain for the phrase at -30 dB relative to the phrase itself), and the model's
delay measured by cross-correlation with the reference amplifier, plus the
processor's alignment delay.
"""

import json
import os
import sys

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import a2net  # noqa: E402
import corpus  # noqa: E402
import fit  # noqa: E402
import levels  # noqa: E402


def measured_delay(model_out, ref):
    """Lag (samples) at which the model output best matches the reference, on
    first differences (the upper band decides alignment)."""
    a, b = np.diff(ref), np.diff(model_out)
    n = a.size - 8
    scores = [np.dot(a[:n], b[d:d + n]) for d in range(8)]
    return int(np.argmax(scores))


def main():
    torch.set_num_threads(int(os.environ.get("AMPGEN_THREADS", "1")))
    _, va = corpus.make_split()
    phrase = levels.guitar_phrase()
    quiet = phrase * 10 ** (-30 / 20)
    rows = []
    names = ["A%d" % p for p in range(1, 10)] + ["B%d" % p for p in range(1, 10)] + ["P%d" % p for p in range(1, 5)]
    if len(sys.argv) > 1:
        names = [n for n in names if n in sys.argv[1:]]
    for name in names:
        path = os.path.join(fit.RESOURCES, fit.file_name(name))
        if not os.path.exists(path):
            continue
        w = np.asarray(json.load(open(path))["weights"], dtype=np.float32)
        ref = fit.amp(name, va)
        ph_ref = fit.amp(name, phrase)
        scale = 10 ** ((levels.model_phrase_dbfs(name) - levels.rms_db(ph_ref)) / 20)
        d = levels.model_delay(name)
        target = np.concatenate([np.zeros(d), ref[:ref.size - d]]) * scale
        out = a2net.run(w, va.astype(np.float64))
        h = a2net.HISTORY
        esr = np.sum((out[h:] - target[h:]) ** 2) / np.sum(target[h:] ** 2)
        y = a2net.run(w, phrase)
        level = levels.rms_db(y)
        row = dict(name=name, file=fit.file_name(name), esr=esr, level=level)
        if name[0] != "P":
            ch, pos = name[0], int(name[1:])
            row["matched"] = level + levels.level_match_db(ch, pos)
            row["compression"] = levels.rms_db(a2net.run(w, quiet)) + 30 - level
            row["delay"] = measured_delay(y, ph_ref[:y.size] * scale)
            row["align"] = levels.AMP_ALIGN_DELAY[ch][pos]
        rows.append(row)
    print("| Model | File | ESR (held out) | Phrase level | After level match | Compression | "
          "Model delay | + alignment delay |")
    print("|---|---|---|---|---|---|---|---|")
    for r in rows:
        if "matched" in r:
            print("| %s | %s | %.4f | %.2f dBFS | %.2f dBFS | %.1f dB | %d | %d |"
                  % (r["name"], r["file"], r["esr"], r["level"], r["matched"], r["compression"], r["delay"],
                     r["delay"] + r["align"]))
        else:
            print("| %s | %s | %.4f | %.2f dBFS | | | | |" % (r["name"], r["file"], r["esr"], r["level"]))
    for ch in "AB":
        m = [r["matched"] for r in rows if r["name"][0] == ch and "matched" in r]
        if m:
            print("\nChannel %s: phrase after level match %.2f .. %.2f dBFS (spread %.2f dB)"
                  % (ch, min(m), max(m), max(m) - min(m)))


if __name__ == "__main__":
    main()
