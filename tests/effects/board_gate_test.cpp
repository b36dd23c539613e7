#include "effects/BoardGate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "alloc_counter.h"

using gravik::dsp::BoardGate;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 480;

// Runs a constant level through the gate for `samples` samples (in blocks)
// and returns the gain of every sample. Further channels hold other levels.
std::vector<float> runLevels (BoardGate& gate, std::vector<float> levels, int samples)
{
    juce::AudioBuffer<float> buffer ((int) levels.size(), kBlock);
    for (int ch = 0; ch < (int) levels.size(); ++ch)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), levels[(size_t) ch], kBlock);
    std::vector<float> out;
    for (int done = 0; done < samples; done += kBlock)
    {
        const int n = std::min (kBlock, samples - done);
        gate.computeGains (buffer, n);
        out.insert (out.end(), gate.gains.begin(), gate.gains.begin() + n);
    }
    return out;
}

std::vector<float> run (BoardGate& gate, float level, int samples) { return runLevels (gate, { level, level }, samples); }

BoardGate preparedGate (float thresholdDb = -40.0f)
{
    BoardGate gate;
    gate.prepare (kRate, kBlock);
    gate.setThresholdDb (thresholdDb);
    gate.enabled = true;
    return gate;
}

// e^-1 point of a one-pole glide with time constant `seconds`.
int samplesFor (double seconds) { return (int) std::lround (seconds * kRate); }
} // namespace

TEST (BoardGate, PrepareSetsCoefficientsHoldAndState)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        BoardGate gate;
        gate.envelope = 0.3f;
        gate.gain = 0.2f;
        gate.target = 0.0f;
        gate.holdCounter = 7;
        gate.prepare (rate, 256);
        EXPECT_EQ (gate.sampleRate, (float) rate);
        EXPECT_EQ (gate.sampleRateCopy, (float) rate);
        EXPECT_NEAR (gate.envelopeAttackCoeff, std::exp (-1.0 / (0.0008 * rate)), 1e-6);
        EXPECT_NEAR (gate.envelopeReleaseCoeff, std::exp (-1.0 / (0.04 * rate)), 1e-6);
        EXPECT_NEAR (gate.openCoeff, std::exp (-1.0 / (0.0015 * rate)), 1e-6);
        EXPECT_NEAR (gate.closeCoeff, std::exp (-1.0 / (0.11 * rate)), 1e-6);
        EXPECT_EQ (gate.holdLength, (int) (0.05 * rate));
        EXPECT_EQ (gate.gains, std::vector<float> (256, 1.0f));
        EXPECT_EQ (gate.envelope, 0.0f);
        EXPECT_EQ (gate.gain, 1.0f);
        EXPECT_EQ (gate.target, 1.0f);
        EXPECT_EQ (gate.holdCounter, 0);
    }
}

TEST (BoardGate, ThresholdsFromTheGateSetting)
{
    struct Case
    {
        float db;
        float open;
    };
    for (const Case c : { Case { 0.0f, 1.0f }, { 6.0f, 1.0f }, { -20.0f, 0.1f }, { -40.0f, 0.01f },
                          { -100.0f, 0.00001f }, { -100.5f, 0.00001f }, { -140.0f, 0.00001f } })
    {
        BoardGate gate;
        gate.setThresholdDb (c.db);
        EXPECT_NEAR (gate.openThreshold, c.open, c.open * 1e-5f) << c.db;
        EXPECT_NEAR (gate.closeThreshold, 0.4f * c.open, c.open * 1e-5f) << c.db;
    }
}

// A loud signal after silence: the target flips to 1 on the first sample over
// the open threshold, and the gain rises with the 1.5 ms opening glide.
TEST (BoardGate, OpensWithTheOpeningGlide)
{
    auto gate = preparedGate();
    const auto closing = run (gate, 0.0f, samplesFor (1.0));
    EXPECT_LT (closing.back(), 1e-3f);
    EXPECT_EQ (gate.target, 0.0f);

    const float startGain = gate.gain;
    const auto opening = run (gate, 0.5f, samplesFor (0.02));
    // DC of 0.5: the envelope passes 0.01 on the very first sample.
    EXPECT_EQ (gate.target, 1.0f);
    const int tau = samplesFor (0.0015);
    const double expected = 1.0 - (1.0 - startGain) * std::exp (-1.0);
    EXPECT_NEAR (opening[(size_t) tau - 1], expected, 2e-3);
    for (size_t i = 1; i < opening.size(); ++i)
        ASSERT_GE (opening[i], opening[i - 1]);
}

// After a loud passage the envelope falls with its 40 ms release; once under
// the open threshold the gate stays open for the 50 ms hold, then closes with
// the 110 ms closing glide.
TEST (BoardGate, HoldsThenCloses)
{
    auto gate = preparedGate();
    const float loud = 0.5f;
    run (gate, loud, samplesFor (0.3));
    ASSERT_NEAR (gate.gain, 1.0f, 1e-6f);

    const auto tail = run (gate, 0.0f, samplesFor (1.0));
    // Independent model: env(n) = loud * release^n, first n with env <= 0.01.
    const double release = std::exp (-1.0 / (0.04 * kRate));
    const int underOpen = (int) std::ceil (std::log (gate.openThreshold / loud) / std::log (release)) - 1;
    const int expectedClose = underOpen + gate.holdLength;

    int firstDrop = -1;
    for (int i = 0; i < (int) tail.size(); ++i)
        if (tail[(size_t) i] < 1.0f - 1e-6f)
        {
            firstDrop = i;
            break;
        }
    EXPECT_NEAR (firstDrop, expectedClose, 2);
    EXPECT_GE (firstDrop, samplesFor (0.05));

    // Closing glide: e^-1 after 110 ms.
    const int tau = samplesFor (0.11);
    EXPECT_NEAR (tail[(size_t) (firstDrop + tau - 1)], std::exp (-1.0), 3e-3);
    EXPECT_EQ (gate.target, 0.0f);
}

