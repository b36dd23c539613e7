#include "dsp_tools/noise_gate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

#include "alloc_counter.h"

using dsp::noise_gate::Gain;
using dsp::noise_gate::Trigger;
using dsp::noise_gate::TriggerParams;

namespace
{
constexpr double kRate = 48000.0;

// The settings the plug-in runs the gate with; only the threshold varies.
TriggerParams pluginParams (double thresholdDb)
{
    TriggerParams p;
    p.time = 0.01;
    p.threshold = thresholdDb;
    p.ratio = 0.1;
    p.openTime = 0.005;
    p.holdTime = 0.01;
    p.closeTime = 0.05;
    return p;
}

// A trigger and gain stage wired the way the plug-in wires them.
struct GateRig
{
    Trigger trigger;
    Gain gain;
    std::vector<float*> pointers;

    explicit GateRig (const TriggerParams& params, std::size_t channels = 2, std::size_t maxFrames = 512)
    {
        trigger.AddListener (&gain);
        trigger.SetParams (params);
        trigger.SetSampleRate (kRate);
        trigger._PrepareBuffers (channels, maxFrames);
        gain._PrepareBuffers (channels, maxFrames);
        pointers.resize (8);
    }

    // Runs the whole signal through in blocks and returns the gated signal.
    // Also records the trigger's gain reduction of every sample.
    std::vector<std::vector<float>> run (std::vector<std::vector<float>> signal, std::size_t block = 512,
                                         std::vector<std::vector<double>>* reduction = nullptr)
    {
        const std::size_t channels = signal.size();
        const std::size_t frames = signal[0].size();
        if (reduction != nullptr)
            reduction->assign (channels, {});
        for (std::size_t start = 0; start < frames; start += block)
        {
            const std::size_t n = std::min (block, frames - start);
            for (std::size_t c = 0; c < channels; ++c)
                pointers[c] = signal[c].data() + start;
            trigger.Process (pointers.data(), channels, n);
            float** out = gain.Process (pointers.data(), channels, n);
            for (std::size_t c = 0; c < channels; ++c)
            {
                if (reduction != nullptr)
                {
                    const auto& row = trigger.GetGainReductionDB()[c];
                    (*reduction)[c].insert ((*reduction)[c].end(), row.begin(), row.begin() + static_cast<long> (n));
                }
                std::copy (out[c], out[c] + n, signal[c].data() + start);
            }
        }
        return signal;
    }
};

std::vector<float> sine (double amplitude, double hz, std::size_t frames, double phase = 0.0)
{
    std::vector<float> v (frames);
    for (std::size_t i = 0; i < frames; ++i)
        v[i] = static_cast<float> (amplitude * std::sin (2.0 * std::numbers::pi * hz * static_cast<double> (i) / kRate + phase));
    return v;
}

double rms (const std::vector<float>& v, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i)
        sum += static_cast<double> (v[i]) * v[i];
    return std::sqrt (sum / static_cast<double> (to - from));
}

double dbFromAmplitude (double a) { return 20.0 * std::log10 (a); }
} // namespace

TEST (NoiseGateHelpers, DecibelConversionsAndSign)
{
    struct Case
    {
        double x, levelDb;
    };
    for (const Case c : { Case { 1.0, 0.0 }, { 10.0, 10.0 }, { 0.5, -3.0102999566 }, { 1e-12, -120.0 }, { 1000.0, 30.0 } })
    {
        EXPECT_NEAR (_LevelToDB (c.x), c.levelDb, 1e-9) << c.x;
        EXPECT_NEAR (_DBToLevel (c.levelDb), c.x, 1e-9 * c.x) << c.levelDb;
    }

    EXPECT_EQ (signum (3.5), 1.0);
    EXPECT_EQ (signum (-1e-300), -1.0);
    EXPECT_EQ (signum (0.0), 0.0);
    EXPECT_EQ (signum (-0.0), 0.0);
    EXPECT_EQ (signum (std::numeric_limits<double>::quiet_NaN()), 0.0);
}

