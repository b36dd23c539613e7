#include "NamRateIsland.h"
#include "alloc_counter.h"
#include "nam/dsp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
// The model interface's own process passes channel 0 through: an identity model.
struct IdentityModel : nam::DSP
{
    explicit IdentityModel (int maxBlock) : nam::DSP (1, 1, 48000.0) { Reset (48000.0, maxBlock); }
};

// A guitar-band test signal: a sum of sines between 80 Hz and 5 kHz.
std::vector<float> guitarBandNoise (double rate, int samples, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> logFreq (std::log (80.0), std::log (5000.0)), phase (0.0, 6.283185307);
    std::vector<float> out (static_cast<size_t> (samples), 0.0f);
    for (int k = 0; k < 40; ++k)
    {
        const double w = 2.0 * 3.141592653589793 * std::exp (logFreq (rng)) / rate;
        const double p = phase (rng);
        for (int i = 0; i < samples; ++i)
            out[static_cast<size_t> (i)] += static_cast<float> (0.02 * std::sin (w * i + p));
    }
    return out;
}

// Runs `input` through the island in chunks: all of `block`, or random sizes
// from 1 to `block` when `randomChunks`.
std::vector<float> runIsland (NamRateIsland& island, nam::DSP& model, std::vector<float> input, int block,
                              bool randomChunks, unsigned seed = 7)
{
    std::mt19937 rng (seed);
    std::uniform_int_distribution<int> size (1, block);
    for (size_t start = 0; start < input.size();)
    {
        const int n = std::min<int> (randomChunks ? size (rng) : block, static_cast<int> (input.size() - start));
        island.process (model, input.data() + start, n);
        start += static_cast<size_t> (n);
    }
    return input;
}

// Delay of `output` against `input` by the peak of their cross-correlation,
// refined by a parabola through the peak and its neighbours.
double measureDelay (const std::vector<float>& input, const std::vector<float>& output, int skip, int maxLag)
{
    const int length = static_cast<int> (input.size()) - skip - maxLag;
    std::vector<double> corr (static_cast<size_t> (maxLag + 1));
    for (int lag = 0; lag <= maxLag; ++lag)
    {
        double sum = 0.0;
        for (int i = skip; i < skip + length; ++i)
            sum += double (input[static_cast<size_t> (i)]) * double (output[static_cast<size_t> (i + lag)]);
        corr[static_cast<size_t> (lag)] = sum;
    }
    int best = 0;
    for (int lag = 1; lag <= maxLag; ++lag)
        if (corr[static_cast<size_t> (lag)] > corr[static_cast<size_t> (best)])
            best = lag;
    if (best == 0 || best == maxLag)
        return best;
    const double a = corr[static_cast<size_t> (best - 1)], b = corr[static_cast<size_t> (best)],
                 c = corr[static_cast<size_t> (best + 1)];
    return best + 0.5 * (a - c) / (a - 2.0 * b + c);
}

struct DelayCase
{
    double rate;
    int block;
};

class RateIslandDelay : public ::testing::TestWithParam<DelayCase>
{
};

// The measured delay equals the reported latency for steady and random chunk
// sizes, nothing drops out, and the pass band comes through at unity.
TEST_P (RateIslandDelay, MeasuredDelayIsTheReportedLatencyForAnyChunking)
{
    const auto c = GetParam();
    const int samples = static_cast<int> (c.rate * 0.6);
    const auto input = guitarBandNoise (c.rate, samples, 11);

    for (const bool randomChunks : { false, true })
    {
        NamRateIsland island;
        island.prepare (c.rate, 48000.0, c.block);
        IdentityModel model (static_cast<int> (std::ceil (c.block * 48000.0 / c.rate)) + 8);
        const auto output = runIsland (island, model, input, c.block, randomChunks);

        EXPECT_EQ (island.dropoutCount(), 0u) << (randomChunks ? "random" : "steady");
        const int skip = static_cast<int> (c.rate * 0.05) + 4 * c.block;
        const double delay = measureDelay (input, output, skip, 400);
        // Whole-number rate ratios leave no priming that cancels the filters'
        // fraction of a sample, so the latency is the delay to within a quarter.
        EXPECT_NEAR (delay, island.latency, 0.25) << (randomChunks ? "random" : "steady");

        // Output is the input delayed by the latency, to a small error.
        double err = 0.0, ref = 0.0;
        for (int i = skip; i < samples; ++i)
        {
            const double x = input[static_cast<size_t> (i - island.latency)];
            const double d = output[static_cast<size_t> (i)] - x;
            err += d * d;
            ref += x * x;
        }
        EXPECT_LT (err / ref, 1.0e-3) << (randomChunks ? "random" : "steady");
    }
}

