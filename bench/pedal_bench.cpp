// Cost of the drive pedals: every pedal (in its heaviest voicing) at 44.1,
// 48 and 96 kHz, stereo, 64-, 128- and 512-sample blocks, and the worst board
// of four pedals (the three 8x pedals and the heaviest 4x one), also with
// every switch of the four on (Rivuv Orange, Durod Square, Zoroz Crunch and
// Scoop, Zired Crush), the board the chain benchmark's worst case runs.
//
// Counters: ns_per_sample = nanoseconds per input sample frame (both
// channels), rt_pct = percent of one core needed to keep up in real time.
//
//   ./bench/pedal_bench --benchmark_min_time=0.5

#include "effects/PedalChaos.h"
#include "effects/PedalHyper.h"
#include "effects/PedalRz4.h"
#include "effects/PedalScream.h"
#include "effects/PedalSnarl.h"
#include "effects/PedalZoroz.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace
{
using namespace gravik::dsp;

// The frame alone (high-pass, oversampling, DC blocker, gain, limiter) with a
// core that runs only the DC blocker: the share of every pedal's cost that is
// not its own circuit.
class FramePedal : public PedalBase
{
public:
    void prepare (double rate, int block, int log2Factor)
    {
        prepareBase (rate, block, log2Factor);
        reset();
    }

protected:
    void processCore (juce::dsp::AudioBlock<float>& block, int numSamples, int numChannels) noexcept override
    {
        struct Nothing
        {
        } state;
        const auto frame = coreBlock (state, block, numSamples, numChannels);
        auto dc = *frame.outputDc;
        lanes::runPasses (frame.left, frame.right, numSamples, [&dc] (lanes::Pair x) { return dc.process (x); });
        *frame.outputDc = dc;
    }
};

struct Pedal
{
    std::unique_ptr<PedalBase> pedal;
    std::function<void()> apply;
};

// Index order of the board; each in the voicing that costs the most.
Pedal makePedal (int index, double rate, int block)
{
    Pedal p;
    switch (index)
    {
        case 0: { auto* s = new PedalScream(); s->prepare (rate, block); p.apply = [s] { s->setParams (0.8f, 0.6f, 0.75f, 0.66f, true); }; p.pedal.reset (s); break; }
        case 1: { auto* s = new PedalSnarl(); s->prepare (rate, block); p.apply = [s] { s->setParams (0.8f, 0.5f, 0.75f, 0.66f, false); }; p.pedal.reset (s); break; }
        case 2: { auto* s = new PedalHyper(); s->prepare (rate, block); p.apply = [s] { s->setParams (0.8f, 0.5f, 0.6f, 0.66f, false); }; p.pedal.reset (s); break; }
        case 3: { auto* s = new PedalChaos(); s->prepare (rate, block); p.apply = [s] { s->setParams (0.8f, 0.5f, 0.5f, 0.75f, 0.66f, true); }; p.pedal.reset (s); break; }
        case 4: { auto* s = new PedalGrimmock(); s->prepare (rate, block); p.apply = [s] { s->applyParams (0.8f, 0.5f, 0.75f); }; p.pedal.reset (s); break; }
        case 5: { auto* s = new PedalRz4(); s->prepare (rate, block); p.apply = [s] { s->setParams (0.8f, 0.5f, 0.75f, 0.5f, true); }; p.pedal.reset (s); break; }
        case 6: { auto* s = new PedalZoroz(); s->prepare (rate, block); p.apply = [s] { s->setParams (0.75f, 0.5f, 0.7f, 0.66f, true, true); }; p.pedal.reset (s); break; }
        // The voicings of the board with every switch on (Orange, Square; no burn).
        case 9: { auto* s = new PedalSnarl(); s->prepare (rate, block); p.apply = [s] { s->setParams (0.8f, 0.5f, 0.75f, 0.66f, true); }; p.pedal.reset (s); break; }
        case 10: { auto* s = new PedalHyper(); s->prepare (rate, block); p.apply = [s] { s->setParams (0.8f, 0.5f, 0.0f, 0.66f, true); }; p.pedal.reset (s); break; }
        default: { auto* s = new FramePedal(); s->prepare (rate, block, index == 7 ? 2 : 3); s->mixTarget = 0.66f; p.apply = [] {}; p.pedal.reset (s); break; }
    }
    p.pedal->on = true;
    return p;
}

void runBoard (benchmark::State& state, const std::vector<int>& indices)
{
    const double rate = (double) state.range (0);
    const int block = (int) state.range (1);
    std::vector<Pedal> board;
    for (int i : indices)
        board.push_back (makePedal (i, rate, block));

    // A guitar-like signal: a decaying low note plus some noise, looped.
    const int length = 1 << 16;
    std::vector<float> source ((size_t) length);
    std::mt19937 rng (1);
    std::uniform_real_distribution<float> u (-0.02f, 0.02f);
    for (int n = 0; n < length; ++n)
        source[(size_t) n] = 0.4f * (float) std::sin (2.0 * M_PI * 82.4 * n / rate) + u (rng);

    juce::AudioBuffer<float> buffer (2, block);
    int position = 0;
    for (auto _ : state)
    {
        // Fresh input each block, as from the host (the copy is part of the
        // measured time, a few hundred nanoseconds per block).
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, source.data() + position, block);
        position = (position + block) % (length - block);
        for (auto& p : board)
        {
            p.apply();
            p.pedal->process (buffer);
        }
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    const double frames = (double) state.iterations() * block;
    state.counters["ns_per_sample"] = benchmark::Counter (frames * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["rt_pct"] = benchmark::Counter (frames / rate / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void rateAndBlockArgs (benchmark::internal::Benchmark* b)
{
    for (int rate : { 44100, 48000, 96000 })
        for (int block : { 64, 128, 512 })
            b->Args ({ rate, block });
    b->Unit (benchmark::kMicrosecond);
}

void BM_Dariva (benchmark::State& s) { runBoard (s, { 0 }); }
void BM_Rivuv (benchmark::State& s) { runBoard (s, { 1 }); }
void BM_Durod (benchmark::State& s) { runBoard (s, { 2 }); }
void BM_Zired (benchmark::State& s) { runBoard (s, { 3 }); }
void BM_Grimmock (benchmark::State& s) { runBoard (s, { 4 }); }
void BM_Rz4 (benchmark::State& s) { runBoard (s, { 5 }); }
void BM_Zoroz (benchmark::State& s) { runBoard (s, { 6 }); }
void BM_WorstBoard (benchmark::State& s) { runBoard (s, { 1, 2, 6, 3 }); }
void BM_RivuvOrange (benchmark::State& s) { runBoard (s, { 9 }); }
void BM_DurodSquare (benchmark::State& s) { runBoard (s, { 10 }); }
void BM_WorstBoardSwitchesOn (benchmark::State& s) { runBoard (s, { 9, 10, 6, 3 }); }
void BM_Frame4x (benchmark::State& s) { runBoard (s, { 7 }); }
void BM_Frame8x (benchmark::State& s) { runBoard (s, { 8 }); }

BENCHMARK (BM_Dariva)->Apply (rateAndBlockArgs);
BENCHMARK (BM_Rivuv)->Apply (rateAndBlockArgs);
BENCHMARK (BM_Durod)->Apply (rateAndBlockArgs);
BENCHMARK (BM_Zired)->Apply (rateAndBlockArgs);
BENCHMARK (BM_Grimmock)->Apply (rateAndBlockArgs);
BENCHMARK (BM_Rz4)->Apply (rateAndBlockArgs);
BENCHMARK (BM_Zoroz)->Apply (rateAndBlockArgs);
BENCHMARK (BM_WorstBoard)->Apply (rateAndBlockArgs);
BENCHMARK (BM_RivuvOrange)->Apply (rateAndBlockArgs);
BENCHMARK (BM_DurodSquare)->Apply (rateAndBlockArgs);
BENCHMARK (BM_WorstBoardSwitchesOn)->Apply (rateAndBlockArgs);
BENCHMARK (BM_Frame4x)->Apply (rateAndBlockArgs);
BENCHMARK (BM_Frame8x)->Apply (rateAndBlockArgs);
// The building blocks alone, per oversampled sample of one channel: a high
// drive low note through each clipper, and a biquad.
std::vector<float> highDriveNote()
{
    std::vector<float> x (1 << 14);
    for (size_t n = 0; n < x.size(); ++n)
        x[n] = (float) (30.0 * std::sin (2.0 * M_PI * 82.4 * (double) n / 384000.0) + 0.03);
    return x;
}

void BM_TanhClipperStep (benchmark::State& state)
{
    const auto x = highDriveNote();
    TanhClipper c;
    c.setSlopes (1.06f, 0.967f);
    float acc = 0.0f;
    for (auto _ : state)
        for (float v : x)
            acc += c.process (v);
    benchmark::DoNotOptimize (acc);
    state.counters["ns_per_step"] = benchmark::Counter ((double) state.iterations() * x.size() * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_HardClipperStep (benchmark::State& state)
{
    const auto x = highDriveNote();
    HardClipper c;
    float acc = 0.0f;
    for (auto _ : state)
        for (float v : x)
            acc += c.process (v);
    benchmark::DoNotOptimize (acc);
    state.counters["ns_per_step"] = benchmark::Counter ((double) state.iterations() * x.size() * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_BiquadStep (benchmark::State& state)
{
    const auto x = highDriveNote();
    Biquad b;
    b.setCoefficients (rbj::peakingDb (700.0, 384000.0, 0.9, -7.5));
    float acc = 0.0f;
    for (auto _ : state)
        for (float v : x)
            acc += b.process (v);
    benchmark::DoNotOptimize (acc);
    state.counters["ns_per_step"] = benchmark::Counter ((double) state.iterations() * x.size() * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK (BM_TanhClipperStep)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_HardClipperStep)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_BiquadStep)->Unit (benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
