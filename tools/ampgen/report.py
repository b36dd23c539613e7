#!/usr/bin/python3
"""Measures the committed model files and prints the README's table.

  /usr/bin/python3 tools/ampgen/report.py [NAME ...]    # default: every model

For each built-in model: the error-to-signal ratio on the held-out part of the
corpus against the (level-set, delayed) reference amplifier, the standard
phrase's level before and after the processor's level match, the compression
(gain for the phrase at -30 dB relative to the phrase itself), and the model's
delay measured by cross-correlation with the reference amplifier, plus the
processor's alignment delay; the level curve against the reference amplifier's
(largest deviation, largest fall from one step to the next), the THD of A1
and the aliasing.
Writes the level curves as one PNG per channel (levels-A.png, levels-B.png).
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


def thd_percent(y, hz=levels.CURVE_HZ):
    """Harmonics 2..20 against the fundamental, from the second half of y (Hann window)."""
    y = np.asarray(y[y.size // 2:], dtype=np.float64)
    n = y.size
    spectrum = np.abs(np.fft.rfft(y * np.hanning(n)))

    def peak(h):
        k = int(round(h * hz * n / 48000.0))
        return spectrum[k - 2:k + 3].max()

    harmonics = [peak(h) for h in range(2, 21) if h * hz < 20000]
    return 100.0 * np.sqrt(np.sum(np.square(harmonics))) / peak(1)


ALIAS_OCTAVES = [(1000, 2000), (2000, 4000), (4000, 8000), (8000, 12000)]


def aliasing_db(run):
    """Energy below the fundamental relative to all of it, for a logarithmic sine
    sweep 1 to 12 kHz at -12 dBFS peak (4 s), per octave of the fundamental:
    harmonics of a sampled nonlinearity above half the rate fold back below it."""
    from scipy import signal
    seconds = 4.0
    t = np.arange(int(seconds * 48000)) / 48000.0
    x = 10 ** (-12 / 20) * signal.chirp(t, 1000.0, seconds, 12000.0, method="logarithmic")
    y = np.asarray(run(x), dtype=np.float64)
    n = 4096
    win = np.hanning(n)
    below = {o: 0.0 for o in ALIAS_OCTAVES}
    total = {o: 0.0 for o in ALIAS_OCTAVES}
    freqs = np.fft.rfftfreq(n, 1 / 48000.0)
    for start in range(0, y.size - n, n // 2):
        f0 = 1000.0 * 12.0 ** ((start + n / 2) / 48000.0 / seconds)
        p = np.abs(np.fft.rfft(y[start:start + n] * win)) ** 2
        for o in ALIAS_OCTAVES:
            if o[0] <= f0 < o[1]:
                below[o] += np.sum(p[(freqs > 20.0) & (freqs < 0.8 * f0)])
                total[o] += np.sum(p)
    return [10 * np.log10(below[o] / total[o] + 1e-30) for o in ALIAS_OCTAVES]


def plot_curves(channel, curves, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, ax = plt.subplots(figsize=(6.4, 4.0), dpi=80)
    for i, (name, ref, model) in enumerate(curves):
        colour = plt.cm.viridis(i / max(1, len(curves) - 1))
        ax.plot(levels.CURVE_DB, ref, color=colour, lw=1, ls="--")
        ax.plot(levels.CURVE_DB, model, color=colour, lw=1.2, label=name)
    ax.grid(True, alpha=0.3)
    ax.set_xlabel("220 Hz sine in, dBFS peak")
    ax.set_ylabel("model out, dBFS RMS")
    ax.set_title("Channel %s: models (solid) and reference amplifier (dashed)" % channel)
    ax.legend(loc="lower right", fontsize=8, ncol=3)
    fig.tight_layout()
    fig.savefig(path)
    plt.close(fig)


def main():
    torch.set_num_threads(int(os.environ.get("AMPGEN_THREADS", "1")))
    parts = fit.cached(os.path.join(fit.WORK, "corpus.npy"), lambda: np.concatenate(corpus.make_split()))
    _, va, hot = np.split(parts, np.cumsum(corpus.split_sizes())[:2])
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
        ref_hot = fit.amp(name, hot) * scale
        ref_hot = np.concatenate([np.zeros(d), ref_hot[:ref_hot.size - d]])
        out_hot = a2net.run(w, hot.astype(np.float64))
        esr_hot = np.sum((out_hot[h:] - ref_hot[h:]) ** 2) / np.sum(ref_hot[h:] ** 2)
        y = a2net.run(w, phrase)
        level = levels.rms_db(y)
        row = dict(name=name, file=fit.file_name(name), esr=esr, esr_hot=esr_hot, level=level)
        if name[0] != "P":
            sweep = levels.stepped_sine()
            row["curve_ref"] = levels.level_curve(fit.amp(name, sweep) * scale)[0]
            row["curve"] = levels.level_curve(a2net.run(w, sweep))[0]
            row["curve_dev"] = np.max(np.abs(row["curve"] - row["curve_ref"]))
            # Saturated, the amplifier's own curve is flat (its supply sag takes
            # a hundredth of a decibel back): the largest fall from one step
            # to the next, model and amplifier.
            row["fall"] = max(0.0, -np.min(np.diff(row["curve"])))
            row["fall_ref"] = max(0.0, -np.min(np.diff(row["curve_ref"])))
            row["alias"] = aliasing_db(lambda x: a2net.run(w, x))
            row["alias_ref"] = aliasing_db(lambda x: fit.amp(name, x))
            if name == "A1":
                tone = lambda db: 10 ** (db / 20) * np.sin(2 * np.pi * levels.CURVE_HZ * np.arange(48000) / 48000.0)
                row["thd"] = [(db, thd_percent(a2net.run(w, tone(db))), thd_percent(fit.amp(name, tone(db))))
                              for db in (-18, -12, -6)]
            ch, pos = name[0], int(name[1:])
            row["matched"] = level + levels.level_match_db(ch, pos)
            row["compression"] = levels.rms_db(a2net.run(w, quiet)) + 30 - level
            row["delay"] = measured_delay(y, ph_ref[:y.size] * scale)
            row["align"] = levels.AMP_ALIGN_DELAY[ch][pos]
        rows.append(row)
    print("| Model | File | ESR (held out) | ESR (hot) | Level curve: largest deviation | Largest fall (amplifier) | "
          "Phrase level | After level match | Compression | Model delay | + alignment delay |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for r in rows:
        if "matched" in r:
            print("| %s | %s | %.4f | %.4f | %.2f dB | %.2f dB (%.2f) | %.2f dBFS | %.2f dBFS | %.1f dB | %d | %d |"
                  % (r["name"], r["file"], r["esr"], r["esr_hot"], r["curve_dev"], r["fall"], r["fall_ref"],
                     r["level"], r["matched"], r["compression"], r["delay"], r["delay"] + r["align"]))
        else:
            print("| %s | %s | %.4f | %.4f | | | %.2f dBFS | | | | |"
                  % (r["name"], r["file"], r["esr"], r["esr_hot"], r["level"]))
    print("\nAliasing: energy below the fundamental for a 1-12 kHz sweep at -12 dBFS, model (reference amplifier)\n")
    print("| Model | " + " | ".join("%g-%g kHz" % (lo / 1000, hi / 1000) for lo, hi in ALIAS_OCTAVES) + " |")
    print("|---|" + "---|" * len(ALIAS_OCTAVES))
    for r in rows:
        if "alias" in r:
            print("| %s | " % r["name"] + " | ".join("%.1f dB (%.1f)" % (m, a) for m, a in zip(r["alias"], r["alias_ref"]))
                  + " |")
    for r in rows:
        for db, model_thd, ref_thd in r.get("thd", []):
            print("\n%s THD at %d dBFS in (220 Hz): %.2f %% (reference amplifier %.2f %%)" % (r["name"], db, model_thd,
                                                                                               ref_thd), end="")
    print()
    for ch in "AB":
        curves = [(r["name"], r["curve_ref"], r["curve"]) for r in rows if r["name"][0] == ch and "curve" in r]
        if curves:
            plot_curves(ch, curves, os.path.join(os.path.dirname(os.path.abspath(__file__)), "levels-%s.png" % ch))
    for ch in "AB":
        m = [r["matched"] for r in rows if r["name"][0] == ch and "matched" in r]
        if m:
            print("\nChannel %s: phrase after level match %.2f .. %.2f dBFS (spread %.2f dB)"
                  % (ch, min(m), max(m), max(m) - min(m)))


if __name__ == "__main__":
    main()
