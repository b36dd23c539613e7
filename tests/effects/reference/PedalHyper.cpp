/*
 * Runs the fuzz core on the oversampled block. prepare sets up what depends on the sample rate and
 * ends with reset, which raises resetCount, so the next setParams gets past its cache and designs
 * the shelves, gains and bias. processCore then picks one of four compiled loops from the Square
 * and burn settings, while each channel's filter and clipper state lives in channelState between
 * blocks.
 */
#include "PedalHyper.h"

namespace gravik::reference
{
// Smoothstep from 0.16 at fuzz 0 down to 0.01 at fuzz 0.85 and above, where the outer clamp holds
// q at 1. At fuzz 0.425, q is 0.5 and the result is 0.085.
float PedalHyper::offsetFor (float fuzz) noexcept
{
    const auto q = (double) clamp01 (clamp01 (fuzz) / 0.85f);
    return (float) (0.16 - 0.15 * q * q * (3.0 - 2.0 * q));
}

void PedalHyper::prepare (double sampleRate, int maxBlockSize)
{
    prepareBase (sampleRate, maxBlockSize, kLog2Oversampling);
    const auto fsOS = (double) (float) getOversampledRate();
    const auto bp = rbj::bandPass (kBurnHz, fsOS, kBurnQ);
    for (auto& ch : channelState)
    {
        ch.burnBandPass.setCoefficients (bp);
        ch.burnDc.prepare (fsOS);
        ch.preDc.prepare (fsOS);
        ch.postDc.prepare (fsOS);
        ch.output.setRate (fsOS);
        ch.output.setCorner (kInitialOutputCornerHz);
    }
    reset();
}

void PedalHyper::reset()
{
    PedalBase::reset();
    for (auto& ch : channelState)
    {
        for (auto* f : { &ch.burnBandPass, &ch.inputShelf, &ch.lowShelf, &ch.highShelf })
            f->reset();
        for (auto* d : { &ch.burnDc, &ch.preDc, &ch.postDc })
            d->reset();
        ch.clipper.reset();
        ch.output.reset();
    }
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
    // Tone acts on different filters per voicing. With Square it moves the shelves (low +3 to -3
    // dB, high -16 to +8 dB) under a fixed corner; without it both stay at 0 dB and the output
    // corner sweeps from about 163 Hz to 34 kHz.
    const auto low = rbj::lowShelfDb (300.0, fsOS, 0.7, square ? 3.0 - 6.0 * t : 0.0);
    const auto high = rbj::highShelfDb (1600.0, fsOS, 0.7, square ? 24.0 * t - 16.0 : 0.0);
    const auto outputCorner = square ? 8500.0 : toneCornerFor (tone);
    for (auto& ch : channelState)
    {
        ch.inputShelf.setCoefficients (inputShelf);
        ch.lowShelf.setCoefficients (low);
        ch.highShelf.setCoefficients (high);
        ch.output.setCorner (outputCorner);
    }

    mixTarget = clamp01 (mix);
    outputGain = square ? kSquareTrim : kTrim;
}

void PedalHyper::processCore (juce::dsp::AudioBlock<float>& upsampled, int numSamples, int numChannels) noexcept
{
    const float b = burnAmount;
    const float gain = square ? gain2 : gain1;
    const float bias = square ? offset : 0.0f;

    // The tag types turn both switches into compile-time constants, so the sample loop never tests
    // them.
    auto run = [&] (auto isSquare, auto burnOn) {
        processChannels (upsampled, numSamples, numChannels, channelState, [=] (Channel& ch, float x) {
            float in = x;
            if constexpr (! decltype (isSquare)::value)
                in = ch.preDc.process (ch.inputShelf.process (x));
            if constexpr (decltype (burnOn)::value)
            {
                // Rounded full-wave rectifier, where 0.000225 is 0.015 squared: an input of 0
                // gives 0, 0.02 gives 0.02, and large inputs approach 2|in| - 0.03.
                const float r = 2.0f * (std::sqrt (in * in + 0.000225f) - 0.015f);
                const float bp = ch.burnBandPass.process (ch.burnDc.process (r));
                in = in * (1.0f - 0.4f * b) + 1.7f * b * bp;
            }
            // With Square the bias shifts the signal against the clipper, so the two half-waves
            // clip unevenly; postDc then removes the resulting offset.
            const float v = in * gain + bias;
            const float d = ch.postDc.process (ch.clipper.process (v));
            return ch.output.process (ch.highShelf.process (ch.lowShelf.process (d)));
        });
    };

    const bool burnOn = burnAmount > 0.0001f;
    if (square)
        burnOn ? run (std::true_type {}, std::true_type {}) : run (std::true_type {}, std::false_type {});
    else
        burnOn ? run (std::false_type {}, std::true_type {}) : run (std::false_type {}, std::false_type {});
}

} // namespace gravik::reference
