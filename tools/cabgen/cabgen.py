#!/usr/bin/python3
"""Makes the built-in cabinet impulse responses from a physical description of
three guitar cabinets and one ambient two-speaker recording.

  /usr/bin/python3 tools/cabgen/cabgen.py          # writes resources/*.wav and tools/cabgen/*.png

Each microphone position's response is built as a magnitude curve (in dB over
frequency) from the cabinet's parts, turned into a minimum-phase impulse
response, and then given the microphone's comb (a delayed reflection off the
baffle or the floor):

- enclosure: the low resonance of speaker and box (a second-order high-pass
  with a resonant peak; an open back adds a first-order dipole loss below its
  cancellation frequency);
- speaker: cone break-up peaks and dips in the upper mids and the steep fall of
  the cone above 5 to 6 kHz, steeper off axis;
- microphone: on-axis presence lift or off-axis darkening, proximity bass.

Left and right are two microphone positions (on the cap edge and further off
axis), so they differ slightly. Files are 24-bit PCM WAV at 48 kHz.

Level: the processor follows the cabinet with a level that depends on the
cabinet, the amplifier channel and the gain position, and uses another when the
cabinet is off. Each response is scaled so that, averaged over the 18 built-in
amplifier settings (reference amplifier output of the standard guitar phrase),
switching the cabinet on or off leaves the phrase's output level unchanged.
"""

import os
import struct
import sys

import numpy as np
from scipy import signal

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools", "ampgen"))
import levels  # noqa: E402
import refamp  # noqa: E402

RATE = 48000
NFFT = 1 << 16
FREQS = np.fft.rfftfreq(NFFT, 1 / RATE)


def peak_db(f, f0, gain_db, q):
    """A resonant bump (or dip) in dB: the analog peaking filter
    (s^2 + s A/Q + 1) / (s^2 + s/(A Q) + 1), A = 10^(gain/40)."""
    x = np.maximum(f, 1e-3) / f0
    a = 10 ** (gain_db / 40)
    return 10 * np.log10(((1 - x * x) ** 2 + (x * a / q) ** 2) / ((1 - x * x) ** 2 + (x / (a * q)) ** 2))


def highpass2_db(f, f0, q):
    x = np.maximum(f, 1e-3) / f0
    return 10 * np.log10(x ** 4 / ((1 - x * x) ** 2 + (x / q) ** 2))


def lowpass_db(f, f0, order):
    x = np.maximum(f, 1e-3) / f0
    return -10 * np.log10(1 + x ** (2 * order))


def shelf_db(f, f0, gain_db):
    """First-order high shelf in dB (gain_db above f0)."""
    x = np.maximum(f, 1e-3) / f0
    return gain_db * (x * x) / (1 + x * x)


CABINETS = {
    # Closed-back 4x12 with 75 W speakers: tight resonance near 100 Hz, strong
    # upper-mid break-up, steep fall from 5 kHz.
    "CAB1": dict(frames=3361, stereo=True,
                 box=dict(f0=105.0, q=1.4, peak=4.0, open_f=None),
                 cone=[(1300.0, 3.5, 1.8), (2500.0, 5.0, 2.5), (3700.0, 4.0, 3.0), (800.0, -3.0, 2.0),
                       (4600.0, -4.0, 4.0)],
                 fall=(5200.0, 6), mics=[dict(axis=0.0, comb_ms=0.42, comb=0.28, proximity=2.0),
                                         dict(axis=0.5, comb_ms=0.61, comb=0.22, proximity=1.2)]),
    # Open-back 2x12 with alnico-style speakers: looser low end that thins out
    # below the dipole cancellation, chimey 2-3 kHz peak, fall from 5.8 kHz.
    "CAB2": dict(frames=3361, stereo=True,
                 box=dict(f0=85.0, q=1.0, peak=2.5, open_f=160.0),
                 cone=[(1100.0, 2.0, 1.5), (2200.0, 5.5, 2.0), (3200.0, 3.0, 2.5), (650.0, -2.5, 1.5),
                       (4200.0, -3.0, 3.0)],
                 fall=(5800.0, 5), mics=[dict(axis=0.0, comb_ms=0.35, comb=0.3, proximity=1.5),
                                         dict(axis=0.6, comb_ms=0.52, comb=0.25, proximity=0.8)]),
    # Small closed 1x12 combo cabinet: resonance near 125 Hz, boxy low mids,
    # honky 1.6 kHz, fall from 5 kHz. Short response.
    "CAB3": dict(frames=1536, stereo=True,
                 box=dict(f0=125.0, q=1.6, peak=3.5, open_f=None),
                 cone=[(400.0, 2.0, 1.5), (1600.0, 4.0, 2.0), (2800.0, 3.0, 2.5), (900.0, -2.0, 2.0),
                       (4000.0, -4.0, 3.0)],
                 fall=(5000.0, 6), mics=[dict(axis=0.0, comb_ms=0.3, comb=0.25, proximity=2.5),
                                         dict(axis=0.4, comb_ms=0.47, comb=0.2, proximity=1.5)]),
    # Open 2x12 recorded with a room microphone: mono, with a short room tail.
    "IR212": dict(frames=24050, stereo=False,
                  box=dict(f0=90.0, q=1.1, peak=3.0, open_f=150.0),
                  cone=[(1200.0, 2.5, 1.5), (2400.0, 5.0, 2.0), (3400.0, 3.0, 2.5), (700.0, -2.0, 1.5)],
                  fall=(5500.0, 5), mics=[dict(axis=0.3, comb_ms=0.8, comb=0.3, proximity=0.5)],
                  room=dict(t60=0.35, level_db=-24.0)),
}