// The deepest reduction: -ratio * (-120 - threshold)^2, or none at all when
// the threshold is at or below the detector's floor of -120 dB.
TEST (NoiseGate, SilenceHoldsTheDeepestReduction)
{
    struct Case
    {
        TriggerParams params;
        double expected;
    };
    const Case cases[] = {
        { TriggerParams {}, -5400.0 },       // defaults: -1.5 * 60^2
        { pluginParams (-66.6), -285.156 },   // -0.1 * 53.4^2
        { pluginParams (-40.0), -640.0 },
        { pluginParams (-120.0), 0.0 },
        { pluginParams (-150.0), 0.0 },
    };
    for (const auto& c : cases)
    {
        GateRig rig (c.params);
        std::vector<std::vector<double>> reduction;
        rig.run ({ std::vector<float> (2000, 0.0f), std::vector<float> (2000, 0.0f) }, 512, &reduction);
        for (const auto& row : reduction)
            for (double r : row)
                ASSERT_NEAR (r, c.expected, 1e-9) << "threshold " << c.params.threshold;
        EXPECT_NEAR (rig.trigger.GetMaxGainReductionDB(), c.expected, 1e-9);
    }
}

TEST (NoiseGate, ThresholdAtTheFloorNeverAttenuates)
{
    GateRig rig (pluginParams (-120.0));
    const auto in = sine (1e-4, 440.0, 4800);
    const auto out = rig.run ({ in, in });
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < in.size(); ++i)
            ASSERT_EQ (out[c][i], in[i]);
}

// A steady sine under the threshold is attenuated by the square law
// -ratio * (L - threshold)^2 dB, L being the sine's mean-square level, and the
// reduction is applied as the power ratio 10^(dB/10) to the amplitude.
TEST (NoiseGate, SteadyQuietSineIsAttenuatedByTheSquareLaw)
{
    struct Case
    {
        double thresholdDb;
        double amplitude;
        double hz;
    };
    const Case cases[] = {
        { -40.0, 0.005, 1000.0 },  // L = -49 dB: 9 dB under
        { -40.0, 0.002, 440.0 },   // L = -57 dB: 17 dB under
        { -66.6, 0.0003, 220.0 },  // L = -73.5 dB
        { -30.0, 0.03, 2000.0 },   // L = -33.5 dB
    };
    for (const auto& c : cases)
    {
        GateRig rig (pluginParams (c.thresholdDb));
        const std::size_t frames = 24000;
        const auto in = sine (c.amplitude, c.hz, frames);
        const auto out = rig.run ({ in, in });

        const double levelDb = dbFromAmplitude (c.amplitude / std::sqrt (2.0));
        const double under = levelDb - c.thresholdDb;
        const double expectedDb = -0.1 * under * under;     // reduction in dB
        const double expectedGain = std::pow (10.0, expectedDb / 10.0);

        const double measured = rms (out[0], frames / 2, frames) / rms (in, frames / 2, frames);
        EXPECT_NEAR (measured, expectedGain, 0.01 * expectedGain)
            << "threshold " << c.thresholdDb << " amplitude " << c.amplitude;
        EXPECT_EQ (out[0], out[1]);
    }
}

// From closed, a loud signal opens the gate along a ramp that covers the
// deepest reduction in about the open time; then the signal passes unchanged.
TEST (NoiseGate, OpensInTheOpenTime)
{
    for (const double threshold : { -40.0, -66.6 })
    {
        GateRig rig (pluginParams (threshold));
        const std::size_t frames = 4800;
        std::vector<float> in (frames, 0.0f);
        const auto loud = sine (0.5, 500.0, frames - 1000);
        std::copy (loud.begin(), loud.end(), in.begin() + 1000);
        std::vector<std::vector<double>> reduction;
        const auto out = rig.run ({ in, in }, 256, &reduction);

        // The reduction only rises once the signal starts, never falls while opening.
        std::size_t openAt = 0;
        for (std::size_t i = 1000; i < frames; ++i)
        {
            ASSERT_GE (reduction[0][i], reduction[0][i - 1]) << i;
            if (reduction[0][i] == 0.0)
            {
                openAt = i;
                break;
            }
        }
        ASSERT_GT (openAt, 1000u);
        const double openSeconds = static_cast<double> (openAt - 1000) / kRate;
        EXPECT_GT (openSeconds, 0.0045) << threshold;
        EXPECT_LT (openSeconds, 0.0060) << threshold;

        // Open: the signal passes bit-exact and the channel holds.
        for (std::size_t i = openAt; i < frames; ++i)
            ASSERT_EQ (out[0][i], in[i]) << i;
        EXPECT_EQ (rig.trigger.GetState (0), Trigger::State::HOLDING);
    }
}