INSTANTIATE_TEST_SUITE_P (HostRates, RateIslandDelay,
                          ::testing::Values (DelayCase { 22050.0, 32 }, DelayCase { 22050.0, 512 },
                                             DelayCase { 44100.0, 32 }, DelayCase { 44100.0, 512 },
                                             DelayCase { 44100.0, 2048 }, DelayCase { 88200.0, 512 },
                                             DelayCase { 96000.0, 32 }, DelayCase { 96000.0, 2048 },
                                             DelayCase { 192000.0, 32 }, DelayCase { 192000.0, 512 }),
                          [] (const auto& info)
                          {
                              return std::to_string (static_cast<int> (info.param.rate)) + "Hz_block"
                                     + std::to_string (info.param.block);
                          });

// Two islands prepared alike give the same samples whatever their chunking:
// neighbouring amplifier models blended by the gain control stay aligned.
TEST (RateIsland, ChunkingDoesNotChangeTheOutput)
{
    for (const double rate : { 44100.0, 96000.0 })
    {
        const auto input = guitarBandNoise (rate, static_cast<int> (rate * 0.3), 3);
        NamRateIsland a, b;
        a.prepare (rate, 48000.0, 512);
        b.prepare (rate, 48000.0, 512);
        IdentityModel model (600);
        const auto steady = runIsland (a, model, input, 512, false);
        const auto random = runIsland (b, model, input, 512, true, 99);
        ASSERT_EQ (steady, random) << rate;
    }
}

TEST (RateIsland, MatchingRatesRunTheModelInPlaceWithoutDelay)
{
    struct Case
    {
        double hostRate;
        bool active;
    };
    for (const auto c : { Case { 48000.0, false }, Case { 48000.4, false }, Case { 47999.6, false },
                          Case { 48000.6, true }, Case { 0.0, false }, Case { 1.0, false } })
    {
        NamRateIsland island;
        island.prepare (c.hostRate, 48000.0, 256);
        EXPECT_EQ (island.isActive(), c.active) << c.hostRate;
        if (c.active)
            continue;
        EXPECT_EQ (island.latency, 0) << c.hostRate;
        IdentityModel model (64); // smaller than the block: the island cuts it up
        const auto input = guitarBandNoise (48000.0, 1000, 5);
        EXPECT_EQ (runIsland (island, model, input, 256, true), input) << c.hostRate;
    }
}

TEST (RateIsland, ResetHistoryStartsOverExactly)
{
    NamRateIsland island;
    island.prepare (44100.0, 48000.0, 512);
    IdentityModel model (600);
    const auto input = guitarBandNoise (44100.0, 8000, 21);

    const auto first = runIsland (island, model, input, 512, false);
    island.resetHistory();
    const auto second = runIsland (island, model, input, 512, false);
    EXPECT_EQ (first, second);
}

TEST (RateIsland, OversizedBlockComesBackSilentWithoutOverrun)
{
    NamRateIsland island;
    island.prepare (96000.0, 48000.0, 64);
    IdentityModel model (64);
    std::vector<float> huge (100000, 0.5f);
    island.process (model, huge.data(), static_cast<int> (huge.size()));
    for (float s : huge)
        ASSERT_EQ (s, 0.0f);
    EXPECT_GE (island.dropoutCount(), 1u);
}

TEST (RateIsland, ProcessDoesNotAllocate)
{
    KELPWIRE_REQUIRE_ALLOCATION_COUNTER();
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        NamRateIsland island;
        island.prepare (rate, 48000.0, 512);
        IdentityModel model (600);
        auto input = guitarBandNoise (rate, 512 * 20, 1);

        kelpwire::test::AllocationScope scope;
        for (int b = 0; b < 20; ++b)
            island.process (model, input.data() + 512 * b, 512);
        island.resetHistory();
        EXPECT_EQ (scope.count(), 0u) << rate;
    }
}
} // namespace
