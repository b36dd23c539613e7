/*
 * Runs a drive pedal with an optional focus voicing, and a boosted variant that reuses its
 * setParams. Samples pass through a gain stage that amplifies mainly the highs, a biased tanh
 * clipper, and a tone section blending two filtered versions of the result. setParams stores gains
 * and coefficients, processCore passes them to Core::run, and that picks a loop with or without
 * the focus filters. prepare has to run first, because the filter designs depend on the
 * oversampled rate.
 */
#include "effects/PedalScream.h"

#include "effects/PedalIsa.h"

namespace gravik::dsp
{
PedalScream::PedalScream()
{
    state.clipper.setSlopes (kPositiveSlope, kNegativeSlope);
    // This only tells the clipper which constant to cancel; the core has to add the same bias at
    // the clipper's input.
    state.clipper.setBias (kClipperBias);
}

float PedalScream::stageGainFor (float drive) noexcept
{
    const auto d = (double) clamp01 (drive);
    const auto R = kDriveMinOhms + kDrivePotOhms * d;
    return (float) (1.0 + R / kGroundLegOhms);
}

// Uses the same R as stageGainFor, so more drive means more gain and a lower corner, held within 2
// to 20 kHz.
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
    // A gain of 1.0 makes the peak flat until setParams designs the real one.
    const auto flatPeak = rbj::peaking (kFocusHz, fsOS, kFocusPeakQ, 1.0);
    auto& ch = state;
    for (auto* f : { &ch.inputLowpass, &ch.feedbackLowpass, &ch.warmLowpass, &ch.toneLowpass, &ch.outputLowpass })
        f->setRate (fsOS);
    // focus and tone keep their values from the last setParams, so preparing again at another rate
    // restores these two corners. The feedback corner is provisional until setParams derives it
    // from drive.
    ch.inputLowpass.setCorner (focus ? kFocusInputCornerHz : kInputCornerHz);
    ch.feedbackLowpass.setCorner (kInitialFeedbackCornerHz);
    ch.warmLowpass.setCorner (kWarmCornerHz);
    ch.toneLowpass.setCorner (700.0 + 2500.0 * (double) tone);
    ch.outputLowpass.setCorner (kOutputCornerHz);
    ch.dcBlocker.prepare (fsOS);
    ch.focusBandPass.setCoefficients (bandPass);
    ch.focusPeak.setCoefficients (flatPeak);
    reset();
}

void PedalScream::reset()
{
    PedalBase::reset();
    auto& ch = state;
    for (auto* f : { &ch.inputLowpass, &ch.feedbackLowpass, &ch.warmLowpass, &ch.toneLowpass, &ch.outputLowpass })
        f->reset();
    ch.focusBandPass.reset();
    ch.focusPeak.reset();
    ch.clipper.reset();
    ch.dcBlocker.reset();
}

void PedalScream::setParams (float drive, float newTone, float level, float mix, bool newFocus) noexcept
{
    if (cache.unchanged ({ drive, newTone, level, mix, switchValue (newFocus) }, resetCount))
        return;

    const auto fsOS = (double) (float) getOversampledRate();
    focus = newFocus;
    stageGain = stageGainFor (drive);
    tone = clamp01 (newTone);
    bandPassAmount = focus ? kFocusBandPassAmount : 0.0f;

    // Dividing by 40 instead of 20 gives the square root of the amplitude ratio: 6 dB would give
    // about 1.41, whose square is about 2. With focus off, 1.0 leaves the signal flat.
    const auto peak = rbj::peaking (kFocusHz, fsOS, kFocusPeakQ, focus ? std::pow (10.0, kFocusPeakDb / 40.0) : 1.0);
    const auto feedbackCorner = feedbackCornerFor (drive);
    auto& ch = state;
    ch.inputLowpass.setCorner (focus ? kFocusInputCornerHz : kInputCornerHz);
    ch.feedbackLowpass.setCorner (feedbackCorner);
    ch.warmLowpass.setCorner (kWarmCornerHz);
    // Tone 0, 0.5 and 1 give 700, 1950 and 3200 Hz. The same tone value also sets the blend in the
    // core.
    ch.toneLowpass.setCorner (700.0 + 2500.0 * (double) tone);
    ch.focusPeak.setCoefficients (peak);

    const auto L = (double) clamp01 (level);
    const auto trim = focus ? kFocusTrim : kTrim;
    // A stage gain of 100 makes the first factor 1 / 1.6 = 0.625, so turning up drive raises
    // loudness less. Level adds -12 to +4 dB.
    outputGain = (float) (1.0 / (1.0 + 0.006 * (double) stageGain) * std::pow (10.0, (16.0 * L - 12.0) / 20.0) * (double) trim);
    mixTarget = clamp01 (mix);
}

