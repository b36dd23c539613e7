#!/usr/bin/python3
"""Fits the built-in models to the reference amplifier and writes them.

  /usr/bin/python3 tools/ampgen/fit.py --threads 1 --minutes 20 A1 A2 A3 P1:2 ...

Each name is a channel letter and a gain position (A1..A9, B1..B9) or a pedal
(P1..P4), optionally followed by ":minutes" to override the planned time. Names are fitted in the order given; each one after the first starts
from the weights of the one before it (its neighbour), the first from the best
of a short screen of seeds. Results go to resources/ (the model files) and
tests/resources/data/ (a short input and the fitted network's own output per
model, for the runtime agreement test); the work folder (AMPGEN_WORK, default
/tmp/ampgen-work) keeps the corpus, targets, weights and a log, none of which
is committed.

Level: the reference amplifier's output is scaled so that the standard guitar
phrase, after the processor's level-match gain for that channel and position,
comes out at TARGET_PHRASE_DBFS; after fitting, the head scale is corrected by
the level the fitted model itself gives on the phrase.

Alignment: the processor delays model m by kAmpAlignDelay[channel][m] samples;
each model is trained to delay the amplifier by ALIGN_TOTAL minus that entry,
so that every model ends up ALIGN_TOTAL samples behind its input.
"""

import argparse
import json
import os
import sys
import time

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import a2net  # noqa: E402
import corpus  # noqa: E402
import levels  # noqa: E402
import refamp  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
WORK = os.environ.get("AMPGEN_WORK", "/tmp/ampgen-work")
RESOURCES = os.path.join(ROOT, "resources")
IO_DIR = os.path.join(ROOT, "tests", "resources", "data")

SEGMENT = 8192
BATCH = 16
GROUPS = [6, 5, 5]  # segments per batch from the pickup-level, level-varied and tone parts of the training corpus
QUIET_DB = -6.0  # tones below this peak level (dBFS in) count --quiet-weight times in the loss
HOT_DB = 12.0    # and tones above this one --hot-weight times
IO_FRAMES = 2048
IO_OFFSET = 48000  # where in the held-out corpus the stored test input starts


def file_name(name):
    ch, pos = name[0], int(name[1:])
    return {"A": "amp%02d.nam", "B": "bamp%02d.nam", "P": "pedal%d.nam"}[ch] % pos


def log(msg):
    line = time.strftime("%H:%M:%S ") + msg
    print(line, flush=True)
    with open(os.path.join(WORK, "fit.log"), "a") as f:
        f.write(line + "\n")


def cached(path, make):
    if os.path.exists(path):
        return np.load(path)
    x = make()
    tmp = path + ".tmp.npy"
    np.save(tmp, x)
    os.replace(tmp, path)
    return x


def amp(name, x):
    ch, pos = name[0], int(name[1:])
    if ch == "P":
        return refamp.first_stage(x, levels.PEDAL_DRIVE_DB[pos - 1])
    return refamp.run(x, ch, pos)


def targets(name, parts, phrase):
    """Level-set and delayed targets for each part of the corpus, the level
    scale, and the function that level-sets and delays an amplifier output."""
    ph = amp(name, phrase)
    scale = 10 ** ((levels.model_phrase_dbfs(name) - levels.rms_db(ph)) / 20)
    delay = levels.model_delay(name)

    def prep(y):
        y = np.asarray(y, dtype=np.float64) * scale
        return np.concatenate([np.zeros(delay), y[:y.size - delay]]).astype(np.float32)

    return tuple(prep(amp(name, x)) for x in parts), scale, prep


def segments(u, y, starts):
    xs = np.stack([u[s:s + a2net.HISTORY + SEGMENT] for s in starts])
    ys = np.stack([y[s + a2net.HISTORY:s + a2net.HISTORY + SEGMENT] for s in starts])
    return torch.from_numpy(xs), torch.from_numpy(ys)


def esr_limit(name):
    """The held-out ESR each model must reach: 0.01 at positions 1 to 3, 0.02 above."""
    return 0.01 if int(name[1:]) <= 3 else 0.02