def magnitude_db(cab, mic):
    f = FREQS
    box = cab["box"]
    db = highpass2_db(f, box["f0"], box["q"]) + peak_db(f, box["f0"] * 1.15, box["peak"], 1.2)
    if box["open_f"]:
        x = np.maximum(f, 1e-3) / box["open_f"]
        db += 10 * np.log10(x * x / (1 + x * x))  # dipole cancellation of an open back
    for f0, g, q in cab["cone"]:
        # Off axis the upper break-up peaks shrink.
        g_eff = g * (1 - 0.6 * mic["axis"]) if f0 > 2000 and g > 0 else g
        db += peak_db(f, f0, g_eff, q)
    fall_f, order = cab["fall"]
    db += lowpass_db(f, fall_f * (1 - 0.15 * mic["axis"]), order + int(round(2 * mic["axis"])))
    db += shelf_db(f, 3000.0, 2.0 - 5.0 * mic["axis"])  # presence on axis, darker off axis
    db += peak_db(f, 120.0, mic["proximity"], 0.7)  # proximity effect of a close directional mic
    db += lowpass_db(f, 16000.0, 8)  # nothing useful above the band
    return db


def minimum_phase(db, frames):
    """Minimum-phase impulse response for a magnitude curve (real cepstrum)."""
    logmag = np.log(10 ** (db / 20) + 1e-9)
    cep = np.fft.irfft(logmag, NFFT)
    fold = np.zeros(NFFT)
    fold[0] = cep[0]
    fold[1:NFFT // 2] = 2 * cep[1:NFFT // 2]
    fold[NFFT // 2] = cep[NFFT // 2]
    h = np.fft.irfft(np.exp(np.fft.rfft(fold)), NFFT)
    return h[:frames]


def allpass2(f0, q):
    w0 = 2 * np.pi * f0 / RATE
    alpha = np.sin(w0) / (2 * q)
    return [1 - alpha, -2 * np.cos(w0), 1 + alpha], [1 + alpha, -2 * np.cos(w0), 1 - alpha]


# Phase spread of the cone and the box: the sound of a real speaker is not
# minimum-phase; its upper break-up arrives a little later than the piston band.
DISPERSION = [(180.0, 0.7), (700.0, 0.6), (1500.0, 0.8), (2600.0, 0.9)]


def mic_response(cab, mic, frames, rng):
    h = minimum_phase(magnitude_db(cab, mic), frames + 512)
    for f0, q in DISPERSION:
        h = signal.lfilter(*allpass2(f0, q), h)
    h = h[:frames]
    # Comb: the sound reflected off the baffle or floor reaches the capsule a
    # fraction of a millisecond after the direct sound, slightly duller.
    d = mic["comb_ms"] * 1e-3 * RATE
    di = int(d)
    refl = signal.lfilter([0.5, 0.5], [1.0], h) * mic["comb"]
    out = h.copy()
    frac = d - di
    out[di:] += (1 - frac) * refl[:frames - di]
    out[di + 1:] += frac * refl[:frames - di - 1]
    if "room" in cab:
        room = cab["room"]
        t = np.arange(frames) / RATE
        tail = rng.standard_normal(frames) * np.exp(-6.91 * t / room["t60"])
        tail = signal.lfilter(*signal.butter(2, [150, 4500], "bandpass", fs=RATE), tail)
        start = int(0.004 * RATE)
        tail[:start] = 0
        tail *= np.sqrt(np.sum(out ** 2) / np.sum(tail ** 2)) * 10 ** (room["level_db"] / 20) * 4
        out = out + tail
    # Fade the last 10 % so the response ends at zero.
    n = max(16, frames // 10)
    out[-n:] *= 0.5 * (1 + np.cos(np.linspace(0, np.pi, n)))
    return out


def cabinet_level_db(index, channel, position):
    """The processor's cabinet level in dB (including its linear factor) with
    the amplifier running: index 0 is the cabinet switched off."""
    final = {1: {"A": [-11.92842, -11.686019, -11.388486, -11.838837, -11.648745, -11.405585, -11.990581,
                       -11.900184, -12.080126],
                 "B": [-10.053398, -9.809228, -9.694152, -9.724003, -10.055658, -9.329974, -9.651305,
                       -9.401305, -9.578154]},
             2: {"A": [-11.686844, -11.254364, -10.972505, -11.42543, -11.213613, -11.014784, -11.740715,
                       -11.722151, -11.94547],
                 "B": [-9.228211, -8.953008, -8.810772, -8.864141, -9.10357, -8.409374, -8.84897, -8.620641,
                       -8.778]},
             3: {"A": [-11.561387, -11.245412, -11.01758, -11.41654, -11.228742, -11.039662, -11.679183,
                       -11.625979, -11.811642],
                 "B": [-9.385775, -9.1341, -9.006097, -9.052573, -9.339278, -8.63501, -9.010173, -8.7741995,
                       -8.943128]}}
    active = [1.78, 1.95, 1.57, 1.53]
    factor = {"A": [1.855026, 1.1619836, 1.1621174, 1.0333561], "B": [1.6017694, 1.0, 0.9284318, 0.84013677]}
    cab_on = {"A": [1.66, 1.87, 2.08, 2.14, 2.26, 1.89, 1.79, 2.11, 2.41, 2.38, 2.68],
              "B": [0.13, 0.23, 0.34, -0.24, -0.14, 0.03, -0.4, 0.06, 0.66, 0.06, 0.08]}
    db = active[index] + 20 * np.log10(factor[channel][index])
    if index > 0:
        db += final[index][channel][position - 1] + levels.lookup11(cab_on[channel], float(position))
    return db


def amp_outputs():
    """Reference amplifier output of the standard phrase for the 18 settings,
    each after the processor's level match (so all sit near the same level)."""
    phrase = levels.guitar_phrase()
    out = {}
    for ch in "AB":
        for pos in range(1, 10):
            y = refamp.run(phrase, ch, pos)
            y *= 10 ** ((levels.TARGET_PHRASE_DBFS - levels.rms_db(y)) / 20)
            out[(ch, pos)] = y
    return out


def write_wav24(path, data):
    """data: [frames, channels] floats in -1..1."""
    data = np.atleast_2d(data.T).T
    frames, chans = data.shape
    q = np.clip(np.round(data * 8388607.0), -8388608, 8388607).astype("<i4")
    b = q.reshape(-1).view(np.uint8).reshape(-1, 4)[:, :3]
    raw = b.tobytes()
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + len(raw)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<IHHIIHH", 16, 1, chans, RATE, RATE * chans * 3, chans * 3, 24))
        f.write(b"data" + struct.pack("<I", len(raw)) + raw)


def plot(name, h, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, ax = plt.subplots(figsize=(6.4, 3.2), dpi=80)
    for c in range(h.shape[1]):
        H = np.fft.rfft(h[:, c], NFFT)
        ax.semilogx(FREQS[1:], 20 * np.log10(np.abs(H[1:]) + 1e-9), lw=1,
                    label=("left", "right")[c] if h.shape[1] > 1 else "mono")
    ax.set_xlim(40, 20000)
    top = np.ceil(20 * np.log10(np.max(np.abs(np.fft.rfft(h, NFFT, axis=0)))) / 6) * 6
    ax.set_ylim(top - 54, top + 3)
    ax.grid(True, which="both", alpha=0.3)
    ax.set_xlabel("Hz")
    ax.set_ylabel("dB")
    ax.set_title(name + ".wav")
    ax.legend(loc="lower left")
    fig.tight_layout()
    fig.savefig(path)
    plt.close(fig)


def main():
    rng = np.random.default_rng(212)
    amps = amp_outputs()
    report = []
    for index, (name, cab) in enumerate(CABINETS.items(), start=1):
        frames = cab["frames"]
        h = np.stack([mic_response(cab, mic, frames, rng) for mic in cab["mics"]], axis=1)
        if name == "IR212":
            h *= 0.89 / np.max(np.abs(h))  # not used by the processor: peak at -1 dBFS
            report.append("%s: mono, %d frames, peak %.3f" % (name, frames, np.max(np.abs(h))))
        else:
            # Gain of the raw response on the amplifier outputs, and the gain the
            # level tables ask for (cabinet-off level minus cabinet-on level).
            got, want = [], []
            for (ch, pos), y in amps.items():
                wet = np.concatenate([signal.fftconvolve(y, h[:, c])[:y.size] for c in range(h.shape[1])])
                got.append(levels.rms_db(wet) - levels.rms_db(y))
                want.append(cabinet_level_db(0, ch, pos) - cabinet_level_db(index, ch, pos))
            got, want = np.array(got), np.array(want)
            g = np.mean(want - got)
            h *= 10 ** (g / 20)
            resid = (got + g) - want
            report.append("%s: %s, %d frames, scaled %+.2f dB, peak %.3f, cabinet on minus off over the 18 "
                          "settings: mean %+.2f dB, range %+.2f .. %+.2f dB"
                          % (name, "stereo" if cab["stereo"] else "mono", frames, g, np.max(np.abs(h)),
                             np.mean(resid), resid.min(), resid.max()))
        write_wav24(os.path.join(ROOT, "resources", name + ".wav"), h)
        plot(name, h, os.path.join(HERE, name + ".png"))
    print("\n".join(report))
    with open(os.path.join(HERE, "levels.txt"), "w") as f:
        f.write("\n".join(report) + "\n")


if __name__ == "__main__":
    main()
