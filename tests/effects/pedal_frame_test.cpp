// The frame every pedal shares: on/off crossfade, pass-through when off,
// channel handling, mix, limiter, parameter cache and level laws.

#include "pedal_test_support.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
using namespace kelpwire::test;
using namespace gravik::dsp;

constexpr double kRate = 48000.0;

std::vector<float> noise (size_t n, unsigned seed, float level = 0.5f)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> u (-level, level);
    std::vector<float> x (n);
    for (auto& v : x)
        v = u (rng);
    return x;
}

class PedalFrame : public ::testing::TestWithParam<PedalVoicing>
{
};

TEST_P (PedalFrame, OffAndFadedOutIsBitExactPassThrough)
{
    const auto& v = GetParam();
    auto pedal = v.make();
    v.prepare (*pedal, kRate, 256);
    const auto left = noise (20000, 1), right = noise (20000, 2);

    // Never switched on: the crossfade is at 0 after prepare.
    pedal->on = false;
    auto out = runPedal (*pedal, v, left, right, 256);
    EXPECT_EQ (out.left, left) << v.name;
    EXPECT_EQ (out.right, right) << v.name;

    // On, then off: once the fade has ended the input passes bit-exact again.
    pedal->on = true;
    runPedal (*pedal, v, left, right, 256);
    pedal->on = false;
    runPedal (*pedal, v, left, right, 256);
    EXPECT_EQ (pedal->getCrossfade(), 0.0f);
    out = runPedal (*pedal, v, left, right, 256);
    EXPECT_EQ (out.left, left) << v.name;
    EXPECT_EQ (out.right, right) << v.name;
}

// Switching off mid-stream: out = wet x f + dry x (1 - f), with f falling from
// 1 by the 8 ms one-pole until it snaps to 0 (about 92 ms), then the dry input.
TEST_P (PedalFrame, SwitchingOffFollowsTheCrossfade)
{
    const auto& v = GetParam();
    constexpr int kBlock = 128;
    const auto left = noise (48000, 3, 0.3f), right = noise (48000, 4, 0.3f);
    auto reference = v.make(); // stays on: its output is the wet signal
    auto fading = v.make();
    for (auto* p : { reference.get(), fading.get() })
    {
        v.prepare (*p, kRate, kBlock);
        p->on = true;
    }
    const int switchAt = 9600; // a block boundary, after the fade-in
    const auto head = std::vector<float> (left.begin(), left.begin() + switchAt);
    const auto headR = std::vector<float> (right.begin(), right.begin() + switchAt);
    runPedal (*reference, v, head, headR, kBlock);
    runPedal (*fading, v, head, headR, kBlock);
    ASSERT_EQ (fading->getCrossfade(), 1.0f);

    const auto tail = std::vector<float> (left.begin() + switchAt, left.end());
    const auto tailR = std::vector<float> (right.begin() + switchAt, right.end());
    const auto wet = runPedal (*reference, v, tail, tailR, kBlock);
    fading->on = false;
    const auto out = runPedal (*fading, v, tail, tailR, kBlock);

    const double c = std::exp (-1.0 / (kRate * 0.008));
    double f = 1.0;
    int snapIndex = -1;
    for (size_t i = 0; i < tail.size(); ++i)
    {
        f = c * f;
        if (f < 1.0e-5 && snapIndex < 0)
            snapIndex = (int) i;
        if (snapIndex >= 0)
            f = 0.0;
        const double expected = wet.left[i] * f + tail[i] * (1.0 - f);
        if (snapIndex >= 0 && (int) i >= snapIndex + kBlock)
            ASSERT_EQ (out.left[i], tail[i]) << v.name << " sample " << i;
        else
            ASSERT_NEAR (out.left[i], expected, 2.0e-6) << v.name << " sample " << i;
    }
    // The fade takes ln(1e5) time constants of 8 ms.
    EXPECT_NEAR (snapIndex / kRate, std::log (1.0e5) * 0.008, 0.0005);
}