HOT_ESR_LIMIT = 0.05  # on the hot held-out part alone


def net_run(net, u):
    """The training network over u, preceded by silence (as a prewarmed model runs)."""
    x = np.concatenate([np.zeros(a2net.HISTORY, dtype=np.float32), np.asarray(u, dtype=np.float32)])
    out = []
    with torch.no_grad():
        for s in range(0, x.size - a2net.HISTORY, 65536):
            e = min(x.size, s + a2net.HISTORY + 65536)
            out.append(net(torch.from_numpy(x[s:e]).unsqueeze(0))[0].numpy())
    return np.concatenate(out).astype(np.float64)


CURVE_LIMIT_DB = 2.0  # level curve: largest deviation from the reference amplifier's
CURVE_FALL_DB = 0.5   # and the most any step may fall below the one before (saturated, the curve is flat)
CURVE_PEAK_DB = 3.0   # and the most its peaks may rise above the amplifier's (a model driven too hot spikes)
A1_THD_LIMITS = ((-18, 1.0), (-12, 3.0))  # A1: dBFS in (220 Hz), THD limit in percent


def tone(db, seconds=1.0):
    return 10 ** (db / 20) * np.sin(2 * np.pi * levels.CURVE_HZ * np.arange(int(seconds * 48000)) / 48000.0)


def checks_for(name, scale):
    """The worst ratio of a network's level curve (and A1's distortion) to
    its limits, measured as the report measures them."""
    import report
    ref_curve, ref_peaks = levels.level_curve(amp(name, levels.stepped_sine()) * scale)

    def checks(net):
        curve, peaks = levels.level_curve(net_run(net, levels.stepped_sine()))
        ratio = max(np.max(np.abs(curve - ref_curve)) / CURVE_LIMIT_DB,
                    max(0.0, -np.min(np.diff(curve))) / CURVE_FALL_DB,
                    max(0.0, np.max(peaks - ref_peaks)) / CURVE_PEAK_DB)
        if name == "A1":
            ratio = max([ratio] + [report.thd_percent(net_run(net, tone(db))) / lim for db, lim in A1_THD_LIMITS])
        return ratio

    return checks


def validation_esr(net, u, y):
    """ESR over the whole held-out part (the first HISTORY samples only feed history)."""
    num = den = 0.0
    with torch.no_grad():
        for s in range(0, u.size - a2net.HISTORY, SEGMENT):
            e = min(u.size, s + a2net.HISTORY + SEGMENT)
            out = net(torch.from_numpy(u[s:e]).unsqueeze(0))[0].numpy().astype(np.float64)
            ref = y[s + a2net.HISTORY:e].astype(np.float64)
            num += np.sum((out - ref) ** 2)
            den += np.sum(ref ** 2)
    return num / den


