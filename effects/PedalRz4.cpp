/*
 * Runs an overdrive at the oversampled rate as three passes over each stretch of samples: gain and
 * filtering, the tanh clipper, then tone shaping. setParams turns the controls into coefficients
 * and gains, and processCore hands the filter states, stage gain and push ramp to Core::run in the
 * selected instruction set. prepare must come before setParams, whose filter designs use the
 * oversampled rate. The ramp is written back after each block, so a fade carries on into the next.
 */
#include "effects/PedalRz4.h"

#include "effects/PedalIsa.h"

#include <limits>

namespace gravik::dsp
{
bool LinearRamp::approximatelyEqual (float a, float b) noexcept
{
    const auto diff = std::abs (a - b);
    return diff <= std::numeric_limits<float>::min()
        || diff <= std::numeric_limits<float>::epsilon() * std::max (std::abs (a), std::abs (b));
}

void LinearRamp::setTarget (float newTarget) noexcept
{
    // Repeating the same target must not restart a ramp that is already running.
    if (approximatelyEqual (newTarget, target))
        return;
    if (length <= 0)
    {
        setCurrentAndTarget (newTarget);
        return;
    }
    target = newTarget;
    stepsRemaining = length;
    // From 0 to 1 over 960 steps this is about 0.00104. A new target in mid-ramp takes the full
    // length again, from wherever current stands.
    step = (target - current) / (float) stepsRemaining;
}

float LinearRamp::next() noexcept
{
    if (stepsRemaining <= 0)
        return target;
    --stepsRemaining;
    // The last step assigns the target itself, so rounding gathered by the additions does not
    // remain.
    current = stepsRemaining > 0 ? current + step : target;
    return current;
}

//==============================================================================
PedalRz4::PedalRz4()
{
    state.clipper.setSlopes (kPositiveSlope, kNegativeSlope);
}

float PedalRz4::stageGainFor (float drive) noexcept
{
    // Drive 0 gives R = 10000 and a gain of about 3.13; drive 1 gives R = 1010000 and about 215.9.
    const auto R = 1000000.0 * std::pow ((double) clamp01 (drive), 1.7) + 10000.0;
    return (float) (1.0 + R / 4700.0);
}

void PedalRz4::prepare (double sampleRate, int maxBlockSize)
{
    prepareBase (sampleRate, maxBlockSize, kLog2Oversampling);
    const auto fsOS = (double) (float) getOversampledRate();
    const auto bump = rbj::peaking (850.0, fsOS, 0.7, 1.1885022);
    const auto out = rbj::lowPass (9000.0, fsOS);
    const auto rampLength = (int) std::floor (kPushRampSeconds * fsOS);
    auto& ch = state;
    // setCorner computes its coefficient from the stored rate, so the rates go in first. The
    // corner of b depends on drive and is left to setParams.
    for (auto* f : { &ch.a, &ch.b, &ch.c })
        f->setRate (fsOS);
    ch.a.setCorner (720.0);
    ch.c.setCorner (5500.0);
    ch.dc.prepare (fsOS);
    ch.pushBump.setCoefficients (bump);
    ch.outputLowpass.setCoefficients (out);
    pushRamp.setLength (rampLength);
    pushRamp.setCurrentAndTarget (pushRamp.target);
    reset();
}

void PedalRz4::reset()
{
    PedalBase::reset();
    auto& ch = state;
    for (auto* f : { &ch.a, &ch.b, &ch.c })
        f->reset();
    ch.clipper.reset();
    ch.dc.reset();
    for (auto* f : { &ch.bassPeak, &ch.trebleShelf, &ch.pushShelf, &ch.pushBump, &ch.outputLowpass })
        f->reset();
    pushRamp.setCurrentAndTarget (0.0f);
    rampStarted = false;
}

void PedalRz4::setParams (float drive, float tone, float level, float bass, bool push) noexcept
{
    if (cache.unchanged ({ drive, tone, level, bass, switchValue (push) }, resetCount))
        return;

    const auto fsOS = (double) (float) getOversampledRate();
    // The same law as in stageGainFor, repeated because the corner below needs R as well; change
    // both together.
    const auto R = 1000000.0 * std::pow ((double) clamp01 (drive), 1.7) + 10000.0;
    stageGain = (float) (1.0 + R / 4700.0);
    // About 3090 Hz at full drive; at drive 0 the raw value, near 312 kHz, is clamped to 20 kHz.
    const auto feedbackCorner = std::clamp (1.0 / (kTwoPi * R * 51.0e-12), 2000.0, 20000.0);

    const auto bassPeak = rbj::peakingDb (100.0, fsOS, 0.9, 48.0 * (double) clamp01 (bass) - 24.0);
    const auto treble = rbj::highShelfDb (2700.0, fsOS, 0.7, 16.0 * (double) clamp01 (tone) - 8.0);
    const auto pushShelf = rbj::lowShelf (540.0, fsOS, 0.8, push ? std::pow (10.0, 0.15) : 1.0);
    const float pushTarget = push ? 1.0f : 0.0f;

    state.b.setCorner (feedbackCorner);
    state.bassPeak.setCoefficients (bassPeak);
    state.trebleShelf.setCoefficients (treble);
    state.pushShelf.setCoefficients (pushShelf);
    // The first call after a reset jumps straight to the push setting; later changes fade.
    if (rampStarted)
        pushRamp.setTarget (pushTarget);
    else
        pushRamp.setCurrentAndTarget (pushTarget);
    rampStarted = true;

    const auto L = (double) clamp01 (level);
    // Level spans -12 to +4 dB, with 0 dB at 0.75. The first factor offsets part of the stage
    // gain: about 0.97 at drive 0, 0.33 at drive 1.
    outputGain = (float) (1.0 / (1.0 + 0.0093 * (double) stageGain) * std::pow (10.0, (16.0 * L - 12.0) / 20.0)
                          * (double) (push ? kPushTrim : kTrim));
    mixTarget = 1.0f;
}

// The core with both channels in lanes, compiled per instruction set.
struct PedalRz4::Core
{
    struct Args : CoreBlock<State>
    {
        LinearRamp* pushRamp;
        double gain;
    };

    static GRAVIK_LANES_INLINE void run (Args& a) noexcept
    {
        using namespace lanes;
        auto ch = *a.state;
        auto outputDc = *a.outputDc;
        auto ramp = *a.pushRamp;
        ch.clipper.refreshOffset();
        const Pair g = splat (a.gain);
        runPasses (
            a.left, a.right, a.numSamples,
            [&] (Pair in) { return ch.b.process (in + g * (in - ch.a.process (in))); },
            ch.clipper,
            [&] (Pair y) {
                const Pair d = ch.dc.process (y);
                const Pair l = ch.c.process (d);
                const Pair y3 = ch.pushShelf.process (ch.trebleShelf.process (ch.bassPeak.process (l)));
                const Pair y4 = ch.pushBump.process (y3);
                // One ramp step per time step serves both channels. The bump filter runs even at p
                // = 0, so its state already follows the signal when a fade begins.
                const Pair p = splat ((double) ramp.next());
                return outputDc.process (ch.outputLowpass.process (y3 + p * (y4 - y3)));
            });
        *a.state = ch;
        *a.outputDc = outputDc;
        *a.pushRamp = ramp;
    }
};

void PedalRz4::processCore (juce::dsp::AudioBlock<float>& upsampled, int numSamples, int numChannels) noexcept
{
    Core::Args args { coreBlock (state, upsampled, numSamples, numChannels),
                      &pushRamp,
                      (double) stageGain };
    runCore<Core> (args);
}

} // namespace gravik::dsp
