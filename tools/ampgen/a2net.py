"""The small WaveNet every built-in model uses, its training forward pass and
its model-file writer.

Shape: one layer array of 23 dilated causal layers (kernel 6, except the pair
of kernel-15 layers 15 and 16), 3 channels, LeakyReLU 0.01, the raw input mixed
into every layer, a 1x1 residual, a kernel-16 head over the sum of all layers'
activations, and a head scale: 1871 weights, receptive field 6347 samples.
"""

import datetime
import json
import os

import numpy as np
import torch

KERNEL_SIZES = [6] * 14 + [15, 15] + [6] * 7
DILATIONS = [1, 3, 7, 17, 41, 101, 239] * 2 + [1, 13] + [1, 3, 7, 17, 41, 101, 239]
CHANNELS = 3
HEAD_TAPS = 16
LOOKBACK = sum(d * (k - 1) for k, d in zip(KERNEL_SIZES, DILATIONS))  # 6331
HISTORY = LOOKBACK + HEAD_TAPS - 1  # 6346 samples of input before the first output
NUM_WEIGHTS = CHANNELS + sum(CHANNELS * CHANNELS * k + 2 * CHANNELS + CHANNELS * CHANNELS + CHANNELS
                             for k in KERNEL_SIZES) + HEAD_TAPS * CHANNELS + 2
assert NUM_WEIGHTS == 1871 and LOOKBACK == 6331

_ext = None


def load_extension():
    global _ext
    if _ext is None:
        from torch.utils.cpp_extension import load
        here = os.path.dirname(os.path.abspath(__file__))
        build = os.path.join(os.environ.get("AMPGEN_WORK", "/tmp/ampgen-work"), "ext")
        os.makedirs(build, exist_ok=True)
        _ext = load(name="a2layer", sources=[os.path.join(here, "layer_ext.cpp")],
                    extra_cflags=["-O3", "-march=native", "-ffast-math"], build_directory=build, verbose=False, is_python_module=False)
        _ext = torch.ops.a2layer
    return _ext


class _LayerFn(torch.autograd.Function):
    @staticmethod
    def forward(ctx, x, u, w, b, mix, w1, b1, d):
        x = x.contiguous()
        u = u.contiguous()
        xo, a = _ext.forward(x, u, w, b, mix, w1, b1, d)
        ctx.save_for_backward(x, u, a, w, mix, w1)
        ctx.d = d
        return xo, a

    @staticmethod
    def backward(ctx, gxo, ga):
        x, u, a, w, mix, w1 = ctx.saved_tensors
        if gxo is None:
            gxo = torch.zeros_like(a)
        if ga is None:
            ga = torch.zeros_like(a)
        gx, gu, gw, gb, gm, gw1, gb1 = _ext.backward(gxo, ga, x, u, a, w, mix, w1, ctx.d)
        return gx, gu, gw, gb, gm, gw1, gb1, None


class A2Net(torch.nn.Module):
    def __init__(self, seed=0, head_scale=0.05):
        super().__init__()
        g = torch.Generator().manual_seed(seed)
        C = CHANNELS

        def rnd(*shape, fan_in):
            return torch.nn.Parameter((torch.rand(*shape, generator=g) * 2 - 1) / np.sqrt(fan_in))

        self.rechannel = rnd(C, fan_in=1)
        self.w = torch.nn.ParameterList([rnd(C, C, k, fan_in=C * k) for k in KERNEL_SIZES])
        self.b = torch.nn.ParameterList([rnd(C, fan_in=C * k) for k in KERNEL_SIZES])
        self.mix = torch.nn.ParameterList([rnd(C, fan_in=1) for _ in KERNEL_SIZES])
        self.w1 = torch.nn.ParameterList([rnd(C, C, fan_in=C) for _ in KERNEL_SIZES])
        self.b1 = torch.nn.ParameterList([rnd(C, fan_in=C) for _ in KERNEL_SIZES])
        self.head_w = rnd(1, C, HEAD_TAPS, fan_in=C * HEAD_TAPS)
        self.head_b = rnd(1, fan_in=C * HEAD_TAPS)
        self.head_scale = torch.nn.Parameter(torch.tensor([head_scale]))

    def forward(self, u):
        """u: [B, T] with T > HISTORY; returns [B, T - HISTORY] (valid outputs only)."""
        x = self.rechannel.view(1, -1, 1) * u.unsqueeze(1)
        T = u.shape[1]
        final = T - LOOKBACK
        head_in = None
        pos = 0
        for l, (k, d) in enumerate(zip(KERNEL_SIZES, DILATIONS)):
            pos += d * (k - 1)
            x, a = _LayerFn.apply(x, u[:, pos:], self.w[l], self.b[l], self.mix[l], self.w1[l], self.b1[l], d)
            tail = a[:, :, a.shape[2] - final:]
            head_in = tail if head_in is None else head_in + tail
        y = torch.nn.functional.conv1d(head_in, self.head_w, self.head_b)
        return self.head_scale * y[:, 0, :]

    # --- weights in the model file's order -------------------------------------------------
    def to_weights(self):
        out = [self.rechannel.detach().numpy().ravel()]
        for l in range(len(KERNEL_SIZES)):
            out += [self.w[l].detach().numpy().ravel(),  # output, input, tap fastest
                    self.b[l].detach().numpy().ravel(),
                    self.mix[l].detach().numpy().ravel(),
                    self.w1[l].detach().numpy().ravel(),  # output, input fastest
                    self.b1[l].detach().numpy().ravel()]
        out += [self.head_w.detach().numpy().ravel(),  # input channel, tap fastest
                self.head_b.detach().numpy().ravel(),
                self.head_scale.detach().numpy().ravel()]
        w = np.concatenate(out).astype(np.float64)
        assert w.size == NUM_WEIGHTS
        return w

    def from_weights(self, w):
        w = np.asarray(w, dtype=np.float32)
        assert w.size == NUM_WEIGHTS
        pos = 0

        def take(p):
            nonlocal pos
            n = p.numel()
            with torch.no_grad():
                p.copy_(torch.from_numpy(w[pos:pos + n].copy()).view_as(p))
            pos += n

        take(self.rechannel)
        for l in range(len(KERNEL_SIZES)):
            for p in (self.w[l], self.b[l], self.mix[l], self.w1[l], self.b1[l]):
                take(p)
        take(self.head_w)
        take(self.head_b)
        take(self.head_scale)
        assert pos == NUM_WEIGHTS


