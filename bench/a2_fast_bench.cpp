// Time per sample of the A2 fast models after prewarm, at 48 kHz, with
// flush-to-zero and denormals-are-zero on (as on a real audio thread).
//
//   ./build/bench/kelpwire_bench_a2 --benchmark_min_time=0.5
//   ./build/bench/kelpwire_bench_a2 --benchmark_filter='isa:2'   # one instruction set
//
// Reported: the "time_per_sample" counter (seconds, "31.2n" = 31.2 ns) for each
// channel count, block size and kernel instruction set (isa 0 = baseline x86-64,
// 1 = AVX2 + FMA, 2 = AVX-512; the model picks the best the processor has).

#include "nam/a2_fast.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#if defined(__SSE__)
    #include <xmmintrin.h>
#endif

namespace
{
using namespace nam::wavenet::a2_fast;

void enableFlushToZero()
{
#if defined(__SSE__)
    _mm_setcsr (_mm_getcsr() | 0x8040); // FTZ | DAZ
#endif
}

// Weights of a plausible trained size: small, random, fixed seed.
std::vector<float> randomWeights (int channels)
{
    std::mt19937 rng (1234);
    std::normal_distribution<float> normal (0.0f, 0.25f);
    std::vector<float> weights ((size_t) weight_count (channels));
    for (auto& w : weights)
        w = normal (rng);
    weights.back() = 0.05f; // head scale
    return weights;
}

// range(0): block size; range(1): kernel instruction set (0 baseline, 1 AVX2,
// 2 AVX-512; skipped when the processor lacks it).
template <int C>
void BM_A2Fast (benchmark::State& state)
{
    enableFlushToZero();
    const int block = (int) state.range (0);
    const auto isa = (KernelIsa) state.range (1);
    if (! select_kernel_isa (isa))
    {
        state.SkipWithError ("instruction set not available on this processor");
        return;
    }
    A2FastModel<C> model (randomWeights (C), 48000.0);
    model.SetPrewarmOnReset (false);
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
        buffer = signal; // copy stays in place: same size, no allocation
        float* channel = buffer.data();
        model.process (&channel, &channel, block);
        benchmark::DoNotOptimize (buffer.data());
        benchmark::ClobberMemory();
    }
    select_kernel_isa (std::nullopt);
    state.SetItemsProcessed (state.iterations() * block);
    // Seconds per sample: printed with an SI prefix, e.g. "31.2n" = 31.2 ns.
    state.counters["time_per_sample"] = benchmark::Counter ((double) block, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK (BM_A2Fast<3>)
    ->ArgNames ({ "block", "isa" })
    ->ArgsProduct ({ benchmark::CreateRange (32, 2048, 2), { 2, 1, 0 } })
    ->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_A2Fast<8>)
    ->ArgNames ({ "block", "isa" })
    ->ArgsProduct ({ benchmark::CreateRange (32, 2048, 2), { 2, 1, 0 } })
    ->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN();
