#pragma once

// Helpers of the architecture tests: model files from a configuration and
// weights, running a signal through a model in a pattern of block sizes, and
// deterministic test signals.

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nam/dsp.h"
#include "nam/get_dsp.h"

namespace arch_test
{
using json = nlohmann::json;
using Channels = std::vector<std::vector<float>>;

inline json model_file (const std::string& architecture, const json& config, const std::vector<float>& weights,
                        double sample_rate = 48000.0)
{
    json file = { { "version", "0.7.0" }, { "architecture", architecture }, { "config", config },
                  { "weights", weights } };
    if (sample_rate > 0.0)
        file["sample_rate"] = sample_rate;
    return file;
}

// Loads without prewarming on Reset, so a Reset leaves the model's states at
// zero (LSTM: at the states from the file).
inline std::unique_ptr<nam::DSP> load (const json& file)
{
    auto model = nam::get_dsp (file, nam::DspLoadOptions { false });
    model->SetPrewarmOnReset (false);
    return model;
}

// The message of the exception `f` throws ("" when it throws nothing).
template <typename F>
std::string message_of (F&& f)
{
    try
    {
        f();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "";
}

inline std::vector<float> noise (int frames, unsigned seed, float amplitude = 0.5f)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    std::vector<float> x ((size_t) frames);
    for (auto& v : x)
        v = dist (rng);
    return x;
}

// Runs `input` ([channel][frame]) through the model in blocks of the given
// sizes (cycled). In place: the output is written over a copy of the input,
// channel pointers being the same arrays, as the plug-in runs models.
inline Channels run (nam::DSP& model, const Channels& input, const std::vector<int>& blocks, bool in_place = false)
{
    const int frames = (int) input[0].size();
    const int ins = model.NumInputChannels(), outs = model.NumOutputChannels();
    const int width = std::max (ins, outs);
    Channels in ((size_t) width, std::vector<float> ((size_t) frames, 0.0f));
    for (int c = 0; c < ins; ++c)
        in[(size_t) c] = input[(size_t) c];
    Channels out ((size_t) outs, std::vector<float> ((size_t) frames, 0.0f));
    std::vector<float*> ip ((size_t) ins), op ((size_t) outs);
    size_t b = 0;
    for (int at = 0; at < frames;)
    {
        const int n = std::min (blocks[b++ % blocks.size()], frames - at);
        for (int c = 0; c < ins; ++c)
            ip[(size_t) c] = in[(size_t) c].data() + at;
        for (int c = 0; c < outs; ++c)
            op[(size_t) c] = in_place ? in[(size_t) c].data() + at : out[(size_t) c].data() + at;
        model.process (ip.data(), op.data(), n);
        at += n;
    }
    if (in_place)
    {
        in.resize ((size_t) outs);
        return in;
    }
    return out;
}

inline Channels mono (std::vector<float> x)
{
    return Channels { std::move (x) };
}

inline float max_abs_diff (const std::vector<float>& a, const std::vector<float>& b)
{
    float m = 0.0f;
    for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        m = std::max (m, std::fabs (a[i] - b[i]));
    return a.size() == b.size() ? m : INFINITY;
}
} // namespace arch_test
