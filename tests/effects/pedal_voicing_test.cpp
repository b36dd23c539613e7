// Each pedal's own laws: stage gains, corners, offsets, the Rz4 push ramp,
// the Zoroz tone stack and the Durod burn threshold.

#include "pedal_test_support.h"

#include <gtest/gtest.h>

namespace
{
using namespace kelpwire::test;
using namespace gravik::dsp;

struct ValueCase
{
    const char* name;
    double measured;
    double expected;
    double tolerance;
};

void expectAll (const std::vector<ValueCase>& cases)
{
    for (const auto& c : cases)
        EXPECT_NEAR (c.measured, c.expected, c.tolerance) << c.name;
}

TEST (PedalLaws, StageGainsAndCorners)
{
    expectAll ({
        { "Dariva gain at drive 0", PedalScream::stageGainFor (0.0f), 1 + 51000.0 / 4700, 1e-4 },
        { "Dariva gain at drive 1", PedalScream::stageGainFor (1.0f), 1 + 551000.0 / 4700, 1e-4 },
        { "Dariva gain below range", PedalScream::stageGainFor (-0.5f), 1 + 51000.0 / 4700, 1e-4 },
        { "Dariva gain above range", PedalScream::stageGainFor (3.0f), 1 + 551000.0 / 4700, 1e-4 },
        { "Dariva feedback corner at drive 0", PedalScream::feedbackCornerFor (0.0f), 20000.0, 1e-6 },
        { "Dariva feedback corner at drive 1", PedalScream::feedbackCornerFor (1.0f), 5664.0, 0.5 },
        { "Rivuv gain at dist 0", PedalSnarl::stageGainFor (0.0f, false), 1 + 10000.0 / 4700, 1e-4 },
        { "Rivuv gain at dist 1", PedalSnarl::stageGainFor (1.0f, false), 1 + 510000.0 / 4700, 1e-4 },
        { "Rivuv orange gain at dist 0", PedalSnarl::stageGainFor (0.0f, true), 25.0, 1e-5 },
        { "Rivuv orange gain at dist 1", PedalSnarl::stageGainFor (1.0f, true), 225.0, 1e-4 },
        { "Rivuv tone position at 0", PedalSnarl::tonePositionFor (0.0f), 0.075, 1e-6 },
        { "Rivuv tone position at 1", PedalSnarl::tonePositionFor (1.0f), 0.925, 1e-6 },
        { "Durod gain 1 range", PedalHyper::gain1For (0.0f) + PedalHyper::gain1For (1.0f) / 1000, 4.0 + 0.4, 1e-5 },
        { "Durod gain 2 range", PedalHyper::gain2For (0.0f) + PedalHyper::gain2For (1.0f) / 1000, 8.0 + 0.228, 1e-5 },
        { "Durod offset at fuzz 0", PedalHyper::offsetFor (0.0f), 0.16, 1e-7 },
        { "Durod offset from fuzz 0.85", PedalHyper::offsetFor (0.85f), 0.01, 1e-7 },
        { "Durod offset at fuzz 1", PedalHyper::offsetFor (1.0f), 0.01, 1e-7 },
        { "Durod offset midway", PedalHyper::offsetFor (0.425f), 0.085, 1e-6 },
        { "Durod tone corner at 0.5", PedalHyper::toneCornerFor (0.5f), 2366.0, 1e-9 },
        { "Durod tone corner at 0", PedalHyper::toneCornerFor (0.0f), 163.0, 0.5 },
        { "Durod tone corner at 1", PedalHyper::toneCornerFor (1.0f), 34355.0, 20.0 },
        { "Zired drive at nuke 0", PedalChaos::driveGainFor (0.0f, false), 6.0, 1e-6 },
        { "Zired drive at nuke 1", PedalChaos::driveGainFor (1.0f, false), 186.0, 1e-4 },
        { "Zired crush drive at nuke 0", PedalChaos::driveGainFor (0.0f, true), 10.0, 1e-6 },
        { "Zired crush drive at nuke 1", PedalChaos::driveGainFor (1.0f, true), 250.0, 1e-4 },
        { "Zired presence at high 0", PedalChaos::presenceDbFor (0.0f), 4.5, 1e-9 },
        { "Zired presence at high 0.45", PedalChaos::presenceDbFor (0.45f), 4.5, 1e-6 },
        { "Zired presence at high 1", PedalChaos::presenceDbFor (1.0f), 1.5, 1e-9 },
        { "Zired presence midway", PedalChaos::presenceDbFor (0.725f), 3.0, 1e-6 },
        { "Rz4 gain at drive 0", PedalRz4::stageGainFor (0.0f), 3.13, 0.01 },
        { "Rz4 gain at drive 1", PedalRz4::stageGainFor (1.0f), 215.9, 0.1 },
    });
}

TEST (PedalLaws, ZiredShaperIsOddAndZeroAtZero)
{
    PedalChaos p;
    EXPECT_EQ (p.crossoverShape (0.0f), 0.0f);
    for (float d : { 1e-6f, 0.01f, 0.05f, 0.3f, 2.0f })
        EXPECT_FLOAT_EQ (p.crossoverShape (-d), -p.crossoverShape (d)) << d;
    // Well above the knee the slope is 1.9 x (1.18 + 0.12).
    EXPECT_NEAR ((p.crossoverShape (2.0f) - p.crossoverShape (1.9f)) / 0.1f, 1.9 * 1.3, 1e-3);
}

TEST (PedalLaws, ZorozSustainAndToneStack)
{
    PedalZoroz p;
    p.prepare (48000.0, 64);
    p.setParams (0.5f, 0.5f, 0.0f, 1.0f, false, true);
    EXPECT_NEAR (20 * std::log10 (p.getSustainGain()), -44.0, 1e-4);
    p.setParams (0.5f, 0.5f, 1.0f, 1.0f, false, true);
    EXPECT_NEAR (p.getSustainGain(), 1.0f, 1e-6f);

    // Scoop at filter 0.5: a deep mid notch, about -29 dB at 500 Hz against
    // about -12 dB at 100 Hz.
    auto gainAt = [] (double f, double filter, bool scoop) {
        const double rate = 384000.0;
        const auto c = PedalZoroz::toneStackCoefficients (filter, scoop, rate);
        const auto z = std::polar (1.0, -2.0 * M_PI * f / rate);
        return 20 * std::log10 (std::abs ((c.b0 + c.b1 * z + c.b2 * z * z) / (1.0 + c.a1 * z + c.a2 * z * z)));
    };
    EXPECT_NEAR (gainAt (500, 0.5, true), -29.0, 1.0);
    EXPECT_NEAR (gainAt (100, 0.5, true), -12.0, 1.0);
    EXPECT_GT (gainAt (500, 0.5, false), gainAt (500, 0.5, true) + 10.0); // the 56k resistor fills the notch

    // The pot's legs never fall below 100 Ohm: both ends give finite,
    // distinct designs.
    for (double filter : { 0.0, 1.0 })
    {
        const auto h = PedalZoroz::analogToneStack (filter, true);
        EXPECT_GT (h.B2, 0.0);
        EXPECT_TRUE (std::isfinite (gainAt (1000, filter, true)));
    }
    EXPECT_NEAR (PedalZoroz::analogToneStack (0.0, true).B2, 0.01330758 * 100, 1e-9);
}

// Push fades its mid bump over floor(0.005 x the oversampled rate) samples.
TEST (PedalLaws, Rz4PushRamp)
{
    PedalRz4 p;
    p.prepare (48000.0, 64);
    p.on = true;
    EXPECT_EQ (p.getPushRampLength(), 960);
    juce::AudioBuffer<float> buffer (2, 60);
    buffer.clear();

    // First setParams after a reset jumps straight to the push state.
    p.setParams (0.5f, 0.5f, 0.5f, 0.5f, true);
    EXPECT_EQ (p.getPushAmount (0), 1.0f);
    p.process (buffer);
    EXPECT_EQ (p.getPushAmount (0), 1.0f);

    // Off: a linear ramp, 60 base samples = 240 of 960 steps.
    p.setParams (0.5f, 0.5f, 0.5f, 0.5f, false);
    p.process (buffer);
    EXPECT_NEAR (p.getPushAmount (0), 0.75f, 1e-5f);
    EXPECT_NEAR (p.getPushAmount (1), 0.75f, 1e-5f);

    // Back on within 5 ms: reverses from where it is, a new 960-step ramp.
    p.setParams (0.5f, 0.5f, 0.5f, 0.5f, true);
    p.process (buffer);
    EXPECT_NEAR (p.getPushAmount (0), 0.75f + 0.25f * 240.0f / 960.0f, 1e-5f);
    for (int i = 0; i < 4; ++i)
        p.process (buffer);
    EXPECT_EQ (p.getPushAmount (0), 1.0f); // lands exactly

    // A reset puts the amount at 0; the next setParams jumps again.
    p.reset();
    EXPECT_EQ (p.getPushAmount (0), 0.0f);
    p.setParams (0.5f, 0.5f, 0.5f, 0.5f, false);
    EXPECT_EQ (p.getPushAmount (0), 0.0f);
    p.setParams (0.5f, 0.5f, 0.5f, 0.5f, true);
    p.process (buffer);
    EXPECT_NEAR (p.getPushAmount (0), 0.25f, 1e-5f);
}

TEST (PedalLaws, LinearRampApproximateEquality)
{
    LinearRamp r;
    r.setLength (4);
    r.setCurrentAndTarget (1.0f);
    r.setTarget (1.0f + 1.0e-8f); // approximately equal: no ramp
    EXPECT_EQ (r.stepsRemaining, 0);
    r.setTarget (0.0f);
    EXPECT_EQ (r.stepsRemaining, 4);
    EXPECT_FLOAT_EQ (r.next(), 0.75f);
    EXPECT_FLOAT_EQ (r.next(), 0.5f);
    EXPECT_FLOAT_EQ (r.next(), 0.25f);
    EXPECT_EQ (r.next(), 0.0f);
    EXPECT_EQ (r.next(), 0.0f);
}

// Below a burn amount of 0.0001 the rectifier path is idle: the output is the
// same, bit for bit, as with burn 0.
TEST (PedalLaws, DurodBurnThreshold)
{
    std::vector<float> x (9600);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = 0.3f * (float) std::sin (0.03 * (double) i);
    auto run = [&] (float burn) {
        PedalHyper p;
        p.prepare (48000.0, 128);
        p.on = true;
        const auto v = makeVoicing<PedalHyper> ("d", [burn] (PedalHyper& h) { h.setParams (0.6f, 0.5f, burn, 1.0f, false); });
        return runPedal (p, v, x, x, 128).left;
    };
    const auto none = run (0.0f);
    EXPECT_EQ (run (0.0001f / 0.75f * 0.99f), none);
    EXPECT_NE (run (0.01f), none);
}

} // namespace
