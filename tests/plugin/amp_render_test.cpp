// The amplifier render: weight ramps, the per-model alignment delays across
// chunk boundaries, blends of neighbouring models without comb filtering, the
// history cleared by the amplifier bypass, and the reported latency measured
// with an impulse at every host rate.
#include "alloc_counter.h"
#include "amp_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>

using namespace kelpwire::test;
using namespace kelpwire::amp;

namespace
{
// Runs a mono signal through the processor's amplifier stage (stereo buses,
// both inputs equal) in chunks of the given sizes, as the audio thread, and
// returns channel 0.
std::vector<float> run (KELPWIREAudioProcessor& p, const std::vector<float>& input, const std::vector<int>& chunks,
                        std::size_t* allocations = nullptr)
{
    std::vector<float> out;
    size_t pos = 0;
    for (size_t c = 0; pos < input.size(); ++c)
    {
        const int n = std::min<int> (chunks[c % chunks.size()], (int) (input.size() - pos));
        juce::AudioBuffer<float> buffer (2, n);
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, input.data() + pos, n);
        {
            AudioThreadMarker audio;
            AllocationScope scope;
            renderAmplifierAlone (p, buffer);
            if (allocations != nullptr)
                *allocations += scope.count();
        }
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
        pos += (size_t) n;
    }
    return out;
}

std::vector<int> randomChunks (int maxSize, unsigned seed, int count = 4000)
{
    std::mt19937 rng (seed);
    std::uniform_int_distribution<int> size (1, maxSize);
    std::vector<int> sizes ((size_t) count);
    for (auto& s : sizes)
        s = size (rng);
    return sizes;
}

class AmpRender : public ::testing::Test
{
protected:
    void TearDown() override
    {
        if (allocationCountingAvailable())
        {
            EXPECT_EQ (allocations, 0u);
        }
        EXPECT_EQ (AudioThreadMarker::windowsFreedOnAudioThread().load(), 0);
    }

    ServeTestModels serve;
    WatchWindowFrees watch;
    std::size_t allocations = 0;
};

TEST_F (AmpRender, WeightsRampLinearlyAcrossTheChunk)
{
    KELPWIREAudioProcessor p;
    setUpForAmpMeasurement (p, 6.0f);
    p.prepareToPlay (48000.0, 512);
    run (p, std::vector<float> (1024, 0.25f), { 512 }, &allocations);

    setPlainValue (p, "ampProfile", 6.5f); // same centre: no new window
    const auto out = run (p, std::vector<float> (512, 0.25f), { 512 }, &allocations);
    for (int i = 2; i < 512; ++i) // model 7 starts from its (silent) alignment history
    {
        const float w7 = 0.5f * (float) i / 512.0f;
        const float expected = 0.25f * ((1.0f - w7) * testModelGain (false, 6) + w7 * testModelGain (false, 7));
        ASSERT_NEAR (out[(size_t) i], expected, 2e-6f) << i;
    }
    EXPECT_NEAR (p.amp.slotWeights()[0], 0.0f, 1e-6f);
    EXPECT_NEAR (p.amp.slotWeights()[1], 0.5f, 1e-6f);
    EXPECT_NEAR (p.amp.slotWeights()[2], 0.5f, 1e-6f);
}

TEST_F (AmpRender, OnlyWeightedModelsRun)
{
    KELPWIREAudioProcessor p;
    setUpForAmpMeasurement (p, 1.0f);
    p.prepareToPlay (44100.0, 64);
    std::vector<float> input (4096);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = 0.3f * std::sin (0.05f * (float) i);
    run (p, input, { 64 }, &allocations);
    EXPECT_EQ (p.amp.activeWindow()->slots[0].modelIndex, 1);
    EXPECT_EQ (p.amp.slotWeights(), (std::array<float, 3> { 1.0f, 0.0f, 0.0f }));
    // The islands of the unweighted slots never ran: no output queued there.
    EXPECT_EQ (p.amp.leftIsland (p.amp.slotIslands()[0]).dropoutCount(), 0u);
    EXPECT_TRUE (p.amp.leftIsland (p.amp.slotIslands()[0]).isActive());
}