def train(net, u, y, held, steps, lr0, rng, label, limit, report_every=250, seconds=None, quiet_weight=1.0, hot_weight=1.0,
          linearity=None):
    """Adam with a learning rate decaying tenfold over the planned steps. With
    a time budget (seconds), the plan is revised at each report from the
    measured speed (the machine may be shared), and the decay follows the
    revised plan from the current rate on. held is ((uv, yv), (uh, yh), checks): the
    held-out part and its hot part, and a function giving the worst ratio of
    the level-curve (and, for A1, distortion) figures to their limits; the
    weights kept are those whose worst ratio to its limit (limit for the
    held-out part, HOT_ESR_LIMIT for the hot part, the checks) is lowest.
    Returns (held-out ESR, hot ESR)."""
    (uv, yv), (uh, yh), checks = held

    def measure():
        ev, eh = validation_esr(net, uv, yv), validation_esr(net, uh, yh)
        return max(ev / limit, eh / HOT_ESR_LIMIT, checks(net)), ev, eh

    opt = torch.optim.Adam(net.parameters(), lr=lr0)
    best = (measure(), net.to_weights())
    t0 = time.time()
    step = 0
    while step < steps:
        step += 1
        lr = lr0 * 0.1 ** ((step - 1) / max(1, steps))
        for group in opt.param_groups:
            group["lr"] = lr
        # The batch in three groups, each with its own ESR so that the hot
        # sections' large outputs do not drown the detail of ordinary playing
        # (a clean channel's small distortion): pickup-level guitar and
        # level-varied guitar, each ESR over its group, and sustained tones
        # with an ESR per segment, so that every level of the level curve
        # counts alike, the quietest as much as the hottest.
        bounds = np.cumsum([0] + [int(s * corpus.RATE) for s in corpus.TRAIN_SECONDS])
        starts = np.concatenate([rng.integers(lo, hi - a2net.HISTORY - SEGMENT, n)
                                 for lo, hi, n in zip(bounds[:-1], bounds[1:], GROUPS)])
        xb, yb = segments(u, y, starts)
        out = net(xb)
        g = np.cumsum([0] + GROUPS)
        loss = sum(torch.sum((out[g[i]:g[i + 1]] - yb[g[i]:g[i + 1]]) ** 2) / (torch.sum(yb[g[i]:g[i + 1]] ** 2) + 1e-9)
                   for i in (0, 1))
        tone_out, tone_ref = out[g[2]:], yb[g[2]:]
        # A clean channel's distortion on a held note is a small part of the
        # error: tones below QUIET_DB count quiet_weight times. A high-gain
        # position's level far above the corpus's guitar is decided by the
        # few hottest tones: those above HOT_DB count hot_weight times.
        peak = torch.amax(torch.abs(xb[g[2]:, a2net.HISTORY:]), 1)
        weight = torch.where(peak < 10 ** (QUIET_DB / 20), torch.tensor(float(quiet_weight)),
                             torch.where(peak > 10 ** (HOT_DB / 20), torch.tensor(float(hot_weight)), torch.tensor(1.0)))
        loss = loss + torch.mean(weight * torch.sum((tone_out - tone_ref) ** 2, 1) / (torch.sum(tone_ref ** 2, 1) + 1e-9))
        if linearity:
            loss = loss + linearity_loss(net, u, linearity, rng)
        opt.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(net.parameters(), 1.0)
        opt.step()
        if step % report_every == 0 or step == steps:
            m = measure()
            if m[0] < best[0][0]:
                best = (m, net.to_weights())
            elapsed = time.time() - t0
            log("%s step %d/%d train %.5f valid %.5f hot %.5f worst ratio %.3f, best %.5f/%.5f ratio %.3f (%.0f ms/step)"
                % (label, step, steps, loss.item(), m[1], m[2], m[0], best[0][1], best[0][2], best[0][0],
                   1000 * elapsed / step))
            if seconds:  # also at the planned end: a slow first estimate must not cut the time short
                steps = max(step, int(seconds * step / elapsed))
    net.from_weights(best[1])
    return best[0][1], best[0][2]


LINEAR_SCALES = (1 / 16, 1 / 8, 1 / 4, 1 / 2)  # pickup-level guitar scaled down: peaks from -26 to -8 dBFS
LINEAR_SEGMENTS = 2


def linearity_targets(name, u, delay_scale):
    """The reference amplifier's output for the pickup-level part scaled by each of LINEAR_SCALES."""
    part = u[:int(corpus.TRAIN_SECONDS[0] * corpus.RATE)]
    return {a: delay_scale(amp(name, part * a)) for a in LINEAR_SCALES}


def linearity_loss(net, u, linearity, rng):
    """The error's part that is not linear in the input, for quiet playing.

    The same guitar at scales a and 2a: e(2a x) - 2 e(a x), with e the model's
    error against the reference amplifier, keeps only the error that a linear
    filter cannot explain (a mismatch of the frequency response cancels). A
    clean position's model otherwise spends its small distortion budget on
    kinks of its activations crossed by quiet signals: harmonics the amplifier
    does not have (A1 gave 1.9 % second harmonic at -30 dBFS in)."""
    weight, ys = linearity
    k = int(rng.integers(len(LINEAR_SCALES) - 1))
    a = LINEAR_SCALES[k]
    n = next(iter(ys.values())).size
    starts = rng.integers(0, n - a2net.HISTORY - SEGMENT, LINEAR_SEGMENTS)
    x, y1 = segments(u, ys[a], starts)
    _, y2 = segments(u, ys[2 * a], starts)
    out = net(torch.cat([a * x, 2 * a * x]))
    e1, e2 = out[:LINEAR_SEGMENTS] - y1, out[LINEAR_SEGMENTS:] - y2
    return weight * torch.sum((e2 - 2 * e1) ** 2) / (torch.sum(y2 ** 2) + 1e-12)


