/*
 * Turns the knobs into filter designs and gains for two voicings and runs the chosen one on the
 * oversampled signal. prepare has to come first, since the filters are designed against the
 * oversampled rate; setParams then supplies the corners and shelves the voicing needs. processCore
 * passes the results to Core, which advances the shared State block by block.
 */
#include "effects/PedalSnarl.h"

#include "effects/PedalIsa.h"

namespace gravik::dsp
{
namespace
{
    constexpr double kFeedbackCapFarads = 51.0e-12;
    constexpr double kGroundLegOhms = 4700.0;
    constexpr double kShelfHz = 1200.0;
    constexpr double kShelfSlope = 0.7;

    // Runs from 10 kOhm at dist 0 to 510 kOhm at 1. Stage gain and feedback corner both derive
    // from it, so they move together.
    double classicResistance (float dist)
    {
        return 500000.0 * std::pow ((double) clamp01 (dist), 1.7) + 10000.0;
    }
} // namespace

PedalSnarl::PedalSnarl()
{
    state.clipper.setSlopes (kPositiveSlope, kNegativeSlope);
}

// The classic gain goes from 1 + 10000 / 4700, about 3.1, to about 109.5; Orange goes from 25 to
// 225.
float PedalSnarl::stageGainFor (float dist, bool isOrange) noexcept
{
    const auto d = (double) clamp01 (dist);
    if (isOrange)
        return (float) (200.0 * std::pow (d, 1.6) + 25.0);
    return (float) (1.0 + classicResistance (dist) / kGroundLegOhms);
}

void PedalSnarl::prepare (double sampleRate, int maxBlockSize)
{
    prepareBase (sampleRate, maxBlockSize, kLog2Oversampling);
    const auto fsOS = (double) (float) getOversampledRate();
    auto& ch = state;
    for (auto* f : { &ch.a, &ch.b, &ch.c, &ch.d })
        f->setRate (fsOS);
    ch.outputLowpass.setCoefficients (rbj::lowPass (kInitialOutputCornerHz, fsOS));
    ch.dc1.prepare (fsOS);
    ch.dc2.prepare (fsOS);
    reset();
}

// Resets the stages of both voicings whichever is selected, since setParams can switch between
// them without a reset.
void PedalSnarl::reset()
{
    PedalBase::reset();
    auto& ch = state;
    for (auto* f : { &ch.a, &ch.b, &ch.c, &ch.d })
        f->reset();
    ch.clipper.reset();
    ch.hardClipper.reset();
    for (auto* f : { &ch.midCut, &ch.lowShelf, &ch.highShelf, &ch.outputLowpass })
        f->reset();
    ch.dc1.reset();
    ch.dc2.reset();
}

void PedalSnarl::setParams (float dist, float tone, float level, float mix, bool newOrange) noexcept
{
    if (cache.unchanged ({ dist, tone, level, mix, switchValue (newOrange) }, resetCount))
        return;

    const auto fsOS = (double) (float) getOversampledRate();
    orange = newOrange;
    tonePosition = tonePositionFor (tone);
    // Needs the new orange value, and the classic trim below reads the result, so this order
    // matters.
    stageGain = stageGainFor (dist, orange);
    const auto p = (double) tonePosition;

    double trim;
    if (orange)
    {
        // The shelves tilt in opposite directions: p = 0.5 leaves both at 0 dB, p = 0.925 gives
        // +11.05 dB high and -5.95 dB low.
        const auto high = rbj::highShelfDb (kShelfHz, fsOS, kShelfSlope, 26.0 * p - 13.0);
        const auto low = rbj::lowShelfDb (kShelfHz, fsOS, kShelfSlope, 7.0 - 14.0 * p);
        const auto mid = rbj::peaking (700.0, fsOS, 0.9, kMidCutAmplitude);
        const auto out = rbj::lowPass (6500.0, fsOS);
        state.highShelf.setCoefficients (high);
        state.lowShelf.setCoefficients (low);
        state.midCut.setCoefficients (mid);
        state.outputLowpass.setCoefficients (out);
        state.a.setCorner (110.0);
        trim = kOrangeTrim;
    }
    else
    {
        const auto R = classicResistance (dist);
        // The corner falls as dist rises: 510 kOhm gives about 6.1 kHz, while 10 kOhm would give
        // about 312 kHz and is held at 20 kHz.
        const auto feedbackCorner = std::clamp (1.0 / (kTwoPi * R * kFeedbackCapFarads), 2000.0, 20000.0);
        const auto out = rbj::lowPass (8000.0, fsOS);
        state.b.setCorner (feedbackCorner);
        state.a.setCorner (720.0);
        state.c.setCorner (723.0);
        state.d.setCorner (700.0 + 2700.0 * p);
        state.outputLowpass.setCoefficients (out);
        // Counters the drive: about 0.357 at the lowest stage gain, 0.124 at the highest.
        trim = 0.37767 / (1.0 + 0.0187 * (double) stageGain);
    }

    const auto L = (double) clamp01 (level);
    outputGain = (float) (std::pow (10.0, (16.0 * L - 14.0) / 20.0) * trim);
    mixTarget = clamp01 (mix);
}

// The core with both channels in lanes, compiled per instruction set.
struct PedalSnarl::Core
{
    struct Args : CoreBlock<State>
    {
        double gain, tonePosition;
        bool orange;
    };

    static GRAVIK_LANES_INLINE void run (Args& a) noexcept
    {
        using namespace lanes;
        // The passes advance local copies; the write-back at the end carries filter memory into
        // the next block.
        auto ch = *a.state;
        auto outputDc = *a.outputDc;
        ch.clipper.refreshOffset();
        const Pair g = splat (a.gain), p = splat (a.tonePosition);
        if (a.orange)
        {
            runPasses (
                a.left, a.right, a.numSamples,
                [&] (Pair in) { return (in - ch.a.process (in)) * g * 0.3f; },
                ch.hardClipper,
                [&] (Pair y) {
                    y = ch.highShelf.process (ch.lowShelf.process (ch.midCut.process (ch.dc1.process (y))));
                    return outputDc.process (ch.outputLowpass.process (ch.dc2.process (y)));
                });
        }
        else
        {
            runPasses (
                a.left, a.right, a.numSamples,
                [&] (Pair in) { return ch.b.process (in + g * (in - ch.a.process (in))); },
                ch.clipper,
                [&] (Pair y) {
                    const Pair d = ch.dc1.process (y);
                    const Pair l3 = ch.c.process (d);
                    const Pair l4 = ch.d.process (d);
                    // Crossfades from l3 at p = 0 to the brighter mix at p = 1. As p stays within
                    // 0.075 to 0.925, neither side drops out.
                    const Pair o = l3 + p * (0.9f * (d - l4) + 0.35f * d - l3);
                    return outputDc.process (ch.outputLowpass.process (o));
                });
        }
        *a.state = ch;
        *a.outputDc = outputDc;
    }
};

void PedalSnarl::processCore (juce::dsp::AudioBlock<float>& upsampled, int numSamples, int numChannels) noexcept
{
    Core::Args args { coreBlock (state, upsampled, numSamples, numChannels),
                      (double) stageGain,
                      (double) tonePosition,
                      orange };
    runCore<Core> (args);
}

} // namespace gravik::dsp