// Switching on after a reset fades in from 0 and lands exactly on 1 after the
// same ~92 ms; from then on no dry signal is mixed in.
TEST_P (PedalFrame, SwitchingOnFadesInAndSettles)
{
    const auto& v = GetParam();
    auto pedal = v.make();
    v.prepare (*pedal, kRate, 1);
    pedal->on = true;
    juce::AudioBuffer<float> buffer (2, 1);
    int settledAt = -1;
    float previous = 0.0f;
    for (int n = 0; n < 6000 && settledAt < 0; ++n)
    {
        buffer.setSample (0, 0, 0.1f);
        buffer.setSample (1, 0, -0.1f);
        v.apply (*pedal);
        pedal->process (buffer);
        ASSERT_GE (pedal->getCrossfade(), previous) << v.name << " sample " << n;
        previous = pedal->getCrossfade();
        if (previous == 1.0f)
            settledAt = n + 1;
    }
    EXPECT_NEAR (settledAt / kRate, std::log (1.0e5) * 0.008, 0.0005) << v.name;
}

TEST_P (PedalFrame, MonoBufferMatchesLeftChannelOfStereo)
{
    const auto& v = GetParam();
    const auto left = noise (6144, 5), right = noise (6144, 6);
    auto stereo = v.make();
    v.prepare (*stereo, kRate, 256);
    stereo->on = true;
    const auto reference = runPedal (*stereo, v, left, right, 256);

    auto mono = v.make();
    v.prepare (*mono, kRate, 256);
    mono->on = true;
    juce::AudioBuffer<float> buffer (1, 256);
    std::vector<float> out;
    for (size_t start = 0; start < left.size(); start += 256)
    {
        buffer.copyFrom (0, 0, left.data() + start, 256);
        v.apply (*mono);
        mono->process (buffer);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 256);
    }
    EXPECT_EQ (out, reference.left) << v.name;
}

TEST_P (PedalFrame, ChannelsBeyondTwoAreUntouchedAndEmptyBuffersIgnored)
{
    const auto& v = GetParam();
    auto pedal = v.make();
    v.prepare (*pedal, kRate, 256);
    pedal->on = true;
    v.apply (*pedal);

    const auto resetsBefore = pedal->resetCount;
    juce::AudioBuffer<float> empty (2, 0);
    pedal->process (empty);
    juce::AudioBuffer<float> noChannels (0, 64);
    pedal->process (noChannels);
    EXPECT_EQ (pedal->getCrossfade(), 0.0f); // nothing advanced
    EXPECT_EQ (pedal->resetCount, resetsBefore);

    const auto x = noise (256, 7);
    juce::AudioBuffer<float> four (4, 256);
    for (int c = 0; c < 4; ++c)
        four.copyFrom (c, 0, x.data(), 256);
    pedal->process (four);
    for (int c = 2; c < 4; ++c)
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ (four.getSample (c, i), x[(size_t) i]) << v.name << " channel " << c;
    bool changed = false;
    for (int i = 0; i < 256; ++i)
        changed |= four.getSample (0, i) != x[(size_t) i];
    EXPECT_TRUE (changed) << v.name;
}

// Longer blocks than prepared are split internally rather than overrunning.
TEST_P (PedalFrame, OversizedBlockEqualsPreparedSizeBlocks)
{
    const auto& v = GetParam();
    const auto left = noise (2048, 8), right = noise (2048, 9);
    auto a = v.make();
    v.prepare (*a, kRate, 256);
    a->on = true;
    const auto reference = runPedal (*a, v, left, right, 256);
    auto b = v.make();
    v.prepare (*b, kRate, 256);
    b->on = true;
    const auto out = runPedal (*b, v, left, right, 2048);
    EXPECT_EQ (out.left, reference.left) << v.name;
}

INSTANTIATE_TEST_SUITE_P (AllVoicings, PedalFrame, ::testing::ValuesIn (allVoicings()),
                          [] (const auto& info) { return info.param.name; });

//==============================================================================
TEST (PedalLimiter, BoundedAndTransparentForSmallValues)
{
    for (float v : { 1.0e-6f, 1.0e-3f, -1.0e-3f })
        EXPECT_NEAR (PedalBase::softLimit (v), v, std::abs (v) * 1.0e-6f);
    for (float v : { 0.5f, 1.0f, 2.0f, 10.0f, 1000.0f, 9999.0f, 10001.0f, 1.0e15f, -1.0e15f, 3.0e38f })
    {
        const double expected = v / std::pow (1.0 + std::pow ((double) v, 4.0), 0.25);
        EXPECT_NEAR (PedalBase::softLimit (v), expected, 1.0e-6) << v;
        EXPECT_LE (std::abs (PedalBase::softLimit (v)), 1.0f);
    }
    EXPECT_EQ (PedalBase::softLimit (std::numeric_limits<float>::infinity()), 1.0f);
}

