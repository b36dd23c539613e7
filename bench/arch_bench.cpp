// Time per sample of the LSTM (one layer, hidden 16 and 32) and of the Linear
// model's two forms (direct and partitioned FFT) at filter lengths around the
// "auto" threshold and at 2048 and 8192 taps, in blocks of 64 and 512 frames
// at 48 kHz with flush-to-zero on.
//
//   ./build/bench/kelpwire_bench_arch --benchmark_min_time=0.5
//
// "time_per_sample" is the figure to read. Targets on the build machine:
// LSTM/16 at or below 350 ns, LSTM/32 at or below 900 ns.

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "nam/linear.h"
#include "nam/lstm.h"

#if defined(__SSE__)
    #include <xmmintrin.h>
#endif

namespace
{
void enable_flush_to_zero()
{
#if defined(__SSE__)
    _mm_setcsr (_mm_getcsr() | 0x8040);
#endif
}

std::vector<float> noise (size_t n, unsigned seed, float amplitude)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    std::vector<float> v (n);
    for (auto& x : v)
        x = dist (rng);
    return v;
}

void run (benchmark::State& state, nam::DSP& model, int block)
{
    enable_flush_to_zero();
    model.Reset (48000.0, block);
    std::vector<float> buffer = noise ((size_t) block, 3, 0.5f);
    for (auto _ : state)
    {
        float* p = buffer.data();
        model.process (&p, &p, block);
        benchmark::DoNotOptimize (buffer.data());
        // Keep the signal bounded and non-trivial.
        for (auto& v : buffer)
            v = v * 0.5f + 0.1f;
    }
    state.counters["time_per_sample"] =
        benchmark::Counter ((double) block, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_LSTM (benchmark::State& state)
{
    const int hidden = (int) state.range (0);
    const int block = (int) state.range (1);
    const size_t count = (size_t) (4 * hidden * (1 + hidden) + 6 * hidden + hidden + 1);
    auto weights = noise (count, 7, 0.3f);
    nam::lstm::LSTM model (1, 1, 1, 1, hidden, weights, 48000.0);
    model.SetPrewarmOnReset (false);
    run (state, model, block);
}

void BM_Linear (benchmark::State& state, nam::LinearImplementation implementation)
{
    const int taps = (int) state.range (0);
    const int block = (int) state.range (1);
    auto weights = noise ((size_t) taps, 5, 0.05f);
    nam::Linear model (1, 1, taps, false, weights, 48000.0, implementation);
    model.SetPrewarmOnReset (false);
    run (state, model, block);
}
} // namespace

BENCHMARK (BM_LSTM)->ArgsProduct ({ { 16, 32 }, { 64, 512 } });
BENCHMARK_CAPTURE (BM_Linear, direct, nam::LinearImplementation::Direct)
    ->ArgsProduct ({ { 256, 257, 512, 1024, 2048, 8192 }, { 64, 512 } });
BENCHMARK_CAPTURE (BM_Linear, fft, nam::LinearImplementation::FFT)->ArgsProduct ({ { 256, 257, 512, 1024, 2048, 8192 }, { 64, 512 } });

BENCHMARK_MAIN();
