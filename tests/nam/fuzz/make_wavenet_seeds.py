#!/usr/bin/env python3
"""Writes seed files for the model-loader fuzz target that reach the general
WaveNet: gating and blending, FiLM at every place, groups, two layer arrays
with a condition model and a post-stack head, and a few refused layouts.
Weights are deterministic; counts follow the model-file weight order."""
import json
import os
import random

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
FILMS = ["conv_pre_film", "conv_post_film", "input_mixin_pre_film", "input_mixin_post_film",
         "activation_pre_film", "activation_post_film", "layer1x1_post_film", "head1x1_post_film"]


def conv(i, o, k, g, bias):
    return i * o * k // max(g, 1) + (o if bias else 0)


def count_array(a):
    C, B, K = a["channels"], a.get("bottleneck", a["channels"]), a["condition_size"]
    n = len(a["dilations"])
    ks = a.get("kernel_sizes", [a.get("kernel_size")] * n)
    gm = a.get("gating_mode", "none")
    modes = gm if isinstance(gm, list) else [gm] * n
    l1 = a.get("layer1x1", {"active": True, "groups": 1})
    h1 = a.get("head1x1", {"active": False, "out_channels": C, "groups": 1})
    width = h1["out_channels"] if h1["active"] else B
    head = a["head"]
    total = conv(a["input_size"], C, 1, 1, False) + conv(width, head["out_channels"], head["kernel_size"], 1, head["bias"])
    for j in range(n):
        m = 1 if modes[j] == "none" else 2
        total += conv(C, B * m, ks[j], a.get("groups_input", 1), True) + conv(K, B * m, 1, a.get("groups_input_mixin", 1), False)
        if l1["active"]:
            total += conv(B, C, 1, l1["groups"], True)
        if h1["active"]:
            total += conv(B, h1["out_channels"], 1, h1["groups"], True)
        rows = [C, B * m, K, B * m, B * m, B, C if l1["active"] else 0, h1["out_channels"] if h1["active"] else 0]
        for key, r in zip(FILMS, rows):
            f = a.get(key, False)
            if f is False or not f.get("active", True) or r == 0:
                continue
            s = 2 if f.get("shift", True) else 1
            total += conv(K, r * s, 1, f.get("groups", 1), True)
    return total


def count(config):
    n = sum(count_array(a) for a in config["layers"])
    h = config.get("head")
    if h:
        ins = config["layers"][-1]["head"]["out_channels"]
        ks = h["kernel_sizes"]
        for i, k in enumerate(ks):
            i_ch = ins if i == 0 else h["channels"]
            o_ch = h["out_channels"] if i == len(ks) - 1 else h["channels"]
            n += i_ch * o_ch * k + o_ch
    return n + 1


def model(config, seed, extra=0):
    rng = random.Random(seed)
    weights = [round(rng.uniform(-0.4, 0.4), 4) for _ in range(count(config) + extra)]
    return {"version": "0.7.0", "architecture": "WaveNet", "config": config, "weights": weights, "sample_rate": 48000}


def array(inp, cond, ch, bn, head, **kw):
    a = {"input_size": inp, "condition_size": cond, "channels": ch, "bottleneck": bn,
         "head": {"out_channels": head, "kernel_size": 2, "bias": True}}
    a.update(kw)
    return a


seeds = {}
seeds["wavenet_gated_blended.nam"] = model({"layers": [array(
    1, 1, 4, 2, 1, kernel_size=2, dilations=[1, 2, 3, 5],
    activation=["Tanh", "ReLU", {"type": "LeakyReLU", "negative_slope": 0.2}, "Softsign"],
    gating_mode=["gated", "blended", "none", "gated"], secondary_activation=["Sigmoid", "Hardtanh", None, "Softsign"],
    head1x1={"active": True, "out_channels": 2, "groups": 2}, groups_input=2)], "head_scale": 1}, 1)
seeds["wavenet_film_everywhere.nam"] = model({"layers": [dict(array(
    1, 1, 2, 2, 1, kernel_size=2, dilations=[1, 3], activation="Tanh", gating_mode=["none", "gated"],
    head1x1={"active": True, "out_channels": 2, "groups": 1}), **{k: {} for k in FILMS})], "head_scale": 1}, 2)
seeds["wavenet_film_groups_two_inputs.nam"] = model({"layers": [dict(array(
    2, 2, 4, 4, 2, kernel_size=3, dilations=[2, 1], activation="Softsign", gating_mode="blended",
    layer1x1={"active": True, "groups": 2}, head1x1={"active": True, "out_channels": 2, "groups": 2},
    groups_input_mixin=2), **{k: {"shift": False, "groups": 2} for k in FILMS})], "head_scale": 1, "in_channels": 2}, 3)
seeds["wavenet_no_layer1x1.nam"] = model({"layers": [array(
    1, 1, 2, 2, 1, kernel_size=3, dilations=[1, 2], activation="Softsign",
    layer1x1={"active": False, "groups": 1})], "head_scale": 1}, 4)
condition = {"layers": [array(1, 1, 2, 2, 2, kernel_size=2, dilations=[1], activation="Tanh")], "head_scale": 1}
seeds["wavenet_two_arrays_condition_head.nam"] = model({
    "layers": [array(1, 2, 3, 3, 2, kernel_size=3, dilations=[1, 2], activation="Tanh"),
               array(3, 2, 2, 2, 1, kernel_size=2, dilations=[4, 1], activation="ReLU", gating_mode="gated",
                     head1x1={"active": True, "out_channels": 2, "groups": 1})],
    "head": {"channels": 3, "out_channels": 1, "kernel_sizes": [2, 1], "activation": "Tanh"},
    "head_scale": 1, "condition_dsp": model(condition, 5)}, 6)
# Refused: sizes that do not chain, a zero group count, one weight too many.
seeds["wavenet_bad_chain.nam"] = model({"layers": [array(1, 1, 2, 2, 1, kernel_size=2, dilations=[1], activation="Tanh"),
                                                   array(3, 1, 1, 1, 1, kernel_size=2, dilations=[1], activation="Tanh")],
                                        "head_scale": 1}, 7)
seeds["wavenet_film_groups_zero.nam"] = model({"layers": [dict(array(
    1, 1, 2, 2, 1, kernel_size=2, dilations=[1], activation="Tanh"), conv_post_film={"groups": 0})], "head_scale": 1}, 8)
seeds["wavenet_one_weight_long.nam"] = model({"layers": [array(
    1, 1, 2, 2, 1, kernel_size=2, dilations=[1], activation="PReLU")], "head_scale": 1}, 9, extra=1)

for name, content in seeds.items():
    with open(os.path.join(HERE, name), "w") as f:
        json.dump(content, f, separators=(",", ":"))