def step_time(net, u, y, rng, n=8):
    opt = torch.optim.Adam(net.parameters(), lr=0.0)
    t0 = time.time()
    for _ in range(n):
        xb, yb = segments(u, y, rng.integers(0, u.size - a2net.HISTORY - SEGMENT, BATCH))
        loss = torch.sum((net(xb) - yb) ** 2) / torch.sum(yb ** 2)
        opt.zero_grad()
        loss.backward()
    return (time.time() - t0) / n


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("names", nargs="+")
    ap.add_argument("--threads", type=int, default=2)
    ap.add_argument("--minutes", type=float, default=10.0, help="training time planned per model")
    ap.add_argument("--cold-minutes", type=float, default=None, help="time for a model without a neighbour")
    ap.add_argument("--warm-from", default=None, help="name whose saved weights start the first model")
    ap.add_argument("--from-committed", action="store_true",
                    help="start every model from the committed file of the same name (a refit)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--lr", type=float, default=5e-3, help="starting learning rate for a started network")
    ap.add_argument("--quiet-weight", type=float, default=1.0,
                    help="weight of the tones below QUIET_DB in the loss (a clean position's distortion)")
    ap.add_argument("--linearity-weight", type=float, default=0.0,
                    help="weight of the loss on the error's nonlinear part for quiet playing (a clean position)")
    ap.add_argument("--hot-weight", type=float, default=1.0,
                    help="weight of the tones above HOT_DB in the loss (the level of a driven position far above full scale)")
    ap.add_argument("--refinish", action="store_true",
                    help="only redo the level, silence and test-data step for the committed files")
    args = ap.parse_args()

    torch.set_num_threads(args.threads)
    os.makedirs(WORK, exist_ok=True)
    os.makedirs(RESOURCES, exist_ok=True)
    os.makedirs(IO_DIR, exist_ok=True)
    a2net.load_extension()

    parts = cached(os.path.join(WORK, "corpus.npy"), lambda: np.concatenate(corpus.make_split()))
    tr, va, hot = np.split(parts, np.cumsum(corpus.split_sizes())[:2])
    phrase = levels.guitar_phrase()
    if args.refinish:
        for name in args.names:
            w = json.load(open(os.path.join(RESOURCES, file_name(name))))["weights"]
            finish(name, np.asarray(w, dtype=np.float32), None, phrase, va)
        return
    rng = np.random.default_rng(args.seed)
    prev = None
    if args.warm_from:
        prev = np.load(os.path.join(WORK, "weights-%s.npy" % args.warm_from))

    for item in args.names:
        name, _, override = item.partition(":")
        (y, yv, yh), scale, prep = targets(name, (tr, va, hot), phrase)
        linearity = (args.linearity_weight, linearity_targets(name, tr, prep)) if args.linearity_weight else None
        held = ((va, yv), (hot, yh), checks_for(name, scale))
        limit = esr_limit(name)
        net = a2net.A2Net(seed=args.seed)
        minutes = float(override) if override else args.minutes
        if args.from_committed:
            prev = json.load(open(os.path.join(RESOURCES, file_name(name))))["weights"]
        if prev is not None:
            net.from_weights(prev)
            rescale_head(net, va, yv)
            lr0 = args.lr
        else:
            # Screen a few seeds briefly, keep the best.
            lr0 = 1e-2
            minutes = float(override) if override else (args.cold_minutes or args.minutes)
            trials = []
            for seed in (args.seed, args.seed + 1, args.seed + 2):
                cand = a2net.A2Net(seed=seed)
                e = train(cand, tr, y, held, 120, lr0, rng, "%s seed %d" % (name, seed), limit, report_every=120)[0]
                trials.append((e, seed, cand.to_weights()))
            trials.sort(key=lambda t: t[0])
            net.from_weights(trials[0][2])
            log("%s screen: %s" % (name, ", ".join("seed %d %.4f" % (s, e) for e, s, _ in trials)))
        per_step = step_time(net, tr, y, rng)
        steps = max(50, int(minutes * 60 / per_step))
        log("%s: %.0f ms/step, %d steps planned, level scale %.4f, delay %d"
            % (name, per_step * 1000, steps, scale, levels.model_delay(name)))
        esr = train(net, tr, y, held, steps, lr0, rng, name, limit, seconds=minutes * 60, quiet_weight=args.quiet_weight, hot_weight=args.hot_weight,
                    linearity=linearity)
        w = net.to_weights()
        np.save(os.path.join(WORK, "weights-%s.npy" % name), w)
        prev = w
        finish(name, w, esr, phrase, va)


