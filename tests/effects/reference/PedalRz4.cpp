/*
 * Implements a linear ramp and a drive pedal that uses it to fade a resonant bump in and out.
 * prepare designs the fixed filters and ends with reset, which makes the next setParams redesign
 * the knob-dependent ones and place the ramp without a glide. Later setParams calls glide it
 * instead. processCore boosts the upper range, clips, equalises and blends in the bump, advancing
 * the channel's own ramp once per oversampled sample.
 */
#include "PedalRz4.h"

#include <limits>

namespace gravik::reference
{
// The relative test scales with the larger value; the absolute one covers values near zero, where
// the relative tolerance shrinks away.
bool LinearRamp::approximatelyEqual (float a, float b) noexcept
{
    const auto diff = std::abs (a - b);
    return diff <= std::numeric_limits<float>::min()
        || diff <= std::numeric_limits<float>::epsilon() * std::max (std::abs (a), std::abs (b));
}

void LinearRamp::setTarget (float newTarget) noexcept
{
    // Repeating the same target must not restart a ramp that is already under way.
    if (approximatelyEqual (newTarget, target))
        return;
    if (length <= 0)
    {
        setCurrentAndTarget (newTarget);
        return;
    }
    // A change in mid-ramp starts from the current value and takes the full length again, so the
    // output does not jump.
    target = newTarget;
    stepsRemaining = length;
    step = (target - current) / (float) stepsRemaining;
}

float LinearRamp::next() noexcept
{
    if (stepsRemaining <= 0)
        return target;
    --stepsRemaining;
    // The last step lands on the target itself, so rounding in the repeated additions leaves no
    // error. From 0 to 1 with length 4 the values are 0.25, 0.5, 0.75 and 1.
    current = stepsRemaining > 0 ? current + step : target;
    return current;
}

//==============================================================================
PedalRz4::PedalRz4()
{
    for (auto& ch : channelState)
        ch.clipper.setSlopes (kPositiveSlope, kNegativeSlope);
}

float PedalRz4::stageGainFor (float drive) noexcept
{
    const auto R = 1000000.0 * std::pow ((double) clamp01 (drive), 1.7) + 10000.0;
    return (float) (1.0 + R / 4700.0);
}

void PedalRz4::prepare (double sampleRate, int maxBlockSize)
{
    prepareBase (sampleRate, maxBlockSize, kLog2Oversampling);
    const auto fsOS = (double) (float) getOversampledRate();
    const auto bump = rbj::peaking (850.0, fsOS, 0.7, 1.1885022);
    const auto out = rbj::lowPass (9000.0, fsOS);
    // Counted in oversampled samples, because processCore calls next() at that rate.
    const auto rampLength = (int) std::floor (kPushRampSeconds * fsOS);
    for (auto& ch : channelState)
    {
        for (auto* f : { &ch.a, &ch.b, &ch.c })
            f->setRate (fsOS);
        ch.a.setCorner (720.0);
        ch.c.setCorner (5500.0);
        ch.dc.prepare (fsOS);
        ch.pushBump.setCoefficients (bump);
        ch.outputLowpass.setCoefficients (out);
        ch.pushRamp.setLength (rampLength);
        ch.pushRamp.setCurrentAndTarget (ch.pushRamp.target);
    }
    reset();
}

void PedalRz4::reset()
{
    PedalBase::reset();
    for (auto& ch : channelState)
    {
        for (auto* f : { &ch.a, &ch.b, &ch.c })
            f->reset();
        ch.clipper.reset();
        ch.dc.reset();
        for (auto* f : { &ch.bassPeak, &ch.trebleShelf, &ch.pushShelf, &ch.pushBump, &ch.outputLowpass })
            f->reset();
        ch.pushRamp.setCurrentAndTarget (0.0f);
    }
    rampStarted = false;
}

void PedalRz4::setParams (float drive, float tone, float level, float bass, bool push) noexcept
{
    if (cache.unchanged ({ drive, tone, level, bass, switchValue (push) }, resetCount))
        return;

    const auto fsOS = (double) (float) getOversampledRate();
    // Same formula as stageGainFor, repeated because R also sets the corner below; keep the two in
    // step. Drive 0 gives a gain of about 3.1, drive 1 about 216.
    const auto R = 1000000.0 * std::pow ((double) clamp01 (drive), 1.7) + 10000.0;
    stageGain = (float) (1.0 + R / 4700.0);
    // More drive lowers the corner: R = 10000 would give about 312 kHz and is held at 20 kHz,
    // while R = 1010000 gives about 3.1 kHz.
    const auto feedbackCorner = std::clamp (1.0 / (kTwoPi * R * 51.0e-12), 2000.0, 20000.0);

    const auto bassPeak = rbj::peakingDb (100.0, fsOS, 0.9, 48.0 * (double) clamp01 (bass) - 24.0);
    const auto treble = rbj::highShelfDb (2700.0, fsOS, 0.7, 16.0 * (double) clamp01 (tone) - 8.0);
    const auto pushShelf = rbj::lowShelf (540.0, fsOS, 0.8, push ? std::pow (10.0, 0.15) : 1.0);
    const float pushTarget = push ? 1.0f : 0.0f;

    for (auto& ch : channelState)
    {
        ch.b.setCorner (feedbackCorner);
        ch.bassPeak.setCoefficients (bassPeak);
        ch.trebleShelf.setCoefficients (treble);
        ch.pushShelf.setCoefficients (pushShelf);
        if (rampStarted)
            ch.pushRamp.setTarget (pushTarget);
        else
            ch.pushRamp.setCurrentAndTarget (pushTarget);
    }
    rampStarted = true;

    const auto L = (double) clamp01 (level);
    // The first factor offsets part of the drive gain, falling from about 0.97 at drive 0 to 0.33
    // at full drive. Level spans -12 to +4 dB, with 0 dB at 0.75.
    outputGain = (float) (1.0 / (1.0 + 0.0093 * (double) stageGain) * std::pow (10.0, (16.0 * L - 12.0) / 20.0)
                          * (double) (push ? kPushTrim : kTrim));
    mixTarget = 1.0f;
}

void PedalRz4::processCore (juce::dsp::AudioBlock<float>& upsampled, int numSamples, int numChannels) noexcept
{
    const float g = stageGain;
    processChannels (upsampled, numSamples, numChannels, channelState, [=] (Channel& ch, float in) {
        // Subtracting the low-passed input leaves the range above 720 Hz, so lows pass the next
        // stage near unity while highs gain up to 1 + g.
        const float h = in - ch.a.process (in);
        const float s = ch.b.process (in + g * h);
        const float d = ch.dc.process (ch.clipper.process (s));
        const float l = ch.c.process (d);
        const float y3 = ch.pushShelf.process (ch.trebleShelf.process (ch.bassPeak.process (l)));
        // The bump filter runs even when p is 0, so its state follows the signal and is current
        // when the fade begins.
        const float y4 = ch.pushBump.process (y3);
        const float p = ch.pushRamp.next();
        return ch.outputLowpass.process (y3 + p * (y4 - y3));
    });
}

} // namespace gravik::reference
