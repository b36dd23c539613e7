/*
 * Drives one clipper in a square or a plain mode, with an optional burn path that mixes in a
 * rectified, band-passed copy of the input. setParams turns the knobs into gains, bias and filter
 * designs, and processCore picks the values for the current mode. The core then runs one of four
 * loops, chosen by mode and by whether burn is on. prepare must run first, since the designs
 * depend on the oversampled rate.
 */
#include "effects/PedalHyper.h"

#include "effects/PedalIsa.h"

namespace gravik::dsp
{
float PedalHyper::offsetFor (float fuzz) noexcept
{
    // The offset falls from 0.16 at fuzz 0 to 0.01 at fuzz 0.85 and stays there; at 0.425, q is
    // 0.5 and it is 0.085.
    const auto q = (double) clamp01 (clamp01 (fuzz) / 0.85f);
    return (float) (0.16 - 0.15 * q * q * (3.0 - 2.0 * q));
}

void PedalHyper::prepare (double sampleRate, int maxBlockSize)
{
    prepareBase (sampleRate, maxBlockSize, kLog2Oversampling);
    const auto fsOS = (double) (float) getOversampledRate();
    const auto bp = rbj::bandPass (kBurnHz, fsOS, kBurnQ);
    auto& ch = state;
    ch.burnBandPass.setCoefficients (bp);
    ch.burnDc.prepare (fsOS);
    ch.preDc.prepare (fsOS);
    ch.postDc.prepare (fsOS);
    ch.output.setRate (fsOS);
    ch.output.setCorner (kInitialOutputCornerHz);
    reset();
}

void PedalHyper::reset()
{
    PedalBase::reset();
    auto& ch = state;
    for (auto* f : { &ch.burnBandPass, &ch.inputShelf, &ch.lowShelf, &ch.highShelf })
        f->reset();
    for (auto* d : { &ch.burnDc, &ch.preDc, &ch.postDc })
        d->reset();
    ch.clipper.reset();
    ch.output.reset();
}

void PedalHyper::setParams (float fuzz, float tone, float burn, float mix, bool newSquare) noexcept
{
    if (cache.unchanged ({ fuzz, tone, burn, mix, switchValue (newSquare) }, resetCount))
        return;

    const auto fsOS = (double) (float) getOversampledRate();
    square = newSquare;
    const auto t = (double) clamp01 (tone);
    burnAmount = 0.75f * clamp01 (burn);
    gain1 = gain1For (fuzz);
    gain2 = gain2For (fuzz);
    offset = offsetFor (fuzz);

    const auto inputShelf = rbj::lowShelf (280.0, fsOS, 0.6, square ? 1.0 : std::pow (10.0, -0.25));
    // In square mode the tone knob tilts two shelves: the low one goes from +3 to -3 dB, the high
    // one from -16 to +8 dB. In the other mode both stay at 0 dB and the knob moves the output
    // corner instead.
    const auto low = rbj::lowShelfDb (300.0, fsOS, 0.7, square ? 3.0 - 6.0 * t : 0.0);
    const auto high = rbj::highShelfDb (1600.0, fsOS, 0.7, square ? 24.0 * t - 16.0 : 0.0);
    const auto outputCorner = square ? 8500.0 : toneCornerFor (tone);
    state.inputShelf.setCoefficients (inputShelf);
    state.lowShelf.setCoefficients (low);
    state.highShelf.setCoefficients (high);
    state.output.setCorner (outputCorner);

    mixTarget = clamp01 (mix);
    outputGain = square ? kSquareTrim : kTrim;
}

// The core with both channels in lanes, compiled per instruction set.
struct PedalHyper::Core
{
    struct Args : CoreBlock<State>
    {
        double burn, gain, bias;
        bool square, burnOn;
    };

    // The mode flags are template arguments, so the sample loop carries no branches for them.
    template <bool Square, bool BurnOn>
    static GRAVIK_LANES_INLINE void loop (Args& a) noexcept
    {
        using namespace lanes;
        auto ch = *a.state;
        auto outputDc = *a.outputDc;
        const Pair b = splat (a.burn), gain = splat (a.gain), bias = splat (a.bias);
        runPasses (
            a.left, a.right, a.numSamples,
            [&] (Pair in) {
                if constexpr (! Square)
                    in = ch.preDc.process (ch.inputShelf.process (in));
                if constexpr (BurnOn)
                {
                    // A smooth full-wave rectifier, which brings out the octave above. Since 0.015
                    // squared is 0.000225, silence gives 0; an input of 0.1 gives about 0.172.
                    const Pair r = 2.0f * (lanes::sqrt (in * in + 0.000225f) - 0.015f);
                    // burnDc removes the rectifier's standing level before the band-pass. At the
                    // highest burn amount, 0.75, the mix is 0.7 of the input plus 1.275 of the
                    // band.
                    const Pair bp = ch.burnBandPass.process (ch.burnDc.process (r));
                    in = in * (1.0f - 0.4f * b) + 1.7f * b * bp;
                }
                return in * gain + bias;
            },
            ch.clipper,
            [&] (Pair y) {
                // postDc comes first, so the offset left by the biased clipper does not reach the
                // shelves.
                y = ch.output.process (ch.highShelf.process (ch.lowShelf.process (ch.postDc.process (y))));
                return outputDc.process (y);
            });
        *a.state = ch;
        *a.outputDc = outputDc;
    }

    static GRAVIK_LANES_INLINE void run (Args& a) noexcept
    {
        if (a.square)
            a.burnOn ? loop<true, true> (a) : loop<true, false> (a);
        else
            a.burnOn ? loop<false, true> (a) : loop<false, false> (a);
    }
};

void PedalHyper::processCore (juce::dsp::AudioBlock<float>& upsampled, int numSamples, int numChannels) noexcept
{
    // The bias applies in square mode only. A burn amount of 0.0001 or less selects the loops
    // without the burn path.
    Core::Args args { coreBlock (state, upsampled, numSamples, numChannels),
                      (double) burnAmount,
                      (double) (square ? gain2 : gain1),
                      (double) (square ? offset : 0.0f),
                      square,
                      burnAmount > 0.0001f };
    runCore<Core> (args);
}

} // namespace gravik::dsp