// The alignment delay of each model, measured with an impulse and chunks as
// short as one sample (shorter than the delay): the result must not depend on
// how the stream is cut.
TEST_F (AmpRender, AlignmentDelaysHoldAcrossAnyChunking)
{
    for (bool channelB : { false, true })
    {
        for (int model = 1; model <= 9; ++model)
        {
            SCOPED_TRACE (testing::Message() << (channelB ? "B" : "A") << model);
            std::vector<float> input (300, 0.0f);
            input[40] = 0.5f;
            input[41] = -0.25f;
            std::vector<std::vector<float>> outputs;
            for (const auto& chunks : { std::vector<int> { 300 }, std::vector<int> { 1, 2, 1, 3, 2, 5 }, randomChunks (7, (unsigned) model) })
            {
                KELPWIREAudioProcessor p;
                setUpForAmpMeasurement (p, (float) model, channelB);
                p.prepareToPlay (48000.0, 300);
                outputs.push_back (run (p, input, chunks, &allocations));
            }
            int peak = 0;
            for (int i = 0; i < 300; ++i)
                if (std::abs (outputs[0][(size_t) i]) > std::abs (outputs[0][(size_t) peak]))
                    peak = i;
            EXPECT_EQ (peak - 40, kAmpAlignDelay[channelB ? 1 : 0][model]);
            EXPECT_NEAR (outputs[0][(size_t) peak], 0.5f * testModelGain (channelB, model), 1e-5f);
            for (size_t k = 1; k < outputs.size(); ++k)
                for (size_t i = 0; i < 300; ++i)
                    ASSERT_NEAR (outputs[k][i], outputs[0][i], 1e-7f) << "chunking " << k << ", sample " << i;
        }
    }
}

TEST_F (AmpRender, AmpBypassClearsTheAlignmentHistory)
{
    KELPWIREAudioProcessor p;
    setUpForAmpMeasurement (p, 1.0f); // model 1 of channel A: 3 samples of alignment
    p.prepareToPlay (48000.0, 64);
    run (p, std::vector<float> (256, 0.25f), { 64 }, &allocations);
    setPlainValue (p, "ampbypass", 1.0f);
    const auto bypassed = run (p, std::vector<float> (64, 0.25f), { 64 }, &allocations);
    EXPECT_NEAR (bypassed[10], 0.25f, 1e-6f);
    setPlainValue (p, "ampbypass", 0.0f);
    const auto back = run (p, std::vector<float> (64, 0.25f), { 64 }, &allocations);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (back[(size_t) i], 0.0f) << i;
    EXPECT_NEAR (back[3], 0.25f * testModelGain (false, 1), 1e-6f);
}

// Discrete-time Fourier transform of h at f Hz.
std::complex<double> dtft (const std::vector<float>& h, double f, double rate)
{
    std::complex<double> sum = 0.0;
    for (size_t i = 0; i < h.size(); ++i)
        sum += (double) h[i] * std::polar (1.0, -2.0 * 3.141592653589793 * f * (double) i / rate);
    return sum;
}

