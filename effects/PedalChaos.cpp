/*
 * Distorts the signal with two clippers in series, in a classic or a crush voicing. setParams
 * designs the filters and gains for the chosen voicing, and processCore brings the clippers into
 * line with it before running the core. The core then takes each sample through input filters and
 * gain, the first clipper, a middle stage, the second clipper, the tone filters and the frame's DC
 * blocker. prepare must come before setParams, because the designs use the oversampled rate, and
 * its closing reset makes the next setParams design again.
 */
#include "effects/PedalChaos.h"

#include "effects/PedalIsa.h"

namespace gravik::dsp
{
namespace
{
    // Clipper voicings: slopes of clipper 1 and 2, and the bias clipper 1 sees.
    struct Voicing
    {
        float inputScale, bias, pos1, neg1, pos2, neg2;
    };

    constexpr Voicing kClassic { 0.5f, 0.015f, 1.08f, 0.956f, 1.04f, 0.978f };
    constexpr Voicing kCrush { 0.45f, 0.045f, 1.06f, 0.967f, 1.12f, 0.934f };

    constexpr float kShaperKnee = 0.055f;
    constexpr float kShaperSoftness = 0.0009150625f;
} // namespace

PedalChaos::PedalChaos()
{
    // The shaper's constant is taken from the shaper itself, so that it gives
    // exactly 0 for silence in single precision.
    const float a = -kShaperKnee;
    // This is the shaper's formula at d = 0, about 0.0039; crossoverShape and the core subtract
    // it.
    shaperZero = (a + std::sqrt (a * a + kShaperSoftness)) / 2.0f;
}

float PedalChaos::driveGainFor (float nuke, bool isCrush) noexcept
{
    const auto n = (double) clamp01 (nuke);
    // The gain runs from 10 to 250 in crush and from 6 to 186 in classic. Exponents above 1 keep
    // the lower half of the knob gentle: at 0.5 the gains are about 84 and 48.
    return isCrush ? (float) (240.0 * std::pow (n, 1.7) + 10.0) : (float) (180.0 * std::pow (n, 2.1) + 6.0);
}

double PedalChaos::presenceDbFor (float high) noexcept
{
    // The boost stays at 4.5 dB up to high = 0.45, then falls along a smooth S-curve to 1.5 dB at
    // 1. At 0.725, q is 0.5 and the result is 3 dB.
    const auto q = std::clamp (((double) clamp01 (high) - 0.45) / 0.55, 0.0, 1.0);
    return 4.5 - 3.0 * q * q * (3.0 - 2.0 * q);
}

// Scalar form of the curve that the classic branch of Core::run computes in lanes; a change to one
// must be made in the other. Working on the magnitude and putting the sign back makes it odd. The
// slope grows from about 0.37 around zero to nearly 2.47 for large inputs, so quiet parts are held
// back.
float PedalChaos::crossoverShape (float d) const noexcept
{
    const float a = std::abs (d) - kShaperKnee;
    const float s = (a + std::sqrt (a * a + kShaperSoftness)) / 2.0f - shaperZero;
    const float r = d > 0.0f ? s : -s;
    return 1.9f * (1.18f * r + 0.12f * d);
}

void PedalChaos::prepare (double sampleRate, int maxBlockSize)
{
    prepareBase (sampleRate, maxBlockSize, kLog2Oversampling);
    const auto fsOS = (double) (float) getOversampledRate();
    const auto lp = rbj::lowPass (11000.0, fsOS);
    auto& ch = state;
    ch.slots[9].setCoefficients (lp);
    ch.dc1.prepare (fsOS);
    ch.dc2.prepare (fsOS);
    ch.envelope.attack = smootherCoefficient (0.002, fsOS);
    ch.envelope.release = smootherCoefficient (0.045, fsOS);
    ch.envelope.env = lanes::Pair {};
    reset();
}

void PedalChaos::reset()
{
    PedalBase::reset();
    auto& ch = state;
    ch.clipper1.reset();
    ch.clipper2.reset();
    for (auto& s : ch.slots)
        s.reset();
    ch.dc1.reset();
    ch.dc2.reset();
    ch.envelope.env = lanes::Pair {};
}

void PedalChaos::setParams (float nuke, float low, float high, float level, float mix, bool newCrush) noexcept
{
    // Skips the costly filter design while the arguments and the reset count stay the same. A NaN
    // argument never matches, so it designs again on every call, but clamp01 turns the NaN into 0
    // first.
    if (cache.unchanged ({ nuke, low, high, level, mix, switchValue (newCrush) }, resetCount))
        return;

    const auto fsOS = (double) (float) getOversampledRate();
    crush = newCrush;
    const auto lo = (double) clamp01 (low);
    const auto hi = (double) clamp01 (high);
    driveGain = driveGainFor (nuke, crush);

    std::array<BiquadCoefficients, kNumSlots> design;
    if (crush)
    {
        // Slots 0 to 2 shape the signal ahead of the first clipper, slots 3 to 9 follow the
        // second. Here slot 3 swings from -16 to +16 dB with the low knob, and slot 8 from -6.6 to
        // +6.6 dB with the high knob.
        design[0] = rbj::highPass (106.0, fsOS);
        design[1] = rbj::peaking (1000.0, fsOS, 1.1, 3.1622777);
        design[2] = rbj::lowPass (8500.0, fsOS);
        design[3] = rbj::peakingDb (105.0, fsOS, 3.1, 32.0 * lo - 16.0);
        design[4] = rbj::peakingDb (300.0, fsOS, 0.7, 16.0 * lo - 5.0);
        design[5] = rbj::peakingDb (1600.0, fsOS, 0.7, 12.0 * hi - 3.0);
        design[6] = rbj::peaking (105.0, fsOS, 1.8, 1.4537843);
        design[7] = rbj::peakingDb (4898.0, fsOS, 1.1, presenceDbFor (high));
        design[8] = rbj::highShelfDb (5200.0, fsOS, 0.55, 0.55 * (24.0 * hi - 12.0));
        design[9] = rbj::lowPass (7500.0 + 3000.0 * hi, fsOS);
    }
    else
    {
        design[0] = rbj::highPass (40.0, fsOS);
        design[1] = rbj::peaking (1000.0, fsOS, 0.8, 1.4125376);
        design[2] = rbj::lowPass (9000.0, fsOS);
        design[3] = rbj::peakingDb (86.8, fsOS, 1.1, 30.0 * lo - 15.0);
        design[4] = rbj::peakingDb (958.5, fsOS, 2.2, 30.0 * hi - 15.0);
        design[5] = rbj::peakingDb (1278.6, fsOS, 2.2, 30.0 * hi - 15.0);
        design[6] = design[7] = design[8] = BiquadCoefficients::flat(); // not in this voicing's chain
        design[9] = rbj::lowPass (11000.0, fsOS);
    }
    for (int s = 0; s < kNumSlots; ++s)
        state.slots[(size_t) s].setCoefficients (design[(size_t) s]);

    const auto L = (double) clamp01 (level);
    // Level 0 gives -13.7 dB and level 1 gives +2.3 dB, before the voicing's trim; 0.5 gives -5.7
    // dB, a factor of about 0.52.
    outputGain = (float) (std::pow (10.0, (16.0 * L - 13.7) / 20.0) * (crush ? kCrushTrim : kTrim));
    mixTarget = clamp01 (mix);
}

void PedalChaos::installVoicing (bool isCrush) noexcept
{
    // The clippers keep their input and antiderivative histories across a
    // change of voicing; only slopes and offsets change.
    const auto& v = isCrush ? kCrush : kClassic;
    state.clipper1.setSlopes (v.pos1, v.neg1);
    state.clipper1.setBias (v.bias);
    state.clipper2.setSlopes (v.pos2, v.neg2);
    state.clipper2.setBias (0.0f);
    // Remembered so that processCore calls this only when the voicing has changed.
    installedVoicing = isCrush ? 1 : 0;
}

// The core with both channels in lanes, compiled per instruction set.
struct PedalChaos::Core
{
    struct Args : CoreBlock<State>
    {
        double gain, shaperZero;
        bool crush;
    };

