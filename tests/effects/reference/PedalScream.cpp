/*
 * Runs an overdrive core with an optional focus voicing, plus a boosted variant built on the same
 * setParams. prepare sets the rates and starting corners and ends with reset, whose new resetCount
 * forces the next setParams to redesign. setParams turns the knobs into the stage gain, filter
 * corners and output gain that processCore reads. The variant's applyParams keeps its own record
 * of the last arguments, because it changes outputGain after setParams has written it.
 */
#include "PedalScream.h"

namespace gravik::reference
{
PedalScream::PedalScream()
{
    for (auto& ch : channelState)
        ch.clipper.setSlopes (kPositiveSlope, kNegativeSlope);
}

float PedalScream::stageGainFor (float drive) noexcept
{
    const auto d = (double) clamp01 (drive);
    const auto R = kDriveMinOhms + kDrivePotOhms * d;
    return (float) (1.0 + R / kGroundLegOhms);
}

// Corner of an RC low-pass, 1 / (2 pi R C), with the same R as in stageGainFor, so more drive
// means more gain and a darker stage. The clamp keeps it within 2 to 20 kHz.
double PedalScream::feedbackCornerFor (float drive) noexcept
{
    const auto R = kDriveMinOhms + kDrivePotOhms * (double) clamp01 (drive);
    return std::clamp (1.0 / (kTwoPi * R * kFeedbackCapFarads), 2000.0, 20000.0);
}

void PedalScream::prepare (double sampleRate, int maxBlockSize)
{
    prepareBase (sampleRate, maxBlockSize, kLog2Oversampling);
    const auto fsOS = (double) (float) getOversampledRate();

    const auto bandPass = rbj::bandPass (kFocusHz, fsOS, kFocusBandPassQ);
    // A gain of 1.0 keeps the peak neutral until setParams designs it.
    const auto flatPeak = rbj::peaking (kFocusHz, fsOS, kFocusPeakQ, 1.0);
    for (auto& ch : channelState)
    {
        for (auto* f : { &ch.inputLowpass, &ch.feedbackLowpass, &ch.warmLowpass, &ch.toneLowpass, &ch.outputLowpass })
            f->setRate (fsOS);
        ch.inputLowpass.setCorner (focus ? kFocusInputCornerHz : kInputCornerHz);
        ch.feedbackLowpass.setCorner (kInitialFeedbackCornerHz);
        ch.warmLowpass.setCorner (kWarmCornerHz);
        ch.toneLowpass.setCorner (700.0 + 2500.0 * (double) tone);
        ch.outputLowpass.setCorner (kOutputCornerHz);
        ch.dcBlocker.prepare (fsOS);
        ch.focusBandPass.setCoefficients (bandPass);
        ch.focusPeak.setCoefficients (flatPeak);
    }
    reset();
}

void PedalScream::reset()
{
    PedalBase::reset();
    for (auto& ch : channelState)
    {
        for (auto* f : { &ch.inputLowpass, &ch.feedbackLowpass, &ch.warmLowpass, &ch.toneLowpass, &ch.outputLowpass })
            f->reset();
        ch.focusBandPass.reset();
        ch.focusPeak.reset();
        ch.clipper.reset();
        ch.dcBlocker.reset();
    }
}

void PedalScream::setParams (float drive, float newTone, float level, float mix, bool newFocus) noexcept
{
    if (cache.unchanged ({ drive, newTone, level, mix, switchValue (newFocus) }, resetCount))
        return;

    const auto fsOS = (double) (float) getOversampledRate();
    focus = newFocus;
    stageGain = stageGainFor (drive);
    tone = clamp01 (newTone);
    // This value also selects the loop in processCore: above 0 turns on both the band-pass and the
    // focus peak, so the peak depends on it too.
    bandPassAmount = focus ? kFocusBandPassAmount : 0.0f;

    const auto peak = rbj::peaking (kFocusHz, fsOS, kFocusPeakQ, focus ? std::pow (10.0, kFocusPeakDb / 40.0) : 1.0);
    const auto feedbackCorner = feedbackCornerFor (drive);
    for (auto& ch : channelState)
    {
        ch.inputLowpass.setCorner (focus ? kFocusInputCornerHz : kInputCornerHz);
        ch.feedbackLowpass.setCorner (feedbackCorner);
        ch.warmLowpass.setCorner (kWarmCornerHz);
        ch.toneLowpass.setCorner (700.0 + 2500.0 * (double) tone);
        ch.focusPeak.setCoefficients (peak);
        ch.clipper.setSlopes (kPositiveSlope, kNegativeSlope);
        // processCore adds the same kClipperBias in front of the clipper, so the two uses must
        // change together.
        ch.clipper.setOffsetForBias (kClipperBias);
    }

    const auto L = (double) clamp01 (level);
    const auto trim = focus ? kFocusTrim : kTrim;
    // The first factor offsets part of the drive gain: a stage gain of 100 gives 1 / 1.6 = 0.625.
    // Level spans -12 to +4 dB, so 0.75 is 0 dB.
    outputGain = (float) (1.0 / (1.0 + 0.006 * (double) stageGain) * std::pow (10.0, (16.0 * L - 12.0) / 20.0) * (double) trim);
    mixTarget = clamp01 (mix);
}

void PedalScream::processCore (juce::dsp::AudioBlock<float>& upsampled, int numSamples, int numChannels) noexcept
{
    const float g = stageGain;
    const float t = tone;
    const float bandPass = bandPassAmount;

    auto run = [&] (auto useFocus) {
        processChannels (upsampled, numSamples, numChannels, channelState, [=] (Channel& ch, float in) {
            // The input minus its low-passed copy is a high-pass, so the drive gain acts mainly
            // above that corner while the lows reach the clipper almost unboosted.
            float h = in - ch.inputLowpass.process (in);
            if constexpr (decltype (useFocus)::value)
                h += bandPass * ch.focusBandPass.process (in);
            const float v = in + g * h;
            const float s = ch.feedbackLowpass.process (v);
            const float y = ch.clipper.process (s + kClipperBias);
            const float d = ch.dcBlocker.process (y);
            const float w = ch.warmLowpass.process (d);
            const float t2 = ch.toneLowpass.process (d);
            // Crossfade from the warm low-pass at tone 0 to a bright mix at tone 1. In that mix,
            // content far below the tone corner cancels in d - t2 and keeps about 0.35 of its
            // level, while content far above it reaches about 1.25.
            float o = w + t * (0.9f * (d - t2) + 0.35f * d - w);
            if constexpr (decltype (useFocus)::value)
                o = ch.focusPeak.process (o);
            return ch.outputLowpass.process (o);
        });
    };
    // The choice is made once per block, so the sample loop has no branch. Without focus, the
    // band-pass and peak filters are not run and keep their old state.
    if (bandPassAmount > 0.0f)
        run (std::true_type {});
    else
        run (std::false_type {});
}

//==============================================================================
void PedalGrimmock::applyParams (float drive, float newTone, float level) noexcept
{
    // Returning here keeps the boost from being applied again on every call with the same knobs. A
    // reset changes resetCount and so forces a new pass.
    if (appliedValid && appliedResetCount == resetCount && drive == appliedDrive && newTone == appliedTone && level == appliedLevel)
        return;

    appliedDrive = drive;
    appliedTone = newTone;
    appliedLevel = level;
    appliedResetCount = resetCount;
    appliedValid = true;
    // If setParams returned early on a cache hit, outputGain would still hold the boosted value
    // and the multiplication below would raise it to kBoost squared.
    cache.valid = false; // the boost below must always follow a fresh design
    setParams (drive, newTone, level, 1.0f, false);
    outputGain *= kBoost;
}

} // namespace gravik::reference
