/*
 * Drives the signal through two or three clippers with filtering between them, then through a tone
 * stack computed from circuit values. prepare fixes the rate and the constant corners, setParams
 * derives the gains and redesigns the tone stack only when its own inputs change, and processCore
 * hands the gains to Core. Core advances the shared State and writes it back after each block.
 */
#include "effects/PedalZoroz.h"

#include "effects/PedalIsa.h"

namespace gravik::dsp
{
PedalZoroz::PedalZoroz()
{
    state.clipper1.setSlopes (1.0f, 1.0f);
    state.clipper2.setSlopes (1.04f, 0.978f);
    state.clipper3.setSlopes (1.04f, 0.978f);
}

void PedalZoroz::prepare (double sampleRate, int maxBlockSize)
{
    prepareBase (sampleRate, maxBlockSize, kLog2Oversampling);
    // The tone stack is designed from this unrounded rate, while the other filters get the rate
    // rounded to float.
    oversampledRate = getOversampledRate();
    const auto fsOS = (double) (float) oversampledRate;
    auto& ch = state;
    const std::pair<lanes::OnePole*, double> poles[] = { { &ch.lp30, 30.0 },     { &ch.lp35a, 35.0 },  { &ch.lp35b, 35.0 },
                                                         { &ch.lp5200a, 5200.0 }, { &ch.lp5200b, 5200.0 }, { &ch.lp9000, 9000.0 } };
    for (auto [f, hz] : poles)
    {
        f->setRate (fsOS);
        f->setCorner (hz);
    }
    for (auto* d : { &ch.dc1, &ch.dc2, &ch.dc3 })
        d->prepare (fsOS);
    // The clamped filter value is never negative, so -1 cannot match and the stack is redesigned
    // for the new rate once setParams gets past its cache.
    toneStackFilter = -1.0f;
    toneStackScoop = -1.0f;
    reset();
}

// Leaves toneStackFilter and toneStackScoop alone, unlike prepare, because the rate and therefore
// the design still hold.
void PedalZoroz::reset()
{
    PedalBase::reset();
    auto& ch = state;
    for (auto* f : { &ch.lp30, &ch.lp35a, &ch.lp35b, &ch.lp5200a, &ch.lp5200b, &ch.lp9000 })
        f->reset();
    for (auto* c : { &ch.clipper1, &ch.clipper2, &ch.clipper3 })
        c->reset();
    for (auto* d : { &ch.dc1, &ch.dc2, &ch.dc3 })
        d->reset();
    ch.toneStack.reset();
}

void PedalZoroz::setParams (float loudness, float filter, float sustain, float mix, bool newCrunch, bool scoop) noexcept
{
    if (cache.unchanged ({ loudness, filter, sustain, mix, switchValue (newCrunch), switchValue (scoop) }, resetCount))
        return;

    crunch = newCrunch;
    // Sustain only attenuates: 0 gives -44 dB, 0.5 gives -22 dB (about 0.079) and 1 gives unity.
    sustainGain = (float) std::pow (10.0, (44.0 * (double) clamp01 (sustain) - 44.0) / 20.0);

    const float f = clamp01 (filter);
    const float sc = switchValue (scoop);
    // A second, narrower check: moving loudness, sustain, mix or crunch does not cost a new tone
    // stack design.
    if (f != toneStackFilter || sc != toneStackScoop)
    {
        toneStackFilter = f;
        toneStackScoop = sc;
        designToneStack (f, scoop);
    }

    const auto L = (double) clamp01 (loudness);
    // Loudness spans -12 to +4 dB. At 0.75 it is 0 dB, so with crunch on and scoop off the gain is
    // just the trim at index 2, 0.11224.
    outputGain = (float) (std::pow (10.0, (16.0 * L - 12.0) / 20.0) * (double) kUnityTrim[(crunch ? 2 : 0) + (scoop ? 1 : 0)]);
    mixTarget = clamp01 (mix);
}

PedalZoroz::AnalogStack PedalZoroz::analogToneStack (double f, bool scoop) noexcept
{
    // The two legs of the 100 kOhm pot, never below 100 Ohm; g is the
    // conductance of the 56 kOhm resistor that Scoop removes.
    const double Ra = std::max (100000.0 * f, 100.0);
    const double Rb = std::max (100000.0 * (1.0 - f), 100.0);
    const double g = scoop ? 0.0 : 1.0 / 56000.0;

    AnalogStack h;
    // B0 / A0 is the gain at DC and B2 / A2 the gain at very high frequencies. With f = 0.5 and
    // scoop on they are about 0.32 and 0.4. Every A term is zero or positive, which keeps the
    // filter stable and the later normalisation free of a zero divisor.
    h.B0 = 2.2e9 + 1e5 * Rb + 8.58e13 * g + 2.2e9 * Ra * g + 3.9e9 * Rb * g + 1e5 * Ra * Rb * g;
    h.B1 = 283140.0 + 7.26 * Ra + 7.26 * Rb + 4032600.0 * Ra * g + 283140.0 * Rb * g + 190.56 * Ra * Rb * g;
    h.B2 = 0.01330758 * Ra * (1.0 + Rb * g);
    h.A0 = 6.958e9 + 122000.0 * Ra + 139000.0 * Rb + 8.58e13 * g + Ra * Rb + 2.2e9 * Ra * g + 3.9e9 * Rb * g + 1e5 * Ra * Rb * g;
    h.A1 = 4315740.0 + 230.886 * Ra + 193.3914 * Rb + 0.0019056 * Ra * Rb + 4032600.0 * Ra * g + 283140.0 * Rb * g + 190.56 * Ra * Rb * g;
    h.A2 = 0.01330758 * Ra + 0.01330758 * Rb + 1.330758e-7 * Ra * Rb + 0.01330758 * Ra * Rb * g;
    return h;
}

// Substitutes s = K (1 - 1/z) / (1 + 1/z) and multiplies through by (1 + 1/z) squared. Nothing is
// prewarped: the DC gain stays exactly B0 / A0, and frequencies bend only towards the top of the
// oversampled band.
BiquadCoefficients PedalZoroz::toneStackCoefficients (double f, bool scoop, double rate) noexcept
{
    const auto h = analogToneStack (f, scoop);
    const double K = 2.0 * rate;
    const double K2 = K * K;
    return BiquadCoefficients::normalised (h.B0 + h.B1 * K + h.B2 * K2,
                                           2.0 * h.B0 - 2.0 * h.B2 * K2,
                                           h.B0 - h.B1 * K + h.B2 * K2,
                                           h.A0 + h.A1 * K + h.A2 * K2,
                                           2.0 * h.A0 - 2.0 * h.A2 * K2,
                                           h.A0 - h.A1 * K + h.A2 * K2);
}

void PedalZoroz::designToneStack (float filter, bool scoop) noexcept
{
    const auto c = toneStackCoefficients ((double) filter, scoop, oversampledRate);
    state.toneStack.setCoefficients (c);
    ++toneStackDesigns;
}

// The core with both channels in lanes, compiled per instruction set.
struct PedalZoroz::Core
{
    struct Args : CoreBlock<State>
    {
        double stageGain, sustain;
        bool crunch;
    };