    // Works on local copies of the state and the DC blocker, and writes both back after the
    // passes; without that the filter memories would not carry over to the next block. The voicing
    // is tested once, outside the sample loop.
    static GRAVIK_LANES_INLINE void run (Args& a) noexcept
    {
        using namespace lanes;
        auto ch = *a.state;
        auto outputDc = *a.outputDc;
        ch.clipper1.refreshOffset();
        ch.clipper2.refreshOffset();
        auto& s = ch.slots;
        const Pair g = splat (a.gain);
        // The input filters and gain, scaled and biased into the first clipper.
        const Voicing& voicing = a.crush ? kCrush : kClassic;
        const auto input = [&] (Pair x) {
            const Pair v = s[2].process (s[1].process (s[0].process (x))) * g;
            // In classic, v = 1 reaches the clipper as 0.5 + 0.015 = 0.515. The bias makes the
            // clipping uneven, and dc1 follows that clipper to take out the resulting offset.
            return voicing.inputScale * v + voicing.bias;
        };
        if (a.crush)
        {
            const Pair attack = splat (ch.envelope.attack), release = splat (ch.envelope.release);
            runPasses (
                a.left, a.right, a.numSamples,
                input,
                ch.clipper1,
                [&] (Pair y) { return 2.4f * ch.dc1.process (y); },
                ch.clipper2,
                [&] (Pair y) {
                    auto& e = ch.envelope;
                    const Pair level = lanes::abs (y);
                    // Chosen per lane, so each channel has its own envelope: the attack
                    // coefficient while the level is above the envelope, the release one
                    // otherwise.
                    const Pair coeff = select (level > e.env, attack, release);
                    e.env = lanes::flushTiny (level + coeff * (e.env - level));
                    // The envelope turns loud passages down: at 1 the signal is divided by 1.55,
                    // at 0 it passes unchanged.
                    y = ch.dc2.process (y / (1.0f + 0.55f * e.env));
                    // Read from the inside out: slots 6, 7, 3, 4, 5, 8, 9.
                    y = s[9].process (s[8].process (s[5].process (s[4].process (s[3].process (s[7].process (s[6].process (y)))))));
                    return outputDc.process (y);
                });
        }
        else
        {
            const Pair zero = splat (a.shaperZero);
            runPasses (
                a.left, a.right, a.numSamples,
                input,
                ch.clipper1,
                [&] (Pair y) {
                    const Pair d = ch.dc1.process (y);
                    // Same steps as crossoverShape, with the constructor's constant subtracted so
                    // that silence stays exactly 0.
                    const Pair aa = lanes::abs (d) - kShaperKnee;
                    const Pair sh = (aa + lanes::sqrt (aa * aa + kShaperSoftness)) / 2.0f - zero;
                    return 1.9f * (1.18f * select (d > 0.0, sh, -sh) + 0.12f * d);
                },
                ch.clipper2,
                [&] (Pair y) {
                    y = s[9].process (s[5].process (s[4].process (s[3].process (ch.dc2.process (y)))));
                    return outputDc.process (y);
                });
        }
        *a.state = ch;
        *a.outputDc = outputDc;
    }
};

void PedalChaos::processCore (juce::dsp::AudioBlock<float>& upsampled, int numSamples, int numChannels) noexcept
{
    // setParams only sets the flag; the clippers change here, before the block that uses the new
    // voicing's filters and gain.
    if (installedVoicing != (crush ? 1 : 0))
        installVoicing (crush);

    Core::Args args { coreBlock (state, upsampled, numSamples, numChannels),
                      (double) driveGain,
                      (double) shaperZero,
                      crush };
    runCore<Core> (args);
}

} // namespace gravik::dsp
