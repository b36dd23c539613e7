#!/usr/bin/env python3
"""Writes seed files for the model-loader fuzz target that reach the ConvNet,
LSTM, Linear, SlimmableContainer and slimmable WaveNet parsers, each with the
exact weight count its configuration needs (and one refused file each)."""
import json
import os
import random

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def weights(n, seed, scale=0.4):
    rng = random.Random(seed)
    return [round(rng.uniform(-scale, scale), 4) for _ in range(n)]


def model(arch, config, w, rate=48000):
    m = {"version": "0.7.0", "architecture": arch, "config": config, "weights": w}
    if rate is not None:
        m["sample_rate"] = rate
    return m


def convnet_count(c):
    ch, ins, outs, g = c["channels"], c.get("in_channels", 1), c.get("out_channels", 1), c.get("groups", 1)
    total = 0
    for i, _ in enumerate(c["dilations"]):
        total += 2 * (ins if i == 0 else ch) * ch // g + (4 * ch + 1 if c["batchnorm"] else ch)
    return total + outs * ch + outs


def lstm_count(c):
    L, I, H, outs = c["num_layers"], c["input_size"], c["hidden_size"], c.get("out_channels", 1)
    cell = lambda i: 4 * H * (i + H) + 4 * H + 2 * H
    return (cell(I) + (L - 1) * cell(H) if L > 0 else 0) + outs * H + outs


def slim_count(layers):
    total = 0
    for a in layers:
        M, N, K = a["channels"], a["bottleneck"], a["condition_size"]
        total += a["input_size"] * M
        for k in a["kernel_sizes"]:
            total += N * M * k + N + N * K + N * M + M
        total += N * a["head"]["out_channels"] + a["head"]["out_channels"]
    return total + 1


seeds = {}
conv = {"channels": 3, "dilations": [1, 2, 4], "batchnorm": False, "activation": "Tanh"}
seeds["convnet_plain.nam"] = model("ConvNet", conv, weights(convnet_count(conv), 1))
bn = {"channels": 4, "dilations": [2, 8], "batchnorm": True, "activation": "ReLU", "groups": 2,
      "in_channels": 2, "out_channels": 2}
w = [abs(v) + 0.05 for v in weights(convnet_count(bn), 2)]
seeds["convnet_batchnorm_groups.nam"] = model("ConvNet", bn, w)
seeds["convnet_short_weights.nam"] = model("ConvNet", conv, weights(convnet_count(conv) - 1, 3))

lstm = {"num_layers": 2, "input_size": 1, "hidden_size": 4}
seeds["lstm_two_layers.nam"] = model("LSTM", lstm, weights(lstm_count(lstm), 4))
lstm0 = {"num_layers": 0, "input_size": 1, "hidden_size": 2, "out_channels": 2}
seeds["lstm_no_layers.nam"] = model("LSTM", lstm0, weights(lstm_count(lstm0), 5), rate=None)
seeds["lstm_input_mismatch.nam"] = model("LSTM", {"num_layers": 1, "input_size": 3, "hidden_size": 2},
                                         weights(100, 6))

seeds["linear_direct.nam"] = model("Linear", {"receptive_field": 40, "bias": True, "implementation": "direct"},
                                   weights(41, 7, 0.1))
seeds["linear_fft.nam"] = model("Linear", {"receptive_field": 600, "bias": False, "implementation": "Partitioned-FFT",
                                           "out_channels": 2}, weights(600, 8, 0.02))
seeds["linear_bad_name.nam"] = model("Linear", {"receptive_field": 2, "bias": False, "implementation": "fast"},
                                     [1.0, 0.5])

sub_a = model("Linear", {"receptive_field": 8, "bias": False}, weights(8, 9, 0.2))
sub_b = model("LSTM", lstm, weights(lstm_count(lstm), 10))
seeds["container_two.nam"] = model("SlimmableContainer", {"submodels": [
    {"max_value": 0.5, "model": sub_a}, {"max_value": 1.0, "model": sub_b}]}, [])
seeds["container_unsorted.nam"] = model("SlimmableContainer", {"submodels": [
    {"max_value": 0.5, "model": sub_a}, {"max_value": 0.5, "model": sub_a}, {"max_value": 1.0, "model": sub_b}]}, [])


def slim_array(inp, ch, bn, head, allowed):
    return {"input_size": inp, "condition_size": 1, "channels": ch, "bottleneck": bn,
            "head": {"out_channels": head, "kernel_size": 1, "bias": True}, "kernel_sizes": [2, 3],
            "dilations": [1, 2], "activation": "Tanh", "layer1x1": {"active": True, "groups": 1},
            "slimmable": {"method": "slice_channels_uniform", "kwargs": {"allowed_channels": allowed}}}


layers = [slim_array(1, 4, 4, 2, [2, 4]), slim_array(4, 2, 2, 1, [1, 2])]
seeds["slimmable_wavenet_two_arrays.nam"] = model("WaveNet", {"layers": layers, "head_scale": 1},
                                                  weights(slim_count(layers), 11))
bad = [slim_array(1, 4, 4, 1, [4, 2, 4])]
seeds["slimmable_wavenet_unsorted.nam"] = model("WaveNet", {"layers": bad, "head_scale": 1},
                                                weights(slim_count(bad), 12))

for name, content in seeds.items():
    with open(os.path.join(HERE, name), "w") as f:
        json.dump(content, f, separators=(",", ":"))