// After a loud passage the level decays with the detector's time constant;
// once it has stayed under the threshold for the hold time, the reduction
// follows the square-law target of the decaying level down to the deepest
// reduction.
TEST (NoiseGate, HoldsThenReleasesAlongTheDecayingLevel)
{
    const double threshold = -50.0;
    const float loud = 0.5f; // DC: the detector settles exactly on its power
    GateRig rig (pluginParams (threshold));

    const std::size_t loudFrames = 24000;
    const std::size_t frames = loudFrames + 30000;
    std::vector<float> in (frames, 0.0f);
    std::fill (in.begin(), in.begin() + loudFrames, loud);
    std::vector<std::vector<double>> reduction;
    rig.run ({ in, in }, 480, &reduction);

    // Independent model of the detector: the power halves every `time` seconds.
    const double dbPerSample = 10.0 * std::log10 (2.0) / (0.01 * kRate);
    const double startDb = 10.0 * std::log10 (double (loud) * loud);
    const auto levelDbAt = [&] (std::size_t i) // i samples into the silence
    { return std::max (-120.0, startDb - dbPerSample * double (i + 1)); };
    const std::size_t underAt = static_cast<std::size_t> (std::ceil ((startDb - threshold) / dbPerSample)) - 1;
    const std::size_t holdSamples = static_cast<std::size_t> (0.01 * kRate);

    const auto& r = reduction[0];
    std::size_t firstClosing = 0;
    for (std::size_t i = loudFrames; i < frames; ++i)
        if (r[i] < 0.0)
        {
            firstClosing = i - loudFrames;
            break;
        }
    EXPECT_NEAR (double (firstClosing), double (underAt + holdSamples), 3.0);

    // Past the hold the reduction tracks -0.1 * (L - threshold)^2.
    for (std::size_t i = firstClosing + 200; i < firstClosing + 8000; i += 400)
    {
        const double under = levelDbAt (i) - threshold;
        const double target = -0.1 * under * under;
        EXPECT_NEAR (r[loudFrames + i], target, 0.02 * std::abs (target) + 0.05) << i;
    }
    EXPECT_NEAR (r.back(), rig.trigger.GetMaxGainReductionDB(), 1e-9);
    EXPECT_EQ (rig.trigger.GetState (1), Trigger::State::MOVING);
}

// With a detector far faster than the hold, the closing is limited by the
// close step: a straight ramp in dB from 0 to the deepest reduction that
// takes the close time.
TEST (NoiseGate, ClosesAlongTheCloseTimeRamp)
{
    auto params = pluginParams (-50.0);
    params.time = 0.0001;
    GateRig rig (params);
    const std::size_t loudFrames = 4800;
    std::vector<float> in (loudFrames + 9600, 0.0f);
    std::fill (in.begin(), in.begin() + loudFrames, 0.5f);
    std::vector<std::vector<double>> reduction;
    rig.run ({ in }, 512, &reduction);
    const auto& r = reduction[0];

    const double deepest = rig.trigger.GetMaxGainReductionDB(); // -490 dB
    const auto firstBelow = [&] (double db)
    {
        for (std::size_t i = loudFrames; i < r.size(); ++i)
            if (r[i] < db)
                return i;
        return r.size();
    };
    // The last steps halve the remaining distance instead; the ramp proper
    // ends within one step of the deepest reduction.
    const double slope = deepest / (params.closeTime * kRate);
    const std::size_t start = firstBelow (0.0);
    const std::size_t end = firstBelow (deepest - 2.0 * slope);
    ASSERT_LT (end, r.size());
    EXPECT_NEAR (double (end - start) / kRate, params.closeTime, 3.0 / kRate);
    for (std::size_t i = start; i + 2 < end; ++i)
        ASSERT_NEAR (r[i + 1] - r[i], slope, 1e-9) << i;
    EXPECT_NEAR (r.back(), deepest, 1e-6);
}