    template <bool Crunch>
    static GRAVIK_LANES_INLINE void loop (Args& a) noexcept
    {
        using namespace lanes;
        // The stage lambdas below capture these copies by reference, so filter memory lives here
        // until it is written back.
        auto ch = *a.state;
        auto outputDc = *a.outputDc;
        for (auto* c : { &ch.clipper1, &ch.clipper2, &ch.clipper3 })
            c->refreshOffset();
        const Pair G = splat (a.stageGain), sustain = splat (a.sustain);
        const auto input = [&] (Pair in) { return 6.0f * (in - ch.lp30.process (in)); };
        // Sustain acts ahead of the gain, so it sets how hard clipper2 is driven; with Crunch the
        // signal has already been through clipper1.
        const auto stage2 = [&] (Pair y) {
            const Pair v = y * sustain;
            return G * (v - ch.lp35a.process (v));
        };
        const auto stage3 = [&] (Pair y2) {
            const Pair b = ch.dc1.process (ch.lp5200a.process (y2));
            return G * (b - ch.lp35b.process (b));
        };
        const auto output = [&] (Pair y3) {
            const Pair e = ch.dc2.process (ch.lp5200b.process (y3));
            // The factor of 3 makes up for level lost in the passive stack.
            const Pair t = ch.dc3.process (ch.toneStack.process (e) * 3.0f);
            return outputDc.process (ch.lp9000.process (t));
        };
        if constexpr (Crunch)
            runPasses (a.left, a.right, a.numSamples,
                       [&] (Pair in) { return 3.0f * input (in); }, ch.clipper1,
                       stage2, ch.clipper2, stage3, ch.clipper3, output);
        else
            runPasses (a.left, a.right, a.numSamples,
                       [&] (Pair in) { return stage2 (input (in)); }, ch.clipper2,
                       stage3, ch.clipper3, output);
        *a.state = ch;
        *a.outputDc = outputDc;
    }

    static GRAVIK_LANES_INLINE void run (Args& a) noexcept
    {
        // Chosen once per block, so the passes themselves carry no crunch test.
        if (a.crunch)
            loop<true> (a);
        else
            loop<false> (a);
    }
};

void PedalZoroz::processCore (juce::dsp::AudioBlock<float>& upsampled, int numSamples, int numChannels) noexcept
{
    // This gain is applied in both stage2 and stage3, so the two together multiply by 625 with
    // crunch and 64 without, before sustain and clipping.
    Core::Args args { coreBlock (state, upsampled, numSamples, numChannels),
                      crunch ? 25.0 : 8.0,
                      (double) sustainGain,
                      crunch };
    runCore<Core> (args);
}

} // namespace gravik::dsp