TEST (PedalMix, SettledAtZeroGivesTheHighPassedInputOnly)
{
    // The wet path (DC blocker, gain, limiter) is out of the picture: a loud
    // signal that the Dariva would clip hard comes out at its own level.
    PedalScream pedal;
    pedal.prepare (kRate, 256);
    pedal.on = true;
    const auto voicing = makeVoicing<PedalScream> ("dry", [] (PedalScream& p) { p.setParams (1.0f, 0.5f, 1.0f, 0.0f, false); });
    std::vector<float> x (24000);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = 0.9f * (float) std::sin (2.0 * M_PI * 1000.0 * (double) i / kRate);
    const auto out = runPedal (pedal, voicing, x, x, 256);
    const auto gain = std::abs (toneAt (out.left, 1000.0, kRate, 9600) / toneAt (x, 1000.0, kRate, 9600));
    EXPECT_NEAR (dB (gain), 0.0, 0.01);
}

//==============================================================================
// Output level laws: the gain target each pedal's setParams writes.
struct LevelCase
{
    const char* name;
    std::function<float()> measured;
    double expected;
};

template <typename P>
std::function<float()> gainAfter (std::function<void (P&)> set)
{
    return [set] {
        P p;
        p.prepare (kRate, 64);
        set (p);
        return p.outputGain;
    };
}

