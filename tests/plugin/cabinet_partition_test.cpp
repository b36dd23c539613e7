// The cabinet's convolution against a direct convolution, whatever block the
// host announced and whatever it then sends: the engines run with a bounded
// partition, and the result must be the same response with no added delay
// and no allocation on the audio thread.
#include "alloc_counter.h"
#include "CabinetStage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace kelpwire;
using namespace kelpwire::test;

namespace
{
constexpr double kRate = 48000.0;

struct BlockCase
{
    int prepared; // the maximum block announced
    int block;    // the block sent
};

class CabinetPartition : public ::testing::TestWithParam<BlockCase>
{
};

// A decaying noise response per channel, longer than any partition.
juce::AudioBuffer<float> noiseResponse (int length)
{
    juce::AudioBuffer<float> response (2, length);
    std::mt19937 rng (11);
    std::normal_distribution<float> noise (0.0f, 0.2f);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            response.setSample (ch, i, noise (rng) * std::exp (-5.0f * static_cast<float> (i) / static_cast<float> (length)));
    return response;
}

TEST_P (CabinetPartition, MatchesTheDirectConvolutionWithoutDelay)
{
    const auto [prepared, block] = GetParam();
    constexpr int length = 3000;
    const auto response = noiseResponse (length);

    CabinetStage stage;
    UserResponse user;
    user.buffer = response;
    user.sampleRate = kRate;
    stage.installUserResponse (std::move (user));
    stage.prepare (kRate, prepared);
    stage.activateChoice (4.0f);
    EXPECT_LE (stage.convolutionBlockSize.load(), cabinet::kMaxPartition);
    auto* engine = stage.pickUp();
    ASSERT_NE (engine, nullptr);
    EXPECT_EQ (engine->getLatency(), 0);

    // One second of noise in both channels, different per channel.
    const int total = 48000;
    juce::AudioBuffer<float> input (2, total), output (2, total);
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> u (-0.5f, 0.5f);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < total; ++i)
            input.setSample (ch, i, u (rng));

    juce::AudioBuffer<float> chunk (2, block);
    std::size_t allocations = 0;
    for (int start = 0; start < total; start += block)
    {
        const int n = std::min (block, total - start);
        chunk.setSize (2, n, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
            chunk.copyFrom (ch, 0, input, ch, start, n);
        {
            AllocationScope scope;
            stage.convolve (*engine, chunk, 2);
            allocations += scope.count();
        }
        for (int ch = 0; ch < 2; ++ch)
            output.copyFrom (ch, start, chunk, ch, 0, n);
    }
    if (allocationCountingAvailable())
    {
        EXPECT_EQ (allocations, 0u);
    }

    // The last 0.1 s (past the engine's fade-in after preparation) against
    // the direct sum in double.
    for (int ch = 0; ch < 2; ++ch)
    {
        const float* x = input.getReadPointer (ch);
        const float* h = response.getReadPointer (ch);
        double worst = 0.0, peak = 0.0;
        for (int i = total - 4800; i < total; ++i)
        {
            double y = 0.0;
            for (int k = 0; k < length; ++k)
                y += static_cast<double> (h[k]) * x[i - k];
            peak = std::max (peak, std::abs (y));
            worst = std::max (worst, std::abs (y - output.getSample (ch, i)));
        }
        EXPECT_LT (worst, 1.0e-4 * peak) << "channel " << ch << ", peak " << peak;
    }
}

INSTANTIATE_TEST_SUITE_P (HostBlocks, CabinetPartition,
                          ::testing::Values (BlockCase { 128, 128 }, BlockCase { 300, 300 }, BlockCase { 16, 16 },
                                             BlockCase { 4096, 32 }, BlockCase { 8192, 64 }, BlockCase { 8192, 8192 },
                                             BlockCase { 8192, 100 }),
                          [] (const auto& info)
                          { return "prepared" + std::to_string (info.param.prepared) + "_block" + std::to_string (info.param.block); });
} // namespace