def rescale_head(net, u, y):
    """Sets the head scale of a started network so its output best fits the
    target in level (a neighbour's or an earlier fit's level differs)."""
    with torch.no_grad():
        n = min(u.size, a2net.HISTORY + 4 * SEGMENT)
        out = net(torch.from_numpy(u[:n]).unsqueeze(0))[0].numpy().astype(np.float64)
        ref = y[a2net.HISTORY:n].astype(np.float64)
        net.head_scale.mul_(float(np.dot(out, ref) / max(np.dot(out, out), 1e-30)))


def finish(name, w, esr, phrase, va):
    """Corrects the level through the head scale and writes the model file and
    the agreement-test data."""
    w = np.asarray(w, dtype=np.float64).copy()
    want = levels.model_phrase_dbfs(name)
    for _ in range(2):
        # Silence in, silence out: the head bias takes away the small constant
        # the fitted network gives for silence (the amplifier has no DC out).
        silent = a2net.run(w.astype(np.float32), np.zeros(256))[-1]
        w[-2] -= silent / w[-1]
        out = a2net.run(w.astype(np.float32), phrase)
        w[-1] *= 10 ** ((want - levels.rms_db(out)) / 20)
    w32 = w.astype(np.float32)
    loudness = levels.rms_db(a2net.run(w32, phrase))
    ch, pos = name[0], int(name[1:])
    path = os.path.join(RESOURCES, file_name(name))
    size = a2net.write_nam(path, w32, gain=float(pos), loudness=loudness)
    if ch != "P":
        # The reference amplifier's level curve at the level the model was made
        # for, for the runtime's level-curve test: input levels, then output RMS
        # and peak per step.
        ph = amp(name, phrase)
        ref_rms, ref_peak = levels.level_curve(amp(name, levels.stepped_sine())
                                               * 10 ** ((want - levels.rms_db(ph)) / 20))
        np.concatenate([levels.CURVE_DB, ref_rms, ref_peak]).astype("<f4").tofile(
            os.path.join(IO_DIR, file_name(name).replace(".nam", ".curve.f32")))
    u = va[IO_OFFSET:IO_OFFSET + IO_FRAMES].astype(np.float32)
    ref = a2net.reference_run(w32, u.astype(np.float64)).astype(np.float32)
    np.concatenate([u, ref]).astype("<f4").tofile(os.path.join(IO_DIR, file_name(name).replace(".nam", ".io.f32")))
    if esr is None:
        log("%s rewritten: %s, phrase %.2f dBFS (wanted %.2f)" % (name, path, loudness, want))
        return
    # One results file per model: several fitting jobs run side by side.
    result = {"file": file_name(name), "esr": esr[0], "esr_hot": esr[1], "phrase_dbfs": loudness, "bytes": size,
              "delay": levels.model_delay(name)}
    json.dump(result, open(os.path.join(WORK, "results-%s.json" % name), "w"), indent=1, sort_keys=True)
    log("%s written: %s, ESR %.5f (hot %.5f), phrase %.2f dBFS (wanted %.2f), %d bytes"
        % (name, path, esr[0], esr[1], loudness, want, size))


if __name__ == "__main__":
    main()
