// Cost of the pitch transposer and the shimmer voice.
//
// Each iteration runs 10 s of a plucked-note test signal through the shifter
// in 64-sample blocks and times every block. Reported counters:
//   ns_per_frame   average time per (stereo) frame
//   core_percent   processing time as a share of the audio's duration
//   worst_block_us slowest 64-sample block (the period estimate runs in
//                  bursts, so blocks are uneven); the block lasts
//                  block_budget_us at the rate. See runBlocks for how
//                  preemption by other processes is kept out of it.

#include "pitch/transpose.h"
#include "pitch/voice.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 64;
constexpr double kSeconds = 10.0;

// Plucked notes: eight decaying harmonics, a new note every 400 ms over
// two octaves of a guitar's low range; the last second fades to silence.
std::vector<float> pluckedNotes (double rate, double seconds, bool endInSilence)
{
    const auto total = static_cast<std::size_t> (rate * seconds);
    const auto noteLength = static_cast<std::size_t> (0.4 * rate);
    const double notes[] = { 82.41, 110.0, 146.8, 196.0, 246.9, 329.6, 220.0, 164.8 };
    std::vector<float> out (total, 0.0f);
    for (std::size_t n = 0; n < total; ++n)
    {
        const std::size_t note = n / noteLength;
        const double f = notes[note % std::size (notes)];
        const double t = static_cast<double> (n % noteLength) / rate;
        double v = 0.0;
        for (int k = 1; k <= 8; ++k)
            v += std::sin (2.0 * std::numbers::pi * k * f * t) / k * std::exp (-t * (3.0 + k));
        out[n] = static_cast<float> (0.4 * v);
        if (endInSilence && static_cast<double> (n) > rate * (seconds - 4.0))
            out[n] = 0.0f;
    }
    return out;
}

// Runs the whole signal once per iteration from a freshly prepared shifter
// (`start`), timing every block. A block's cost is the same in every
// iteration, so the worst block is taken over the per-block minimum across
// iterations: that removes the spikes of preemption by other processes
// (the raw maximum is reported as well).
template <typename Start, typename Process>
void runBlocks (benchmark::State& state, const std::vector<float>& source, int channels, Start&& start, Process&& process)
{
    std::vector<float> left (source.size()), right (source.size());
    const std::size_t blocks = source.size() / kBlock;
    std::vector<double> fastest (blocks, 1e300);
    double rawWorst = 0.0;
    double total = 0.0;
    std::int64_t frames = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        std::copy (source.begin(), source.end(), left.begin());
        std::copy (source.begin(), source.end(), right.begin());
        start();
        state.ResumeTiming();
        for (std::size_t b = 0; b < blocks; ++b)
        {
            float* block[2] = { left.data() + b * kBlock, right.data() + b * kBlock };
            const auto t0 = std::chrono::steady_clock::now();
            process (block, channels, kBlock);
            const auto t1 = std::chrono::steady_clock::now();
            const double ns = std::chrono::duration<double, std::nano> (t1 - t0).count();
            fastest[b] = std::min (fastest[b], ns);
            rawWorst = std::max (rawWorst, ns);
            total += ns;
        }
        benchmark::DoNotOptimize (left.data());
        benchmark::ClobberMemory();
        frames += static_cast<std::int64_t> (blocks * kBlock);
    }
    state.counters["ns_per_frame"] = total / static_cast<double> (frames);
    state.counters["core_percent"] = 100.0 * (total * 1e-9) / (static_cast<double> (frames) / kRate);
    state.counters["worst_block_us"] = *std::max_element (fastest.begin(), fastest.end()) * 1e-3;
    state.counters["worst_block_raw_us"] = rawWorst * 1e-3;
    state.counters["block_budget_us"] = 1e6 * kBlock / kRate;
    state.SetItemsProcessed (frames);
}

// Transposer, 48 kHz stereo, switched on at +5 (state.range(0) selects the
// signal: 0 notes throughout, 1 notes then four seconds of silence).
void BM_TransposeStereo (benchmark::State& state)
{
    const bool silenceAtEnd = state.range (0) == 1;
    const int semitones = static_cast<int> (state.range (1));
    const auto source = pluckedNotes (kRate, kSeconds, silenceAtEnd);
    halvex::pitch::Transpose transpose;
    transpose.setSemitones (semitones);
    transpose.setEnabled (true);
    runBlocks (
        state, source, 2, [&] { transpose.prepare (kRate, kBlock, 2); },
        [&] (float* const* ch, int c, int n) { transpose.process (ch, c, n); });
}
BENCHMARK (BM_TransposeStereo)
    ->ArgNames ({ "silent_end", "semitones" })
    ->Args ({ 0, 5 })
    ->Args ({ 0, -12 })
    ->Args ({ 0, 12 })
    ->Args ({ 1, 5 })
    ->Unit (benchmark::kMillisecond)
    ->Iterations (5);

// The shimmer voice: one channel at +12.
void BM_VoiceMonoOctaveUp (benchmark::State& state)
{
    const auto source = pluckedNotes (kRate, kSeconds, false);
    halvex::pitch::Voice voice;
    voice.setSemitones (12);
    runBlocks (
        state, source, 1, [&] { voice.prepare (kRate, kBlock, 1); },
        [&] (float* const* ch, int, int n) { voice.process (ch[0], n); });
}
BENCHMARK (BM_VoiceMonoOctaveUp)->Unit (benchmark::kMillisecond)->Iterations (5);
} // namespace

BENCHMARK_MAIN();
