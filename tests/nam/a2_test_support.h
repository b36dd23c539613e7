/*
 * Supplies the model file and the expected output for A2 tests from a single weight set. zeros or
 * random sizes an A2Weights; flatten turns it into the list that a2File wraps with a2Config, while
 * referenceA2 reads the structured form directly. Layer count, kernel sizes and dilations come
 * from the fast path's own constants, so the weights, the configuration and the reference share
 * one shape. The channel count passed to a2File must be the one the weights were sized with.
 */
#pragma once

// Test support for the A2 fast path: the A2 model-file configuration, a
// structured weight set that writes itself out in the file's weight order, and
// a plain double-precision evaluation of the A2 network written directly from
// its definition (per sample, no ring buffers, zero history before time 0).

#include "nam/a2_fast.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <random>
#include <vector>

namespace kelpwire::test
{
using nam::wavenet::a2_fast::kDilations;
using nam::wavenet::a2_fast::kKernelSizes;
using nam::wavenet::a2_fast::kNumLayers;

// Arrays are stored flat with the last index in the bracket notes running fastest, so flatten can
// copy them as they stand.
struct A2Weights
{
    struct Layer
    {
        int k = 0;
        // Spacing in samples between neighbouring taps; the layer looks back (k - 1) * d samples.
        int d = 0;
        std::vector<float> conv;     // [out][in][tap]
        std::vector<float> bias;     // [out]
        std::vector<float> mixin;    // [out]
        std::vector<float> layer1x1; // [out][in]
        std::vector<float> layer1x1Bias;
    };

    // Serves as the stride in the accessors and in referenceA2, so it must stay equal to the count
    // the vectors were sized with.
    int C = 3;
    std::vector<float> rechannel;
    std::vector<Layer> layers;
    std::vector<float> head; // [channel][tap]
    float headBias = 0.0f;
    float headScale = 1.0f;

    // Leaves headBias at 0 and headScale at 1, so a test can set single entries and read their
    // effect without offset or gain.
    static A2Weights zeros (int channels)
    {
        A2Weights w;
        w.C = channels;
        w.rechannel.assign ((size_t) channels, 0.0f);
        for (int l = 0; l < kNumLayers; ++l)
        {
            Layer layer;
            layer.k = kKernelSizes[(size_t) l];
            layer.d = kDilations[(size_t) l];
            layer.conv.assign ((size_t) (channels * channels * layer.k), 0.0f);
            layer.bias.assign ((size_t) channels, 0.0f);
            layer.mixin.assign ((size_t) channels, 0.0f);
            layer.layer1x1.assign ((size_t) (channels * channels), 0.0f);
            layer.layer1x1Bias.assign ((size_t) channels, 0.0f);
            w.layers.push_back (layer);
        }
        // The head length 16 also appears in headTap, referenceA2 and a2Config; these places must
        // change together.
        w.head.assign ((size_t) (channels * 16), 0.0f);
        return w;
    }

    // Random weights scaled by fan-in so that signals stay of order one.
    static A2Weights random (int channels, unsigned seed)
    {
        A2Weights w = zeros (channels);
        std::mt19937 rng (seed);
        std::normal_distribution<float> normal (0.0f, 1.0f);
        // One generator feeds the fills in turn, so reordering or resizing them gives different
        // weights for the same seed.
        auto fill = [&] (std::vector<float>& v, float scale) {
            for (auto& x : v)
                x = scale * normal (rng);
        };
        fill (w.rechannel, 1.0f);
        for (auto& layer : w.layers)
        {
            // A sum of channels * k products with unit-variance inputs then has a deviation near
            // 0.5, whatever the kernel size.
            fill (layer.conv, 0.5f / std::sqrt ((float) (channels * layer.k)));
            fill (layer.bias, 0.1f);
            fill (layer.mixin, 0.3f);
            fill (layer.layer1x1, 0.3f / std::sqrt ((float) channels));
            fill (layer.layer1x1Bias, 0.05f);
        }
        fill (w.head, 0.2f / std::sqrt ((float) (16 * channels)));
        w.headBias = 0.01f;
        w.headScale = 0.7f;
        return w;
    }

    float& conv (int layer, int out, int in, int tap)
    {
        auto& l = layers[(size_t) layer];
        // With C = 3 and k = 6, out 1, in 2, tap 4 lands at (1 * 3 + 2) * 6 + 4 = 34.
        return l.conv[(size_t) ((out * C + in) * l.k + tap)];
    }
    float& layer1x1 (int layer, int out, int in) { return layers[(size_t) layer].layer1x1[(size_t) (out * C + in)]; }
    float& headTap (int channel, int tap) { return head[(size_t) (channel * 16 + tap)]; }

