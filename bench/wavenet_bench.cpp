// Time per sample of the general WaveNet beside the A2 fast path on the same
// A2-layout weights (one run, same machine state), and of a 16-channel
// two-array WaveNet, after prewarm at 48 kHz with flush-to-zero on.
//
//   ./build/bench/kelpwire_bench_wavenet --benchmark_min_time=0.5
//
// Compare "time_per_sample" of BM_A2Layout/fast/<C>/<block> with
// BM_A2Layout/general/<C>/<block>: the general path should stay within three
// times the fast path.

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include <nlohmann/json.hpp>

#include "nam/get_dsp.h"

#if defined(__SSE__)
    #include <xmmintrin.h>
#endif

namespace
{
using json = nlohmann::json;

void enable_flush_to_zero()
{
#if defined(__SSE__)
    _mm_setcsr (_mm_getcsr() | 0x8040);
#endif
}

json a2_config (int channels)
{
    std::vector<int> kernels, dilations;
    const int d[] = { 1, 3, 7, 17, 41, 101, 239 };
    for (int i = 0; i < 23; ++i)
    {
        kernels.push_back (i == 14 || i == 15 ? 15 : 6);
        dilations.push_back (i == 14 ? 1 : i == 15 ? 13 : d[(i < 14 ? i : i - 16) % 7]);
    }
    json array = { { "input_size", 1 },
                   { "condition_size", 1 },
                   { "channels", channels },
                   { "bottleneck", channels },
                   { "kernel_sizes", kernels },
                   { "dilations", dilations },
                   { "activation", json::array() },
                   { "layer1x1", { { "active", true }, { "groups", 1 } } },
                   { "head", { { "out_channels", 1 }, { "kernel_size", 16 }, { "bias", true } } } };
    for (int i = 0; i < 23; ++i)
        array["activation"].push_back ({ { "type", "LeakyReLU" }, { "negative_slope", 0.01 } });
    return json { { "layers", { array } }, { "head_scale", 0.02 } };
}

// Two arrays of 16 channels, ten layers each, tanh, the second gated.
json wide_config()
{
    const std::vector<int> dilations { 1, 2, 4, 8, 16, 32, 64, 128, 256, 512 };
    json a0 = { { "input_size", 1 },
                { "condition_size", 1 },
                { "channels", 16 },
                { "kernel_size", 3 },
                { "dilations", dilations },
                { "activation", "Tanh" },
                { "head", { { "out_channels", 8 }, { "kernel_size", 1 }, { "bias", false } } } };
    json a1 = { { "input_size", 16 },
                { "condition_size", 1 },
                { "channels", 8 },
                { "kernel_size", 3 },
                { "dilations", dilations },
                { "activation", "Tanh" },
                { "gating_mode", "gated" },
                { "head", { { "out_channels", 1 }, { "kernel_size", 1 }, { "bias", true } } } };
    return json { { "layers", { a0, a1 } }, { "head_scale", 0.02 } };
}

// Loads with weights of the right count: the count is found by offering one
// weight too many and reading it from the refusal message ("assigned N").
std::unique_ptr<nam::DSP> load (const json& config)
{
    auto file = [] (const json& config, size_t count) {
        std::mt19937 rng (1234);
        std::normal_distribution<float> normal (0.0f, 0.15f);
        std::vector<float> w (count);
        for (auto& v : w)
            v = normal (rng);
        w.back() = 0.05f;
        return json { { "version", "0.7.0" }, { "architecture", "WaveNet" }, { "config", config }, { "weights", w } };
    };
    size_t count = 0;
    try
    {
        json probe = config; // the general path names the count it needs
        probe["layers"][0]["slimmable"] = json::object();
        nam::get_dsp (file (probe, 1u << 20));
    }
    catch (const std::exception& e)
    {
        const std::string m = e.what();
        const auto at = m.find ("assigned ");
        if (at == std::string::npos)
            throw;
        count = std::stoul (m.substr (at + 9));
    }
    auto model = nam::get_dsp (file (config, count), nam::DspLoadOptions { false });
    model->SetPrewarmOnReset (false);
    return model;
}

void run (benchmark::State& state, nam::DSP& model)
{
    enable_flush_to_zero();
    const int block = (int) state.range (0);
    model.Reset (48000.0, block);
    model.prewarm();
    std::vector<float> signal ((size_t) block);
    std::mt19937 rng (99);
    std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
    for (auto& s : signal)
        s = uniform (rng);
    std::vector<float> buffer = signal;
    for (auto _ : state)
    {
        buffer = signal;
        float* channel = buffer.data();
        model.process (&channel, &channel, block);
        benchmark::DoNotOptimize (buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * block);
    state.counters["time_per_sample"] =
        benchmark::Counter ((double) block, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_A2Layout (benchmark::State& state, int channels, bool general)
{
    json config = a2_config (channels);
    if (general)
        config["layers"][0]["slimmable"] = json::object(); // not the A2 shape: the general path
    auto model = load (config);
    run (state, *model);
}

void BM_Wide16TwoArrays (benchmark::State& state)
{
    auto model = load (wide_config());
    run (state, *model);
}
} // namespace

BENCHMARK_CAPTURE (BM_A2Layout, fast / 3, 3, false)->Arg (64)->Arg (256)->Arg (2048)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (BM_A2Layout, general / 3, 3, true)->Arg (64)->Arg (256)->Arg (2048)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (BM_A2Layout, fast / 8, 8, false)->Arg (64)->Arg (256)->Arg (2048)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (BM_A2Layout, general / 8, 8, true)->Arg (64)->Arg (256)->Arg (2048)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_Wide16TwoArrays)->Arg (64)->Arg (256)->Arg (2048)->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN();