// The core with both channels in lanes, compiled per instruction set.
struct PedalScream::Core
{
    struct Args : CoreBlock<State>
    {
        double gain, tone, bandPass;
    };

    // Focus is a template argument, so the choice is made once per block and not for each sample.
    template <bool Focus>
    static GRAVIK_LANES_INLINE void loop (Args& a) noexcept
    {
        using namespace lanes;
        auto ch = *a.state;
        auto outputDc = *a.outputDc;
        ch.clipper.refreshOffset();
        const Pair g = splat (a.gain), t = splat (a.tone), bandPass = splat (a.bandPass);
        const Pair bias = splat (ch.clipper.bias);
        runPasses (
            a.left, a.right, a.numSamples,
            [&] (Pair in) {
                // Input minus its low-pass is a high-pass: lows skip the gain g and pass at unity
                // through the in term below.
                Pair h = in - ch.inputLowpass.process (in);
                if constexpr (Focus)
                    h += bandPass * ch.focusBandPass.process (in);
                // The bias goes in after the low-pass, right before the clipper, which subtracts
                // its output for that same bias; silence therefore stays silent.
                return ch.feedbackLowpass.process (in + g * h) + bias;
            },
            ch.clipper,
            [&] (Pair y) {
                const Pair d = ch.dcBlocker.process (y);
                const Pair w = ch.warmLowpass.process (d);
                const Pair t2 = ch.toneLowpass.process (d);
                // Crossfades from w at t = 0 to the bright mix at t = 1. There, content far below
                // the tone corner comes out near 0.35 d, and content far above it near 1.25 d.
                Pair o = w + t * (0.9f * (d - t2) + 0.35f * d - w);
                if constexpr (Focus)
                    o = ch.focusPeak.process (o);
                return outputDc.process (ch.outputLowpass.process (o));
            });
        *a.state = ch;
        *a.outputDc = outputDc;
    }

    static GRAVIK_LANES_INLINE void run (Args& a) noexcept
    {
        // setParams stores 0 here with focus off. Skipping the peak filter is then harmless, as
        // its gain is 1.
        if (a.bandPass > 0.0)
            loop<true> (a);
        else
            loop<false> (a);
    }
};

void PedalScream::processCore (juce::dsp::AudioBlock<float>& upsampled, int numSamples, int numChannels) noexcept
{
    Core::Args args { coreBlock (state, upsampled, numSamples, numChannels),
                      (double) stageGain,
                      (double) tone,
                      (double) bandPassAmount };
    runCore<Core> (args);
}

//==============================================================================
void PedalGrimmock::applyParams (float drive, float newTone, float level) noexcept
{
    // The reset count is part of the comparison, so the same controls are applied again after it
    // changes.
    if (appliedValid && appliedResetCount == resetCount && drive == appliedDrive && newTone == appliedTone && level == appliedLevel)
        return;

    appliedDrive = drive;
    appliedTone = newTone;
    appliedLevel = level;
    appliedResetCount = resetCount;
    appliedValid = true;
    cache.valid = false; // the boost below must always follow a fresh design
    setParams (drive, newTone, level, 1.0f, false);
    // Scales in place, so it relies on setParams having just assigned outputGain; on an old value
    // the boost would multiply in twice.
    outputGain *= kBoost;
}

} // namespace gravik::dsp