TEST (NoiseGate, ChannelsAreGatedOnTheirOwnLevels)
{
    const double threshold = -40.0;
    GateRig rig (pluginParams (threshold));
    const std::size_t frames = 24000;
    const auto loud = sine (0.5, 300.0, frames);
    const auto quiet = sine (0.003, 300.0, frames, 1.0);
    const auto out = rig.run ({ loud, quiet });

    for (std::size_t i = frames / 2; i < frames; ++i)
        ASSERT_EQ (out[0][i], loud[i]);

    const double under = dbFromAmplitude (0.003 / std::sqrt (2.0)) - threshold;
    const double expected = std::pow (10.0, -0.1 * under * under / 10.0);
    const double measured = rms (out[1], frames / 2, frames) / rms (quiet, frames / 2, frames);
    EXPECT_NEAR (measured, expected, 0.01 * expected);

    // Swapped: the loud channel is now the second one.
    GateRig swapped (pluginParams (threshold));
    const auto out2 = swapped.run ({ quiet, loud });
    for (std::size_t i = frames / 2; i < frames; ++i)
        ASSERT_EQ (out2[1][i], loud[i]);
    EXPECT_EQ (out2[0], out[1]);
}

// A different block length keeps the gate's state; a different channel count
// restarts every channel closed.
TEST (NoiseGate, BlockShapeChanges)
{
    GateRig rig (pluginParams (-40.0));
    const auto loud = sine (0.5, 300.0, 4800);
    rig.run ({ loud, loud }, 512);
    ASSERT_EQ (rig.trigger.GetState (0), Trigger::State::HOLDING);

    // 100 frames instead of 512: still open, passes unchanged.
    const auto more = sine (0.5, 300.0, 100, 0.3);
    const auto out = rig.run ({ more, more }, 100);
    EXPECT_EQ (out[0], more);
    EXPECT_EQ (out[1], more);

    // One channel: restarts closed, the first sample is deeply attenuated.
    std::vector<std::vector<double>> reduction;
    rig.run ({ more }, 100, &reduction);
    EXPECT_LT (reduction[0][0], rig.trigger.GetMaxGainReductionDB() + 10.0);
    EXPECT_EQ (rig.trigger.GetState (0), Trigger::State::MOVING);
}

TEST (NoiseGate, NaNInputDoesNotPoisonTheDetector)
{
    GateRig rig (pluginParams (-40.0));
    auto in = sine (0.5, 300.0, 4800);
    in[100] = std::numeric_limits<float>::quiet_NaN();
    in[2000] = std::numeric_limits<float>::infinity();
    std::vector<std::vector<double>> reduction;
    const auto out = rig.run ({ in }, 512, &reduction);
    for (double r : reduction[0])
        ASSERT_TRUE (std::isfinite (r));
    for (std::size_t i = 4000; i < in.size(); ++i)
        ASSERT_EQ (out[0][i], in[i]);
}

TEST (NoiseGate, GainPassesBlocksItHasNoMatchingReductionFor)
{
    const auto a = sine (0.001, 200.0, 256);
    const auto b = sine (0.001, 300.0, 256);
    const auto cc = sine (0.001, 400.0, 256);
    std::vector<float*> ptrs { const_cast<float*> (a.data()), const_cast<float*> (b.data()), const_cast<float*> (cc.data()) };

    // Never registered with a trigger.
    Gain lonely;
    float** out = lonely.Process (ptrs.data(), 2, 256);
    EXPECT_TRUE (std::equal (a.begin(), a.end(), out[0]));
    EXPECT_TRUE (std::equal (b.begin(), b.end(), out[1]));

    // Registered, but the block has more channels / other frames than the
    // trigger processed.
    Trigger trigger;
    Gain gain;
    trigger.AddListener (&gain);
    trigger.AddListener (&gain);
    EXPECT_EQ (trigger.GetNumListeners(), 1u);
    trigger.SetParams (pluginParams (-40.0));
    trigger.SetSampleRate (kRate);
    trigger.Process (ptrs.data(), 2, 256);
    out = gain.Process (ptrs.data(), 3, 256);
    for (std::size_t c = 0; c < 3; ++c)
        EXPECT_TRUE (std::equal (out[c], out[c] + 256, ptrs[c]));
    out = gain.Process (ptrs.data(), 2, 128);
    for (std::size_t c = 0; c < 2; ++c)
        EXPECT_TRUE (std::equal (out[c], out[c] + 128, ptrs[c]));

    // Matching shape: attenuated (the trigger starts closed).
    out = gain.Process (ptrs.data(), 2, 256);
    EXPECT_LT (std::abs (out[0][255]), std::abs (a[255]) * 1e-3);
}

