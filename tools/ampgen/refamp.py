"""The reference amplifier the built-in models are fitted to.

A two-channel valve-style guitar amplifier written as a chain of filters and
static curves, run at four times the model rate so the curves' harmonics do not fold
back into the audio band:

  input coupling high-pass -> bright pre-emphasis -> gain stages (an
  asymmetric, biased tanh curve each, inverting, with coupling high-pass and
  Miller low-pass filters between them) -> passive three-knob tone stack ->
  power stage (phase inverter drive, supply sag that lowers the drive after
  loud passages, soft symmetric clipping, output transformer band limits).

Channel A has two preamp stages, a bright cap and an open tone setting (clean to
crunch to lead); channel B has three stages, tighter coupling, less treble and
a lower Miller corner (edge of break-up to high gain). Each channel has nine
gain positions whose first-stage drive rises in even steps of decibels.
"""

import numpy as np
from scipy import signal

RATE = 48000
# Four times the model rate: at two, a high-gain setting's curves still folded
# harmonics back into the audio band (B9: -30 dB in the 4-8 kHz octave of a
# sweep), and the models learned that folding as part of the sound.
OVERSAMPLE = 4


def _bilinear_1st(b, a, fs):
    bz, az = signal.bilinear(b, a, fs)
    return bz, az


def highpass1(fc, fs):
    w = 2 * np.pi * fc
    return _bilinear_1st([1.0, 0.0], [1.0, w], fs)


def lowpass1(fc, fs):
    w = 2 * np.pi * fc
    return _bilinear_1st([w], [1.0, w], fs)


def high_shelf1(fc, gain_db, fs):
    """First-order shelf: unity at DC, gain_db above fc."""
    g = 10 ** (gain_db / 20)
    w = 2 * np.pi * fc
    # H(s) = (g s + w) / (s + w) with the corner moved so the midpoint sits near fc.
    return _bilinear_1st([g, w * np.sqrt(g)], [1.0, w * np.sqrt(g)], fs)


def tone_stack(bass, mid, treble, fs, R1=250e3, R2=1e6, R3=25e3, R4=56e3, C1=250e-12, C2=20e-9, C3=20e-9):
    """The classic passive treble/bass/middle network (three pots, three caps),
    as its third-order transfer function in the Laplace domain, discretised with
    the bilinear transform. Knob positions 0..1; the bass pot is audio taper."""
    t, m = treble, mid
    l = np.exp((bass - 1.0) * 3.4)
    b1 = t * C1 * R1 + m * C3 * R3 + l * (C1 * R2 + C2 * R2) + (C1 * R3 + C2 * R3)
    b2 = (t * (C1 * C2 * R1 * R4 + C1 * C3 * R1 * R4) - m * m * (C1 * C3 * R3 * R3 + C2 * C3 * R3 * R3)
          + m * (C1 * C3 * R1 * R3 + C1 * C3 * R3 * R3 + C2 * C3 * R3 * R3)
          + l * (C1 * C2 * R1 * R2 + C1 * C2 * R2 * R4 + C1 * C3 * R2 * R4)
          + l * m * (C1 * C3 * R2 * R3 + C2 * C3 * R2 * R3)
          + (C1 * C2 * R1 * R3 + C1 * C2 * R3 * R4 + C1 * C3 * R3 * R4))
    b3 = (l * m * (C1 * C2 * C3 * R1 * R2 * R3 + C1 * C2 * C3 * R2 * R3 * R4)
          - m * m * (C1 * C2 * C3 * R1 * R3 * R3 + C1 * C2 * C3 * R3 * R3 * R4)
          + m * (C1 * C2 * C3 * R1 * R3 * R3 + C1 * C2 * C3 * R3 * R3 * R4)
          + t * C1 * C2 * C3 * R1 * R3 * R4 - t * m * C1 * C2 * C3 * R1 * R3 * R4
          + t * l * C1 * C2 * C3 * R1 * R2 * R4)
    a1 = (C1 * R1 + C1 * R3 + C2 * R3 + C2 * R4 + C3 * R4) + m * C3 * R3 + l * (C1 * R2 + C2 * R2)
    a2 = (m * (C1 * C3 * R1 * R3 - C2 * C3 * R3 * R4 + C1 * C3 * R3 * R3 + C2 * C3 * R3 * R3)
          + l * m * (C1 * C3 * R2 * R3 + C2 * C3 * R2 * R3)
          - m * m * (C1 * C3 * R3 * R3 + C2 * C3 * R3 * R3)
          + l * (C1 * C2 * R2 * R4 + C1 * C2 * R1 * R2 + C1 * C3 * R2 * R4 + C2 * C3 * R2 * R4)
          + (C1 * C2 * R1 * R4 + C1 * C3 * R1 * R4 + C1 * C2 * R3 * R4 + C1 * C2 * R1 * R3
             + C1 * C3 * R3 * R4 + C2 * C3 * R3 * R4))
    a3 = (l * m * (C1 * C2 * C3 * R1 * R2 * R3 + C1 * C2 * C3 * R2 * R3 * R4)
          - m * m * (C1 * C2 * C3 * R1 * R3 * R3 + C1 * C2 * C3 * R3 * R3 * R4)
          + m * (C1 * C2 * C3 * R3 * R3 * R4 + C1 * C2 * C3 * R1 * R3 * R3 - C1 * C2 * C3 * R1 * R3 * R4)
          + l * C1 * C2 * C3 * R1 * R2 * R4 + C1 * C2 * C3 * R1 * R3 * R4)
    return signal.bilinear([b3, b2, b1, 0.0], [a3, a2, a1, 1.0], fs)


