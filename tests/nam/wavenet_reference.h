/*
 * Computes what a WaveNet configuration outputs for a complete signal, starting from silence
 * before frame 0. Building a Model walks the weight list once: arrays, layers and head
 * convolutions take their numbers from one WeightReader while they are constructed, so the
 * construction order is the weight order and must not change. A call then hands two signals from
 * array to array, the residual and the growing head sum, next to a condition signal that stays the
 * same. Nothing is kept between calls.
 */
#pragma once

// A plain, whole-signal re-computation of the general WaveNet for tests: no
// blocks, no histories, no matrix library, double-precision sums. It reads
// the flat weight list in the model-file order on its own, so a model that
// misreads an order, mishandles a block boundary or aliases a buffer
// disagrees with it.

#include <cmath>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nam/activations.h"
#include "nam/wavenet_config.h"

namespace wavenet_reference
{
using Signal = std::vector<std::vector<double>>; // [channel][frame]

inline Signal zeros (int channels, int frames)
{
    return Signal ((size_t) channels, std::vector<double> ((size_t) frames, 0.0));
}

// Hands out the weights in list order. It holds a reference, so the vector must outlive the
// reader; the types below use a reader only during construction.
class WeightReader
{
public:
    explicit WeightReader (const std::vector<float>& w) : weights (w) {}
    double next()
    {
        if (pos >= weights.size())
            throw std::runtime_error ("reference: weight list too short");
        return weights[pos++];
    }
    size_t used() const { return pos; }

private:
    const std::vector<float>& weights;
    size_t pos = 0;
};

// taps[k][o][i], zero outside the group blocks.
struct Conv
{
    int in = 0, out = 0, kernel = 1, dilation = 1, groups = 1;
    bool bias = false;
    std::vector<std::vector<std::vector<double>>> taps;
    std::vector<double> b;

    Conv() = default;
    // Takes kernel * out * in / groups tap weights, then out biases if bias is set. The tap index
    // runs fastest, then input and output within a group, then the group. With in 4, out 2 and
    // groups 2, group 1 fills output 1 from inputs 2 and 3.
    Conv (int in_, int out_, int kernel_, int dilation_, int groups_, bool bias_, WeightReader& r)
        : in (in_), out (out_), kernel (kernel_), dilation (dilation_), groups (groups_), bias (bias_)
    {
        if (groups < 1 || in < 1 || out < 1 || kernel < 1 || in % groups != 0 || out % groups != 0)
            throw std::runtime_error ("reference: bad convolution sizes");
        // The zeros left outside the group blocks let the call below sum over all inputs without
        // knowing about groups.
        taps.assign ((size_t) kernel, std::vector<std::vector<double>> ((size_t) out, std::vector<double> ((size_t) in, 0.0)));
        const int og = out / groups, ig = in / groups;
        for (int g = 0; g < groups; ++g)
            for (int o = 0; o < og; ++o)
                for (int i = 0; i < ig; ++i)
                    for (int k = 0; k < kernel; ++k)
                        taps[(size_t) k][(size_t) (g * og + o)][(size_t) (g * ig + i)] = r.next();
        if (bias)
            for (int o = 0; o < out; ++o)
                b.push_back (r.next());
    }

    Signal operator() (const Signal& x) const
    {
        const int frames = (int) x[0].size();
        Signal y = zeros (out, frames);
        for (int t = 0; t < frames; ++t)
            for (int o = 0; o < out; ++o)
            {
                double s = bias ? b[(size_t) o] : 0.0;
                for (int k = 0; k < kernel; ++k)
                {
                    // Tap 0 is the oldest and the last tap reads the current frame. With kernel 3
                    // and dilation 2, frame 5 reads frames 1, 3 and 5.
                    const int src = t - (kernel - 1 - k) * dilation;
                    // Frames before the start count as silence: in the same example frame 3 has no
                    // frame -1 for tap 0 and skips it.
                    if (src < 0)
                        continue;
                    for (int i = 0; i < in; ++i)
                        s += taps[(size_t) k][(size_t) o][(size_t) i] * x[(size_t) i][(size_t) src];
                }
                y[(size_t) o][(size_t) t] = s;
            }
        return y;
    }
};

inline double act (const nam::activations::ActivationConfig& config, double x)
{
    // apply works in place on floats, so precision drops to float here and nowhere else in the
    // signal path.
    float v = (float) x;
    nam::activations::Activation::get_activation (config)->apply (&v, 1);
    return v;
}

inline Signal act (const nam::activations::ActivationConfig& config, Signal s)
{
    for (auto& row : s)
        for (auto& v : row)
            v = act (config, v);
    return s;
}

inline Signal add (Signal a, const Signal& b)
{
    // The shape of a sets the range, so b needs at least as many rows and frames.
    for (size_t c = 0; c < a.size(); ++c)
        for (size_t t = 0; t < a[c].size(); ++t)
            a[c][t] += b[c][t];
    return a;
}

struct Film
{
    bool active = false, shift = false;
    int rows = 0;
    Conv conv;

