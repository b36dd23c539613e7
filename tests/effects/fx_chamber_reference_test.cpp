// The chamber runs its tank in sub-blocks; the per-sample chamber it replaced
// is kept as the reference (tests/effects/reference). Both are driven through
// the same calls (types, shimmer, settings moved mid-run, switched off and
// on, a change of type with the tail in the lines) and must produce the same
// bytes, at common rates and at rates so low that the sub-blocks shrink to a
// few samples or to one.
#include "FxChamber.h"
#include "fx_measure.h"
#include "reference/FxChamber.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
struct ReferenceCase
{
    double rate;
    int preparedBlock;
    int hostBlock;
};

// Prepares, sets and drives one chamber of either kind through a fixed
// script; returns the channels it produced.
template <typename Chamber>
std::vector<std::vector<float>> render (const ReferenceCase& c, int type, bool shimmer, int numChannels)
{
    Chamber chamber;
    chamber.prepare (c.rate, c.preparedBlock);
    chamber.setShimmer (shimmer);
    chamber.setParams (0.7f, 0.6f, 0.8f, type);
    chamber.on = true;
    chamber.reset();
    chamber.setWidthTarget (0.7f);

    const int total = static_cast<int> (0.7 * c.rate);
    std::vector<std::vector<float>> x;
    for (int ch = 0; ch < numChannels; ++ch)
    {
        // Bursts of noise with silence between them, a different noise per
        // channel.
        auto noise = fxtest::whiteNoise (total, 0.4f, 7 + static_cast<unsigned> (ch));
        for (int i = 0; i < total; ++i)
            if ((i * 8 / total) % 2 == 1)
                noise[static_cast<size_t> (i)] = 0.0f;
        x.push_back (std::move (noise));
    }

    std::vector<float*> ptrs (x.size());
    for (int start = 0; start < total; start += c.hostBlock)
    {
        const int step = start * 10 / total;
        if (step == 4)
        {
            chamber.setParams (0.4f, 0.2f, 0.5f, type);
            chamber.setWidthTarget (1.0f);
        }
        chamber.on = step != 6;
        if (step == 8)
            chamber.setParams (0.4f, 0.2f, 0.5f, (type + 1) % 4);

        const int len = std::min (c.hostBlock, total - start);
        for (size_t ch = 0; ch < x.size(); ++ch)
            ptrs[ch] = x[ch].data() + start;
        juce::AudioBuffer<float> view (ptrs.data(), numChannels, len);
        chamber.process (view);
    }
    return x;
}

class FxChamberReference : public ::testing::TestWithParam<ReferenceCase>
{
};

TEST_P (FxChamberReference, SubBlocksMatchThePerSampleChamberBitForBit)
{
    const auto& c = GetParam();
    for (int type = 0; type < gravik::dsp::FxChamber::kNumTypes; ++type)
        for (bool shimmer : { false, true })
            for (int numChannels : { 1, 2 })
            {
                const auto where = std::string (gravik::dsp::FxChamber::typeName (type)) + (shimmer ? " shimmer" : "")
                                   + (numChannels == 1 ? " mono" : " stereo");
                const auto expected = render<gravik::reference::FxChamber> (c, type, shimmer, numChannels);
                const auto actual = render<gravik::dsp::FxChamber> (c, type, shimmer, numChannels);
                ASSERT_EQ (actual.size(), expected.size());
                for (size_t ch = 0; ch < expected.size(); ++ch)
                {
                    bool wetHeard = false;
                    for (size_t i = 0; i < expected[ch].size() && ! wetHeard; ++i)
                        wetHeard = expected[ch][i] != 0.0f && (i * 8 / expected[ch].size()) % 2 == 1;
                    EXPECT_TRUE (wetHeard) << where << ": the reference's tail is silent";

                    const auto mismatch = std::mismatch (expected[ch].begin(), expected[ch].end(), actual[ch].begin());
                    EXPECT_EQ (std::memcmp (expected[ch].data(), actual[ch].data(), expected[ch].size() * sizeof (float)), 0)
                        << where << ", channel " << ch << ": first difference at sample "
                        << (mismatch.first - expected[ch].begin());
                }
            }
}

INSTANTIATE_TEST_SUITE_P (RatesAndBlocks, FxChamberReference,
                          ::testing::Values (ReferenceCase { 48000.0, 512, 512 },
                                             ReferenceCase { 48000.0, 512, 37 },
                                             ReferenceCase { 48000.0, 512, 1 },
                                             ReferenceCase { 48000.0, 64, 1000 },
                                             ReferenceCase { 44100.0, 512, 512 },
                                             ReferenceCase { 44100.0, 512, 37 },
                                             ReferenceCase { 44100.0, 512, 1 },
                                             ReferenceCase { 22050.0, 512, 512 },
                                             ReferenceCase { 22050.0, 512, 37 },
                                             ReferenceCase { 22050.0, 512, 1 },
                                             ReferenceCase { 96000.0, 2048, 2048 },
                                             // Sub-blocks of a few samples, and of one.
                                             ReferenceCase { 2000.0, 512, 512 },
                                             ReferenceCase { 500.0, 512, 37 }),
                          [] (const auto& info) {
                              return std::to_string (static_cast<int> (info.param.rate)) + "Hz_prepared"
                                     + std::to_string (info.param.preparedBlock) + "_blocks"
                                     + std::to_string (info.param.hostBlock);
                          });
} // namespace