TEST (NoiseGate, EveryListenerFollowsTheTrigger)
{
    Trigger trigger;
    Gain first, second;
    trigger.AddListener (&first);
    trigger.AddListener (&second);
    trigger.SetParams (pluginParams (-40.0));
    trigger.SetSampleRate (kRate);
    auto in = sine (0.004, 500.0, 2048);
    float* p = in.data();
    trigger.Process (&p, 1, in.size());
    const float* firstOut = first.Process (&p, 1, in.size())[0];
    const std::vector<float> a (firstOut, firstOut + in.size());
    const float* b = second.Process (&p, 1, in.size())[0];
    EXPECT_TRUE (std::equal (a.begin(), a.end(), b));
    EXPECT_LT (std::abs (a.back()), 0.004f);
}

TEST (NoiseGate, ProcessingAllocatesNothingOnceSized)
{
    KELPWIRE_REQUIRE_ALLOCATION_COUNTER();
    GateRig rig (pluginParams (-50.0), 2, 512);
    auto a = sine (0.5, 300.0, 512);
    auto b = sine (0.001, 300.0, 512);
    float* ptrs[2] = { a.data(), b.data() };

    kelpwire::test::AllocationScope scope;
    for (const std::size_t n : { 512u, 100u, 1u, 512u, 333u })
    {
        rig.trigger.Process (ptrs, 2, n);
        rig.gain.Process (ptrs, 2, n);
    }
    rig.trigger.SetParams (pluginParams (-30.0));
    rig.trigger.Process (ptrs, 2, 512);
    rig.gain.Process (ptrs, 2, 512);
    EXPECT_EQ (scope.count(), 0u);
}

// A channel that repeats the first one's input and state takes the first
// one's result instead of computing it again: the result must be what its own
// computation gives, also when the channels part and meet again. Each channel
// of a stereo rig is compared bit for bit with a one-channel rig fed only it.
TEST (NoiseGate, ChannelRepeatingTheFirstComesOutAsIfComputed)
{
    const std::size_t frames = 48000;
    const auto guitar = sine (0.2, 220.0, frames);
    std::vector<float> right = guitar;
    // Parted from 0.25 s to 0.5 s (quieter, so the gates move apart), then equal
    // again; the states meet once both have opened fully.
    for (std::size_t i = frames / 4; i < frames / 2; ++i)
        right[i] = 0.001f * guitar[i];
    // Silence at the end: both close along the same ramp.
    auto left = guitar;
    for (std::size_t i = 3 * frames / 4; i < frames; ++i)
        left[i] = right[i] = 0.0f;

    for (const std::size_t block : { std::size_t (128), std::size_t (97) })
    {
        GateRig stereo (pluginParams (-50.0));
        GateRig leftAlone (pluginParams (-50.0), 1);
        GateRig rightAlone (pluginParams (-50.0), 1);
        std::vector<std::vector<double>> reduction, leftReduction, rightReduction;
        const auto both = stereo.run ({ left, right }, block, &reduction);
        const auto l = leftAlone.run ({ left }, block, &leftReduction);
        const auto r = rightAlone.run ({ right }, block, &rightReduction);

        EXPECT_TRUE (std::equal (both[0].begin(), both[0].end(), l[0].begin(),
                                 [] (float a, float b) { return std::memcmp (&a, &b, sizeof a) == 0; }))
            << block;
        EXPECT_TRUE (std::equal (both[1].begin(), both[1].end(), r[0].begin(),
                                 [] (float a, float b) { return std::memcmp (&a, &b, sizeof a) == 0; }))
            << block;
        EXPECT_EQ (reduction[1], rightReduction[0]) << block;
        // The parted stretch really gated the right side apart.
        EXPECT_NE (reduction[0], reduction[1]) << block;
    }
}