    Film() = default;
    // The first rows_ outputs of the convolution are scales and, with shift, the next rows_ are
    // offsets. For 4 rows with shift, row 1 is scaled by output 1 and offset by output 5.
    Film (const nam::wavenet::_FiLMParams& p, int condition, int rows_, WeightReader& r)
        : active (true), shift (p.shift), rows (rows_), conv (condition, rows_ * (p.shift ? 2 : 1), 1, 1, p.groups, true, r)
    {
    }
    Signal operator() (const Signal& x, const Signal& condition) const
    {
        const Signal s = conv (condition);
        Signal y = x;
        for (int c = 0; c < rows; ++c)
            for (size_t t = 0; t < y[0].size(); ++t)
                y[(size_t) c][t] = x[(size_t) c][t] * s[(size_t) c][t] + (shift ? s[(size_t) (rows + c)][t] : 0.0);
        return y;
    }
};

// Adds the mixed-in condition to a dilated convolution, applies the activation or gate, then
// splits into a residual and a head path. The members are assigned one after another in the
// constructor body, since that sequence decides which weights they get.
struct Layer
{
    nam::wavenet::LayerParams p;
    Conv conv, mixin, layer1x1, head1x1;
    Film films[8];

    Layer (const nam::wavenet::LayerParams& params, WeightReader& r) : p (params)
    {
        // The gated and blended modes need a second set of bottleneck rows to feed the secondary
        // activation.
        const int m = p.gating_mode == nam::wavenet::GatingMode::NONE ? 1 : 2;
        const int C = p.channels, B = p.bottleneck, K = p.condition_size, H = p.head1x1.out_channels;
        conv = Conv (C, B * m, p.kernel_size, p.dilation, p.groups_input, true, r);
        mixin = Conv (K, B * m, 1, 1, p.groups_input_mixin, false, r);
        if (p.layer1x1.active)
            layer1x1 = Conv (B, C, 1, 1, p.layer1x1.groups, true, r);
        if (p.head1x1.active)
            head1x1 = Conv (B, H, 1, 1, p.head1x1.groups, true, r);
        // The position in this table is the film number used in the call below, and also the order
        // in which active films read their weights.
        const nam::wavenet::_FiLMParams* records[8] = { &p.conv_pre_film,        &p.conv_post_film,
                                                        &p.input_mixin_pre_film, &p.input_mixin_post_film,
                                                        &p.activation_pre_film,  &p.activation_post_film,
                                                        &p.layer1x1_post_film,   &p.head1x1_post_film };
        // The channel count of the signal each film acts on; film 2 acts on the condition itself,
        // hence K.
        const int rows[8] = { C, B * m, K, B * m, B * m, B, C, H };
        // Films 6 and 7 follow the 1x1 convolutions. If that convolution is off, its film takes no
        // weights even when its own record is active.
        for (int i = 0; i < 8; ++i)
            if (records[i]->active && (i != 6 || p.layer1x1.active) && (i != 7 || p.head1x1.active))
                films[i] = Film (*records[i], K, rows[i], r);
    }