// A level between the close and open thresholds keeps the last decision,
// however long it lasts.
TEST (BoardGate, BetweenThresholdsKeepsTheLastDecision)
{
    const float between = 0.006f; // open 0.01, close 0.004
    {
        auto gate = preparedGate();
        run (gate, 0.5f, samplesFor (0.1));
        const auto gains = run (gate, between, samplesFor (1.0));
        EXPECT_EQ (gate.target, 1.0f);
        EXPECT_GT (gains.back(), 0.999f);
    }
    {
        auto gate = preparedGate();
        run (gate, 0.0f, samplesFor (0.5));
        const auto gains = run (gate, between, samplesFor (1.0));
        EXPECT_EQ (gate.target, 0.0f);
        EXPECT_LT (gains.back(), 1e-4f);
    }
}

// Disabled, the gain glides back to 1 with the opening coefficient and the
// detector's envelope is left alone; re-enabled, it starts from an open
// target and no hold.
TEST (BoardGate, DisabledGlidesToOne)
{
    auto gate = preparedGate();
    run (gate, 0.002f, samplesFor (1.0));
    ASSERT_EQ (gate.target, 0.0f);
    const float envelope = gate.envelope;
    const float startGain = gate.gain;

    gate.enabled = false;
    gate.holdCounter = 99;
    const auto gains = run (gate, 0.9f, samplesFor (0.01));
    EXPECT_EQ (gate.envelope, envelope);
    EXPECT_EQ (gate.target, 1.0f);
    EXPECT_EQ (gate.holdCounter, 0);
    const int tau = samplesFor (0.0015);
    EXPECT_NEAR (gains[(size_t) tau - 1], 1.0 - (1.0 - startGain) * std::exp (-1.0), 2e-3);

    // An empty block still resets target and hold.
    gate.target = 0.0f;
    gate.holdCounter = 5;
    juce::AudioBuffer<float> none (2, kBlock);
    gate.computeGains (none, 0);
    EXPECT_EQ (gate.target, 1.0f);
    EXPECT_EQ (gate.holdCounter, 0);

    // Re-enabled on quiet input: no hold left, so it starts closing at once.
    gate.enabled = true;
    const auto again = run (gate, 0.002f, 10);
    EXPECT_EQ (gate.target, 0.0f);
    EXPECT_LT (again[0], gains.back());
}

// The detector takes the larger of the first two channels; a third channel is
// ignored and a buffer without channels reads as silence.
TEST (BoardGate, DetectsOnTheFirstTwoChannels)
{
    struct Case
    {
        std::vector<float> levels;
        float target;
    };
    const Case cases[] = {
        { { 0.5f }, 1.0f },
        { { 0.0f, 0.5f }, 1.0f },
        { { -0.5f, 0.0f }, 1.0f },
        { { 0.0f, 0.0f, 0.5f }, 0.0f },
        { {}, 0.0f },
    };
    for (const auto& c : cases)
    {
        auto gate = preparedGate();
        run (gate, 0.0f, samplesFor (0.2)); // closed
        runLevels (gate, c.levels, samplesFor (0.05));
        EXPECT_EQ (gate.target, c.target) << c.levels.size() << " channels";
    }
}

TEST (BoardGate, AppliesItsGainsToEveryChannel)
{
    BoardGate gate;
    gate.prepare (kRate, 8);
    for (int i = 0; i < 8; ++i)
        gate.gains[(size_t) i] = 0.125f * (float) i;
    juce::AudioBuffer<float> buffer (3, 8);
    for (int ch = 0; ch < 3; ++ch)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), (float) (ch + 1), 8);
    gate.applyGains (buffer, 8);
    for (int ch = 0; ch < 3; ++ch)
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ (buffer.getSample (ch, i), (float) (ch + 1) * 0.125f * (float) i);

    // A block longer than the gain vector is left alone.
    juce::AudioBuffer<float> longer (1, 16);
    longer.clear();
    longer.setSample (0, 15, 1.0f);
    gate.applyGains (longer, 16);
    EXPECT_EQ (longer.getSample (0, 15), 1.0f);
}

TEST (BoardGate, AllocatesNothingWhileProcessing)
{
    KELPWIRE_REQUIRE_ALLOCATION_COUNTER();
    auto gate = preparedGate();
    juce::AudioBuffer<float> buffer (2, kBlock);
    buffer.clear();
    buffer.setSample (0, 10, 0.9f);

    kelpwire::test::AllocationScope scope;
    for (const bool enabled : { true, false, true })
    {
        gate.enabled = enabled;
        gate.computeGains (buffer, kBlock);
        gate.applyGains (buffer, kBlock);
        gate.computeGains (buffer, 17);
    }
    EXPECT_EQ (scope.count(), 0u);
}