TEST (PedalLevels, OutputGainLawsAndTrims)
{
    auto db = [] (double d) { return std::pow (10.0, d / 20.0); };
    const double darivaG0 = 1 + 51000.0 / 4700, darivaG1 = 1 + 551000.0 / 4700;
    const double rivuvG1 = 1 + 510000.0 / 4700;
    const double rz4G = 1 + (1e6 * std::pow (0.5, 1.7) + 10000) / 4700;
    const std::vector<LevelCase> cases {
        { "Dariva level 0", gainAfter<PedalScream> ([] (auto& p) { p.setParams (0, 0.5f, 0, 1, false); }), db (-12) * 0.31062 / (1 + 0.006 * darivaG0) },
        { "Dariva level 1 drive 1", gainAfter<PedalScream> ([] (auto& p) { p.setParams (1, 0.5f, 1, 1, false); }), db (4) * 0.31062 / (1 + 0.006 * darivaG1) },
        { "Dariva focus", gainAfter<PedalScream> ([] (auto& p) { p.setParams (0, 0.5f, 1, 1, true); }), db (4) * 0.29188 / (1 + 0.006 * darivaG0) },
        { "Dariva level above range", gainAfter<PedalScream> ([] (auto& p) { p.setParams (-3, 0.5f, 7, 1, false); }), db (4) * 0.31062 / (1 + 0.006 * darivaG0) },
        { "Rivuv level 0", gainAfter<PedalSnarl> ([] (auto& p) { p.setParams (1, 0.5f, 0, 1, false); }), db (-14) * 0.37767 / (1 + 0.0187 * rivuvG1) },
        { "Rivuv orange level 1", gainAfter<PedalSnarl> ([] (auto& p) { p.setParams (1, 0.5f, 1, 1, true); }), db (2) * 0.1466 },
        { "Durod", gainAfter<PedalHyper> ([] (auto& p) { p.setParams (1, 0.5f, 0.5f, 1, false); }), 0.15333712 },
        { "Durod square", gainAfter<PedalHyper> ([] (auto& p) { p.setParams (0, 0.5f, 0.5f, 1, true); }), 0.16484371 },
        { "Zired level 0", gainAfter<PedalChaos> ([] (auto& p) { p.setParams (0.5f, 0.5f, 0.5f, 0, 1, false); }), db (-13.7) * 0.13572 },
        { "Zired crush level 1", gainAfter<PedalChaos> ([] (auto& p) { p.setParams (0.5f, 0.5f, 0.5f, 1, 1, true); }), db (2.3) * 0.33648 },
        { "Rz4", gainAfter<PedalRz4> ([] (auto& p) { p.setParams (0.5f, 0.5f, 0.75f, 0.5f, false); }), db (0) * 0.17358 / (1 + 0.0093 * rz4G) },
        { "Rz4 push", gainAfter<PedalRz4> ([] (auto& p) { p.setParams (0.5f, 0.5f, 0.75f, 0.5f, true); }), db (0) * 0.2039563 / (1 + 0.0093 * rz4G) },
        { "Zoroz", gainAfter<PedalZoroz> ([] (auto& p) { p.setParams (0, 0.5f, 0.5f, 1, false, false); }), db (-12) * 0.13735 },
        { "Zoroz scoop", gainAfter<PedalZoroz> ([] (auto& p) { p.setParams (1, 0.5f, 0.5f, 1, false, true); }), db (4) * 0.31953 },
        { "Zoroz crunch", gainAfter<PedalZoroz> ([] (auto& p) { p.setParams (0.75f, 0.5f, 0.5f, 1, true, false); }), db (0) * 0.11224 },
        { "Zoroz crunch scoop", gainAfter<PedalZoroz> ([] (auto& p) { p.setParams (0.75f, 0.5f, 0.5f, 1, true, true); }), db (0) * 0.2278 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (c.measured(), c.expected, c.expected * 1.0e-5) << c.name;

    // Push at drive 0.5, level 0.75 raises the trim by exactly the ratio of the trims.
    EXPECT_NEAR (cases[11].measured() / cases[10].measured(), 0.2039563 / 0.17358, 1.0e-6);
}

TEST (PedalLevels, MixTargetIsTheClampedMixKnobAndRz4AlwaysWet)
{
    PedalScream scream;
    scream.prepare (kRate, 64);
    scream.setParams (0.5f, 0.5f, 0.5f, 0.66f, false);
    EXPECT_EQ (scream.mixTarget, 0.66f);
    scream.setParams (0.5f, 0.5f, 0.5f, 1.7f, false);
    EXPECT_EQ (scream.mixTarget, 1.0f);
    scream.setParams (0.5f, 0.5f, 0.5f, -0.2f, false);
    EXPECT_EQ (scream.mixTarget, 0.0f);

    PedalRz4 rz4;
    rz4.prepare (kRate, 64);
    rz4.mixTarget = 0.3f;
    rz4.setParams (0.5f, 0.5f, 0.5f, 0.5f, false);
    EXPECT_EQ (rz4.mixTarget, 1.0f);
}

// The Grimmock is the Dariva (mix 1, Focus off) plus exactly 10 dB, however
// often its knobs are applied, and again after a re-prepare.
TEST (PedalGrimmockBoost, TenDecibelsAboveDarivaWithoutCompounding)
{
    PedalScream dariva;
    PedalGrimmock grimmock;
    for (double rate : { 48000.0, 96000.0 })
    {
        dariva.prepare (rate, 128);
        grimmock.prepare (rate, 128);
        for (int block = 0; block < 1000; ++block)
        {
            dariva.setParams (0.3f, 0.7f, 0.6f, 1.0f, false);
            grimmock.applyParams (0.3f, 0.7f, 0.6f);
        }
        EXPECT_FLOAT_EQ (grimmock.outputGain, dariva.outputGain * 3.1622777f) << rate;
        EXPECT_EQ (grimmock.mixTarget, 1.0f);
    }

    // A knob change redesigns and boosts once.
    grimmock.applyParams (0.3f, 0.7f, 0.9f);
    dariva.setParams (0.3f, 0.7f, 0.9f, 1.0f, false);
    grimmock.applyParams (0.3f, 0.7f, 0.9f);
    EXPECT_FLOAT_EQ (grimmock.outputGain, dariva.outputGain * 3.1622777f);

    // A plain reset (no prepare) also forces one fresh design, boosted once.
    grimmock.reset();
    grimmock.applyParams (0.3f, 0.7f, 0.9f);
    grimmock.applyParams (0.3f, 0.7f, 0.9f);
    EXPECT_FLOAT_EQ (grimmock.outputGain, dariva.outputGain * 3.1622777f);

    // Measured: same input, the Grimmock's output is the Dariva's times 3.16.
    const auto x = noise (24000, 10, 1.0e-4f);
    const auto vd = makeVoicing<PedalScream> ("d", [] (PedalScream& p) { p.setParams (0.3f, 0.7f, 0.9f, 1.0f, false); });
    const auto vg = makeVoicing<PedalGrimmock> ("g", [] (PedalGrimmock& p) { p.applyParams (0.3f, 0.7f, 0.9f); });
    dariva.prepare (kRate, 128);
    grimmock.prepare (kRate, 128);
    dariva.on = grimmock.on = true;
    const auto a = runPedal (dariva, vd, x, x, 128);
    const auto b = runPedal (grimmock, vg, x, x, 128);
    double num = 0, den = 0;
    for (size_t i = 14400; i < x.size(); ++i)
    {
        num += (double) a.left[i] * b.left[i];
        den += (double) a.left[i] * a.left[i];
    }
    EXPECT_NEAR (num / den, 3.1622777, 3.1622777 * 1.0e-4);
}

//==============================================================================
// The parameter cache: unchanged arguments do nothing, a reset or a prepare
// forces a redesign, NaN never matches.
TEST (PedalCache, ZorozToneStackRedesignRules)
{
    PedalZoroz p;
    p.prepare (kRate, 64);
    p.setParams (0.5f, 0.3f, 0.5f, 1.0f, false, true);
    const int afterFirst = p.getToneStackDesignCount();
    EXPECT_EQ (afterFirst, 1);

    p.setParams (0.5f, 0.3f, 0.5f, 1.0f, false, true);
    p.setParams (0.9f, 0.3f, 0.1f, 0.2f, true, true); // loudness, sustain, mix, crunch only
    EXPECT_EQ (p.getToneStackDesignCount(), afterFirst);

    p.reset(); // a reset keeps the stack
    p.setParams (0.9f, 0.3f, 0.1f, 0.2f, true, true);
    EXPECT_EQ (p.getToneStackDesignCount(), afterFirst);

    p.setParams (0.9f, 0.3f, 0.1f, 0.2f, true, false); // scoop changes the network
    EXPECT_EQ (p.getToneStackDesignCount(), afterFirst + 1);
    p.setParams (0.9f, 0.31f, 0.1f, 0.2f, true, false);
    EXPECT_EQ (p.getToneStackDesignCount(), afterFirst + 2);

    // Prepare at a new rate redesigns the stack at that rate.
    p.prepare (96000.0, 64);
    p.setParams (0.9f, 0.31f, 0.1f, 0.2f, true, false);
    EXPECT_EQ (p.getToneStackDesignCount(), afterFirst + 3);
    const auto expected = PedalZoroz::toneStackCoefficients (0.31f, false, 768000.0);
    EXPECT_DOUBLE_EQ (p.getToneStack (1).b0, expected.b0);
    EXPECT_DOUBLE_EQ (p.getToneStack (0).a1, expected.a1);
}

TEST (PedalCache, UnchangedArgumentsSkipTheDesignAndNaNNeverMatches)
{
    PedalScream p;
    p.prepare (kRate, 64);
    p.setParams (0.5f, 0.5f, 0.5f, 1.0f, false);
    const float gain = p.outputGain;
    // A change made behind setParams' back survives identical calls...
    p.outputGain = 123.0f;
    p.setParams (0.5f, 0.5f, 0.5f, 1.0f, false);
    EXPECT_EQ (p.outputGain, 123.0f);
    // ...but not a reset (the counter moved) ...
    p.reset();
    p.setParams (0.5f, 0.5f, 0.5f, 1.0f, false);
    EXPECT_EQ (p.outputGain, gain);
    // ... nor a NaN argument, which is never equal to its cached copy.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    p.setParams (0.5f, 0.5f, 0.5f, 1.0f, false);
    p.setParams (0.5f, 0.5f, nan, 1.0f, false);
    p.outputGain = 123.0f;
    p.setParams (0.5f, 0.5f, nan, 1.0f, false);
    EXPECT_NE (p.outputGain, 123.0f);
    EXPECT_TRUE (std::isfinite (p.outputGain));
}

} // namespace