    // Returns {residual, head contribution}.
    std::pair<Signal, Signal> operator() (const Signal& x, const Signal& k) const
    {
        const int B = p.bottleneck;
        Signal y = conv (films[0].active ? films[0] (x, k) : x);
        if (films[1].active)
            y = films[1] (y, k);
        Signal m = mixin (films[2].active ? films[2] (k, k) : k);
        if (films[3].active)
            m = films[3] (m, k);
        Signal z = add (y, m);
        if (films[4].active)
            z = films[4] (z, k);
        Signal a = zeros (B, (int) x[0].size());
        for (int c = 0; c < B; ++c)
            for (size_t t = 0; t < x[0].size(); ++t)
            {
                const double top = z[(size_t) c][t];
                switch (p.gating_mode)
                {
                    case nam::wavenet::GatingMode::NONE: a[(size_t) c][t] = act (p.activation, top); break;
                    case nam::wavenet::GatingMode::GATED:
                        a[(size_t) c][t] = act (p.activation, top) * act (p.secondary_activation, z[(size_t) (B + c)][t]);
                        break;
                    case nam::wavenet::GatingMode::BLENDED:
                    {
                        const double alpha = act (p.secondary_activation, z[(size_t) (B + c)][t]);
                        // Mixes the activated and the raw value. With alpha 0.25, an activated 0.8
                        // and a raw 0.4 give 0.2 + 0.3 = 0.5.
                        a[(size_t) c][t] = alpha * act (p.activation, top) + (1.0 - alpha) * top;
                        break;
                    }
                }
            }
        if (films[5].active)
            a = films[5] (a, k);
        // Both branches add to the layer's input. Without the 1x1 the activation is added
        // directly, which needs a bottleneck of at least channels rows.
        Signal residual;
        if (p.layer1x1.active)
        {
            Signal l = layer1x1 (a);
            if (films[6].active)
                l = films[6] (l, k);
            residual = add (x, l);
        }
        else
            residual = add (x, a);
        // The head branches off after film 5 and before the layer 1x1, so neither 1x1 convolution
        // affects the other's path.
        Signal head = a;
        if (p.head1x1.active)
        {
            head = head1x1 (a);
            if (films[7].active)
                head = films[7] (head, k);
        }
        return { residual, head };
    }
};

struct Array
{
    Conv rechannel, head_rechannel;
    std::vector<Layer> layers;
    int head_width = 0;

    Array (const nam::wavenet::LayerArrayParams& a, WeightReader& r)
    {
        rechannel = Conv (a.input_size, a.channels, 1, 1, 1, false, r);
        for (size_t j = 0; j < a.dilations.size(); ++j)
            layers.emplace_back (nam::wavenet::LayerParams::from_array (a, j), r);
        head_width = a.head1x1.active ? a.head1x1.out_channels : a.bottleneck;
        // Built after the layers because its weights follow theirs.
        head_rechannel = Conv (head_width, a.head_size, a.head_kernel_size, a.head_dilation, 1, a.head_bias, r);
    }

    // Returns {layer outputs, head outputs}.
    std::pair<Signal, Signal> operator() (const Signal& x, const Signal& k, const Signal* head_in) const
    {
        Signal residual = rechannel (x);
        // The head sum continues from the previous array, or from zeros in the first. The previous
        // head_size must equal this head_width, because the additions and head_rechannel index the
        // same rows.
        Signal acc = head_in ? *head_in : zeros (head_width, (int) x[0].size());
        for (const auto& layer : layers)
        {
            auto [next, head] = layer (residual, k);
            acc = add (acc, head);
            residual = std::move (next);
        }
        return { residual, head_rechannel (acc) };
    }
};

class Model
{
public:
    // config: the model file's "config" object.
    // With exact false, weights beyond those the model uses are allowed
    // (weights_used() tells how many it took).
    Model (const nlohmann::json& config, const std::vector<float>& weights, bool exact = true)
    {
        const auto c = nam::wavenet::parse_config_json (config, 48000.0);
        if (config.contains ("condition_dsp") && ! config["condition_dsp"].is_null())
        {
            const auto& file = config["condition_dsp"];
            // The nested model has its own weight list and takes nothing from the main one. It is
            // built with exact on, so its list must match to the last value.
            static_weights.push_back (file["weights"].get<std::vector<float>>());
            condition = std::make_unique<Model> (file["config"], static_weights.back());
        }
        WeightReader r (weights);
        for (const auto& a : c.layers)
            arrays.emplace_back (a, r);
        if (c.head)
        {
            head_activation = c.head->activation;
            // With three kernels the widths go in_channels, channels, channels, out_channels; a
            // single kernel goes straight from in_channels to out_channels.
            for (size_t i = 0; i < c.head->kernel_sizes.size(); ++i)
                head.emplace_back (i == 0 ? c.head->in_channels : c.head->channels,
                                   i + 1 == c.head->kernel_sizes.size() ? c.head->out_channels : c.head->channels,
                                   c.head->kernel_sizes[i], 1, 1, true, r);
        }
        // Read last, after the optional head; random_weights relies on this when it overwrites the
        // final element.
        head_scale = r.next();
        used = r.used();
        if (exact && r.used() != weights.size())
            throw std::runtime_error ("reference: weight list too long");
    }