def run(weights, u, chunk=32768):
    """Runs a weight list over u as a prewarmed model would (the input is
    preceded by silence), in float32 through the training forward pass."""
    load_extension()
    net = A2Net()
    net.from_weights(weights)
    x = np.concatenate([np.zeros(HISTORY, dtype=np.float32), np.asarray(u, dtype=np.float32)])
    out = []
    with torch.no_grad():
        for s in range(0, x.size - HISTORY, chunk):
            e = min(x.size, s + HISTORY + chunk)
            out.append(net(torch.from_numpy(x[s:e]).unsqueeze(0))[0].numpy())
    return np.concatenate(out).astype(np.float64)


def reference_run(weights, u):
    """Runs a weight list (model-file order) over u from all-zero histories, in
    float64, reading the list independently of A2Net: what the runtime computes
    after sizing its buffers and before any prewarm."""
    w = np.asarray(weights, dtype=np.float64)
    u = np.asarray(u, dtype=np.float64)
    C = CHANNELS
    n = u.size
    pos = 0

    def take(count):
        nonlocal pos
        v = w[pos:pos + count]
        pos += count
        return v

    x = np.outer(take(C), u)  # [C, n]
    head = np.zeros((C, n))
    for k, d in zip(KERNEL_SIZES, DILATIONS):
        cw = take(C * C * k).reshape(C, C, k)
        cb = take(C)
        mix = take(C)
        w1 = take(C * C).reshape(C, C)
        b1 = take(C)
        look = d * (k - 1)
        xp = np.concatenate([np.zeros((C, look)), x], axis=1)
        z = cb[:, None] + mix[:, None] * u[None, :]
        for t in range(k):
            z += cw[:, :, t] @ xp[:, t * d:t * d + n]
        a = np.where(z >= 0, z, 0.01 * z)
        head += a
        x = x + b1[:, None] + w1 @ a
    hw = take(C * HEAD_TAPS).reshape(C, HEAD_TAPS)
    hb = take(1)[0]
    hs = take(1)[0]
    assert pos == NUM_WEIGHTS
    hp = np.concatenate([np.zeros((C, HEAD_TAPS - 1)), head], axis=1)
    y = np.full(n, hb)
    for t in range(HEAD_TAPS):
        y += hw[:, t] @ hp[:, t:t + n]
    return hs * y


def config_json():
    return {
        "layers": [{
            "input_size": 1,
            "condition_size": 1,
            "head_size": 1,
            "channels": CHANNELS,
            "bottleneck": CHANNELS,
            "kernel_sizes": KERNEL_SIZES,
            "dilations": DILATIONS,
            "activation": [{"type": "LeakyReLU", "negative_slope": 0.01} for _ in KERNEL_SIZES],
            "gating_mode": ["none"] * len(KERNEL_SIZES),
            "head_bias": True,
            "layer1x1": {"active": True, "groups": 1},
            "head1x1": {"active": False, "out_channels": CHANNELS, "groups": 1},
            "head": {"out_channels": 1, "kernel_size": HEAD_TAPS, "head_dilation": 1, "bias": True},
            "groups_input": 1,
            "groups_input_mixin": 1,
        }],
        "head": None,
        "head_scale": 1.0,
        "in_channels": 1,
    }


def write_nam(path, weights, gain, loudness, date=None):
    """Writes a model file; weights are stored as float32-exact decimals."""
    date = date or datetime.datetime(2026, 12, 17, 0, 0, 0)
    w32 = np.asarray(weights, dtype=np.float32)
    doc = {
        "version": "0.7.0",
        "architecture": "WaveNet",
        "config": config_json(),
        "weights": [],
        "sample_rate": 48000,
        "metadata": {
            "date": {"year": date.year, "month": date.month, "day": date.day,
                     "hour": date.hour, "minute": date.minute, "second": date.second},
            "gain": gain,
            "loudness": round(float(loudness), 3),
            "input_level_dbu": 8.0,
            "output_level_dbu": 15.0,
        },
    }
    text = json.dumps(doc, separators=(",", ":"))
    # Each weight is printed as the shortest text that reads back as the same float32.
    parts = ",".join(np.format_float_positional(v, unique=True, trim="0") if abs(v) >= 1e-4 or v == 0
                     else np.format_float_scientific(v, unique=True, trim="0") for v in w32)
    start = text.index('"weights":[') + len('"weights":[')
    end = text.index("]", start)
    text = text[:start] + parts + text[end:]
    with open(path, "w") as f:
        f.write(text)
    back = np.asarray(json.loads(text)["weights"], dtype=np.float32)
    assert np.array_equal(back, w32)
    return len(text)