    // The file's weight order.
    std::vector<float> flatten() const
    {
        // Starts as a copy of rechannel. With C = 3, a layer of k = 6 then adds 54 + 3 + 3 + 9 + 3
        // = 72 values.
        std::vector<float> out (rechannel);
        for (const auto& l : layers)
        {
            out.insert (out.end(), l.conv.begin(), l.conv.end());
            out.insert (out.end(), l.bias.begin(), l.bias.end());
            out.insert (out.end(), l.mixin.begin(), l.mixin.end());
            out.insert (out.end(), l.layer1x1.begin(), l.layer1x1.end());
            out.insert (out.end(), l.layer1x1Bias.begin(), l.layer1x1Bias.end());
        }
        out.insert (out.end(), head.begin(), head.end());
        out.push_back (headBias);
        out.push_back (headScale);
        return out;
    }
};

// The A2 network evaluated sample by sample in double precision from an
// all-zero past (what the model computes right after it is sized, unwarmed).
inline std::vector<double> referenceA2 (const A2Weights& w, const std::vector<float>& input)
{
    const int C = w.C;
    const size_t n = input.size();
    std::vector<std::vector<double>> x ((size_t) C, std::vector<double> (n, 0.0));
    std::vector<std::vector<double>> headSum ((size_t) C, std::vector<double> (n, 0.0));
    for (int c = 0; c < C; ++c)
        for (size_t i = 0; i < n; ++i)
            x[(size_t) c][i] = (double) w.rechannel[(size_t) c] * input[i];

    for (const auto& l : w.layers)
    {
        std::vector<std::vector<double>> a ((size_t) C, std::vector<double> (n, 0.0));
        for (size_t i = 0; i < n; ++i)
        {
            for (int o = 0; o < C; ++o)
            {
                // The mixin term uses the raw input sample, not the output of the previous layer.
                double z = l.bias[(size_t) o] + (double) l.mixin[(size_t) o] * input[i];
                for (int in = 0; in < C; ++in)
                    for (int t = 0; t < l.k; ++t)
                    {
                        // The last tap reads the present sample: k = 3 and d = 4 read i - 8, i - 4
                        // and i. Signed arithmetic lets early positions go negative and be skipped
                        // as silence.
                        const long j = (long) i - (long) (l.k - 1 - t) * l.d;
                        if (j >= 0)
                            z += (double) l.conv[(size_t) ((o * C + in) * l.k + t)] * x[(size_t) in][(size_t) j];
                    }
                a[(size_t) o][i] = z >= 0.0 ? z : 0.01 * z;
            }
        }
        // Runs only after the activations are complete for the whole signal, because the
        // convolution above still needs the layer's unmodified input at earlier samples.
        for (size_t i = 0; i < n; ++i)
            for (int o = 0; o < C; ++o)
            {
                double r = l.layer1x1Bias[(size_t) o];
                for (int in = 0; in < C; ++in)
                    r += (double) l.layer1x1[(size_t) (o * C + in)] * a[(size_t) in][i];
                x[(size_t) o][i] += r;
                // The head collects the activations themselves, before the 1x1 mix that feeds the
                // residual path.
                headSum[(size_t) o][i] += a[(size_t) o][i];
            }
    }

    std::vector<double> y (n, 0.0);
    for (size_t i = 0; i < n; ++i)
    {
        double sum = w.headBias;
        for (int c = 0; c < C; ++c)
            for (int t = 0; t < 16; ++t)
            {
                // Tap 15 is the present sample and tap 0 lies 15 samples back, so at i = 0 only
                // tap 15 contributes.
                const long j = (long) i - 15 + t;
                if (j >= 0)
                    sum += (double) w.head[(size_t) (c * 16 + t)] * headSum[(size_t) c][(size_t) j];
            }
        // The scale covers the bias as well as the convolution sum.
        y[i] = (double) w.headScale * sum;
    }
    return y;
}

// The "config" object of an A2-shape WaveNet file with `channels` channels.
inline nlohmann::json a2Config (int channels)
{
    nlohmann::json activation = nlohmann::json::array();
    nlohmann::json gating = nlohmann::json::array();
    for (int l = 0; l < kNumLayers; ++l)
    {
        activation.push_back ({ { "type", "LeakyReLU" }, { "negative_slope", 0.01 } });
        gating.push_back ("none");
    }
    // bottleneck equals channels, which keeps layer1x1 square as A2Weights stores it.
    nlohmann::json array = {
        { "input_size", 1 },
        { "condition_size", 1 },
        { "channels", channels },
        { "bottleneck", channels },
        { "kernel_sizes", kKernelSizes },
        { "dilations", kDilations },
        { "activation", activation },
        { "gating_mode", gating },
        { "head1x1", { { "active", false }, { "out_channels", channels }, { "groups", 1 } } },
        { "layer1x1", { { "active", true }, { "groups", 1 } } },
        { "head", { { "out_channels", 1 }, { "kernel_size", 16 }, { "bias", true } } },
        { "groups_input", 1 },
        { "groups_input_mixin", 1 },
    };
    // The explicit array call keeps the single entry a one-element list. referenceA2 does not read
    // this head_scale; it takes the scale from the weights.
    return { { "layers", nlohmann::json::array ({ array }) }, { "head", nullptr }, { "head_scale", 0.02 } };
}

inline nlohmann::json a2File (int channels, const std::vector<float>& weights)
{
    return {
        { "version", "0.7.0" },
        { "architecture", "WaveNet" },
        { "config", a2Config (channels) },
        { "weights", weights },
        { "sample_rate", 48000 },
        { "metadata", { { "loudness", -18.5 }, { "input_level_dbu", 12.0 }, { "output_level_dbu", 6.5 }, { "gain", 5 } } },
    };
}
} // namespace kelpwire::test