// Models whose own delays (at the model rate) complement the alignment delays
// (at the host rate) so that at 48 kHz every model's output lines up, and a
// blend of two neighbours is exactly the blend of their gains at every
// frequency. At other rates the alignment delays stay whole host samples, so
// the residual offset between the two models is known and the measured blend
// must match the two-path response it predicts: no comb notch in the guitar
// band, and none of the deep ripple two misaligned islands would give. The
// second model starts running mid-stream, with the host cutting its blocks at
// random, so its island starts on a different call than the first's.
TEST_F (AmpRender, BlendingNeighboursShowsNoCombNotch)
{
    std::array<int, 10> delaysA {}, delaysB {};
    for (int m = 1; m <= 9; ++m)
    {
        delaysA[(size_t) m] = 4 - kAmpAlignDelay[0][m];
        delaysB[(size_t) m] = 4 - kAmpAlignDelay[1][m];
    }
    TestModelFiles::instance().installAmpSet (delaysA, delaysB);

    for (double rate : { 48000.0, 44100.0, 96000.0 })
    {
        for (const auto& [channelB, low] : { std::pair { false, 5 }, std::pair { true, 2 }, std::pair { false, 1 } })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, channel " << (channelB ? "B" : "A") << ", models " << low
                                             << "/" << low + 1);
            const int block = 256;
            const auto chunks = randomChunks (block, (unsigned) (rate + low));
            // A short Hann pulse: band-limited, so that the islands' sample
            // rate conversion treats it the same whatever their phase.
            std::vector<float> impulse (4096, 0.0f);
            for (int k = -4; k <= 4; ++k)
                impulse[(size_t) (1000 + k)] = 0.5f * (0.5f + 0.5f * std::cos (3.141592653589793f * (float) k / 5.0f));
            std::vector<float> warm (3001, 0.0f);

            // Reference: the lower model alone.
            KELPWIREAudioProcessor single;
            setUpForAmpMeasurement (single, (float) low, channelB);
            single.prepareToPlay (rate, block);
            run (single, warm, chunks, &allocations);
            const auto h1 = run (single, impulse, chunks, &allocations);

            // The blend: starts on the lower model alone, moves to half-way.
            KELPWIREAudioProcessor blend;
            setUpForAmpMeasurement (blend, (float) low, channelB);
            blend.prepareToPlay (rate, block);
            run (blend, std::vector<float> (1000, 0.0f), chunks, &allocations);
            setPlainValue (blend, "ampProfile", (float) low + 0.5f);
            blend.pollChangeFlags();
            run (blend, std::vector<float> (2001, 0.0f), randomChunks (block, 99), &allocations);
            ASSERT_EQ (blend.amp.fade.phase, 0);
            const auto h2 = run (blend, impulse, chunks, &allocations);

            const auto& own = channelB ? delaysB : delaysA;
            const auto pathDelay = [&] (int m) { return own[(size_t) m] * rate / 48000.0 + kAmpAlignDelay[channelB ? 1 : 0][m]; };
            const double offset = pathDelay (low + 1) - pathDelay (low);
            const double gLow = testModelGain (channelB, low), gHigh = testModelGain (channelB, low + 1);
            for (double f = 80.0; f <= 5000.0; f *= 1.12)
            {
                const auto predicted = (0.5 * gLow + 0.5 * gHigh * std::polar (1.0, -2.0 * 3.141592653589793 * f * offset / rate)) / gLow;
                const double db = 20.0 * std::log10 (std::abs (dtft (h2, f, rate)) / (std::abs (predicted) * std::abs (dtft (h1, f, rate))));
                // For scale: two equal paths 3 samples apart at 48 kHz lose
                // 5 dB at 5 kHz.
                ASSERT_NEAR (db, 0.0, 0.05) << f << " Hz";
            }
        }
    }
}

// The delay of an impulse through the amplifier equals the latency the
// processor reports, at every host rate, for steady and random host blocks
// (the other paths are aligned to it: BypassAlignment).
TEST_F (AmpRender, ReportedLatencyIsTheMeasuredDelay)
{
    struct Case
    {
        double rate;
        int block;
    };
    const Case cases[] = { { 22050.0, 32 },  { 22050.0, 512 }, { 44100.0, 32 },  { 44100.0, 512 },  { 44100.0, 2048 },
                           { 48000.0, 512 }, { 88200.0, 512 }, { 96000.0, 32 },  { 96000.0, 2048 }, { 192000.0, 32 },
                           { 192000.0, 512 } };
    for (const auto& c : cases)
    {
        for (bool randomBlocks : { false, true })
        {
            SCOPED_TRACE (testing::Message() << c.rate << " Hz, block " << c.block << (randomBlocks ? ", random" : ""));
            KELPWIREAudioProcessor p;
            setUpForAmpMeasurement (p, 4.0f); // model 4 of channel A: no alignment delay
            p.prepareToPlay (c.rate, c.block);
            const int latency = p.getLatencySamples();
            EXPECT_EQ (latency, p.amp.leftIsland (0).latency);
            if (c.rate == 48000.0)
                EXPECT_EQ (latency, 0);
            else
                EXPECT_GT (latency, 0);

            // A band-limited click (a Hann-windowed pulse) after some silence.
            const int at = 3000;
            std::vector<float> input ((size_t) (at + 600), 0.0f);
            for (int k = -8; k <= 8; ++k)
                input[(size_t) (at + k)] = 0.3f * (0.5f + 0.5f * std::cos (3.141592653589793f * (float) k / 9.0f));
            const auto chunks = randomBlocks ? randomChunks (c.block, 5) : std::vector<int> { c.block };
            const auto out = run (p, input, chunks, &allocations);

            // Delay by the centroid of the squared response around the click.
            double sum = 0.0, weighted = 0.0;
            for (int i = at - 100; i < at + 500; ++i)
            {
                const double e = (double) out[(size_t) i] * out[(size_t) i];
                sum += e;
                weighted += e * (double) (i - at);
            }
            ASSERT_GT (sum, 0.0);
            EXPECT_NEAR (weighted / sum, (double) latency, 0.6);
        }
    }
}
} // namespace