def valve(x, bias):
    """Asymmetric soft curve of a triode stage: grid conduction flattens one
    half earlier than cut-off flattens the other. Zero in, zero out; slope 1 at
    rest. The stage inverts."""
    tb = np.tanh(bias)
    return -(np.tanh(x + bias) - tb) / (1.0 - tb * tb)


CHANNELS = {
    "A": dict(
        bright_db=5.0, bright_fc=1800.0,
        # First-stage drive at positions 1..9: even steps from position 2 on;
        # position 1 sits lower, a clean channel with headroom (0.34 % THD
        # at -18 dBFS in, 0.67 % at -12 dBFS: room for the model's own error
        # under 1 %).
        drive_db=np.concatenate([[-22.0], np.linspace(-8.0, 22.0, 9)[1:]]),
        stages=[  # gain into each later stage, bias, coupling high-pass, Miller low-pass
            dict(gain_db=0.0, bias=0.35, hp=30.0, lp=14000.0),
            dict(gain_db=6.0, bias=-0.2, hp=40.0, lp=12000.0),
        ],
        tone=(0.55, 0.6, 0.7),
        power_gain_db=0.0, sag=0.25, power_bias=0.1,
        out_hp=70.0, out_lp=9000.0,
    ),
    "B": dict(
        bright_db=2.0, bright_fc=2500.0,
        drive_db=np.linspace(6.0, 30.0, 9),
        stages=[
            dict(gain_db=0.0, bias=0.4, hp=60.0, lp=9000.0),
            dict(gain_db=8.0, bias=-0.3, hp=160.0, lp=7000.0),
            dict(gain_db=4.0, bias=0.25, hp=90.0, lp=6500.0),
        ],
        tone=(0.45, 0.35, 0.5),
        power_gain_db=2.0, sag=0.35, power_bias=0.05,
        out_hp=90.0, out_lp=7000.0,
    ),
}


def run(x, channel, position):
    """Amplifies x (float array at 48 kHz, guitar level: peak near 0.5) with
    the channel ("A" or "B") at gain position 1..9. Returns float64 at 48 kHz,
    not level-matched (the fitter sets levels)."""
    p = CHANNELS[channel]
    fs = RATE * OVERSAMPLE
    y = signal.resample_poly(np.asarray(x, dtype=np.float64), OVERSAMPLE, 1)
    y = signal.lfilter(*highpass1(20.0, fs), y)
    y = signal.lfilter(*high_shelf1(p["bright_fc"], p["bright_db"], fs), y)
    y = y * 10 ** (p["drive_db"][position - 1] / 20)
    for st in p["stages"]:
        y = valve(y * 10 ** (st["gain_db"] / 20), st["bias"])
        y = signal.lfilter(*highpass1(st["hp"], fs), y)
        y = signal.lfilter(*lowpass1(st["lp"], fs), y)
    y = signal.lfilter(*tone_stack(*p["tone"], fs), y)
    y = y / np.max(np.abs(signal.freqz(*tone_stack(*p["tone"], fs), worN=512, fs=fs)[1]))
    y = y * 10 ** (p["power_gain_db"] / 20)
    # Supply sag: a slow envelope of the power stage's drive lowers its gain.
    env = signal.lfilter(*lowpass1(8.0, fs), np.abs(y))
    y = y / (1.0 + p["sag"] * env)
    pb = p["power_bias"]
    y = (np.tanh(1.5 * y + pb) - np.tanh(pb)) / 1.5
    y = signal.lfilter(*highpass1(p["out_hp"], fs), y)
    y = signal.lfilter(*lowpass1(p["out_lp"], fs), y)
    y = signal.lfilter(*lowpass1(p["out_lp"] * 1.5, fs), y)
    return signal.resample_poly(y, 1, OVERSAMPLE)


def first_stage(x, drive_db):
    """The first gain stage of channel A alone, for the pedal captures: a low-gain drive."""
    fs = RATE * OVERSAMPLE
    y = signal.resample_poly(np.asarray(x, dtype=np.float64), OVERSAMPLE, 1)
    y = signal.lfilter(*highpass1(20.0, fs), y)
    y = signal.lfilter(*high_shelf1(1800.0, 3.0, fs), y)
    y = -valve(y * 10 ** (drive_db / 20), 0.35)
    y = signal.lfilter(*highpass1(30.0, fs), y)
    y = signal.lfilter(*lowpass1(10000.0, fs), y)
    return signal.resample_poly(y, 1, OVERSAMPLE)