    Signal operator() (const Signal& x) const
    {
        const Signal k = condition ? (*condition) (x) : x;
        auto [outputs, heads] = arrays[0] (x, k, nullptr);
        for (size_t a = 1; a < arrays.size(); ++a)
        {
            auto next = arrays[a] (outputs, k, &heads);
            outputs = std::move (next.first);
            heads = std::move (next.second);
        }
        // Scaling has to come before the head convolutions: they have activations and biases, so
        // scaling their output would give other values.
        for (auto& row : heads)
            for (auto& v : row)
                v *= head_scale;
        // The activation runs ahead of each convolution, so the final output is not activated.
        for (const auto& conv : head)
            heads = conv (act (head_activation, heads));
        return heads;
    }

    size_t weights_used() const { return used; }

private:
    size_t used = 0;
    std::vector<std::vector<float>> static_weights;
    std::unique_ptr<Model> condition;
    std::vector<Array> arrays;
    std::vector<Conv> head;
    nam::activations::ActivationConfig head_activation;
    double head_scale = 1.0;
};
// Random weights of the right count for a configuration, uniform in
// [-scale, scale]; the last one (the head scale) is `head_scale`.
inline std::vector<float> random_weights (const nlohmann::json& config, std::mt19937& rng, float scale,
                                          float head_scale = 1.0f)
{
    std::uniform_real_distribution<float> dist (-scale, scale);
    // An upper bound: a configuration that needs more values makes the probe below throw.
    std::vector<float> w (40000);
    for (auto& v : w)
        v = dist (rng);
    // Built just to count the weights it reads; exact is off because the list is still too long.
    const Model probe (config, w, false);
    w.resize (probe.weights_used());
    w.back() = head_scale;
    return w;
}

// The configuration of the standard A2 layout (23 layers) with C channels.
inline nlohmann::json a2_config (int channels)
{
    // With C channels the layout takes 179 C² + 86 C + 2 weights: 267 for one channel, 12146 for
    // eight. Up to 14 channels fit into the 40000 values random_weights draws.
    std::vector<int> kernels, dilations;
    const int d[] = { 1, 3, 7, 17, 41, 101, 239 };
    for (int i = 0; i < 23; ++i)
    {
        kernels.push_back (i == 14 || i == 15 ? 15 : 6);
        // Layers 0 to 13 run through the seven dilations twice and layers 16 to 22 once more, so
        // layer 16 gets 1 and layer 22 gets 239.
        dilations.push_back (i == 14 ? 1 : i == 15 ? 13 : d[(i < 14 ? i : i - 16) % 7]);
    }
    nlohmann::json array = {
        { "input_size", 1 },
        { "condition_size", 1 },
        { "channels", channels },
        { "bottleneck", channels },
        { "kernel_sizes", kernels },
        { "dilations", dilations },
        { "activation", nlohmann::json::array() },
        { "gating_mode", nlohmann::json::array() },
        { "secondary_activation", nlohmann::json::array() },
        { "groups_input", 1 },
        { "groups_input_mixin", 1 },
        { "layer1x1", { { "active", true }, { "groups", 1 } } },
        { "head1x1", { { "active", false }, { "out_channels", 1 }, { "groups", 1 } } },
        { "head", { { "out_channels", 1 }, { "kernel_size", 16 }, { "bias", true } } },
        { "slimmable", nullptr },
    };
    for (int i = 0; i < 23; ++i)
    {
        array["activation"].push_back ({ { "type", "LeakyReLU" }, { "negative_slope", 0.01 } });
        array["gating_mode"].push_back ("none");
        array["secondary_activation"].push_back (nullptr);
    }
    for (const char* key : { "conv_pre_film", "conv_post_film", "input_mixin_pre_film", "input_mixin_post_film",
                             "activation_pre_film", "activation_post_film", "layer1x1_post_film", "head1x1_post_film" })
        array[key] = { { "active", false }, { "shift", true }, { "groups", 1 } };
    return nlohmann::json { { "layers", { array } }, { "head", nullptr }, { "head_scale", 0.02 } };
}

// Uses the same config and weights keys that Model reads from condition_dsp, so the result can
// also be nested there.
inline nlohmann::json model_file (const nlohmann::json& config, const std::vector<float>& weights,
                                  double sample_rate = 48000.0)
{
    return nlohmann::json { { "version", "0.7.0" },
                            { "architecture", "WaveNet" },
                            { "config", config },
                            { "weights", weights },
                            { "sample_rate", sample_rate } };
}
} // namespace wavenet_reference
