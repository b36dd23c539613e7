#pragma once

// Durod fuzz, 8x oversampled: a hard clipper, an optional octave-like burn
// path from a rectified, band-passed copy of the signal, and two voicings
// (Square on or off). No level knob: a fixed output trim per voicing.

#include "PedalBase.h"

namespace gravik::reference
{
class PedalHyper : public PedalBase
{
public:
    static constexpr int kLog2Oversampling = 3;
    static constexpr double kBurnHz = 1700.0;
    static constexpr double kBurnQ = 0.55;
    static constexpr double kInitialOutputCornerHz = 7000.0;
    static constexpr float kSquareTrim = 0.16484371f;
    static constexpr float kTrim = 0.15333712f;

    void prepare (double sampleRate, int maxBlockSize);
    void setParams (float fuzz, float tone, float burn, float mix, bool square) noexcept;
    void reset() override;

    static float gain1For (float fuzz) noexcept { return (float) (396.0 * std::pow ((double) clamp01 (fuzz), 2.2) + 4.0); }
    static float gain2For (float fuzz) noexcept { return (float) (220.0 * std::pow ((double) clamp01 (fuzz), 1.9) + 8.0); }
    static float offsetFor (float fuzz) noexcept;
    // Output one-pole corner without Square.
    static double toneCornerFor (float tone) noexcept { return 2366.0 * std::pow (2.0, ((double) clamp01 (tone) - 0.5) * 7.72); }

protected:
    void processCore (juce::dsp::AudioBlock<float>& upsampled, int numOversampledSamples, int numChannels) noexcept override;

private:
    struct Channel
    {
        Biquad burnBandPass, inputShelf;
        DcBlocker burnDc;
        HardClipper clipper;
        Biquad lowShelf, highShelf;
        OnePoleLowpass output;
        DcBlocker preDc, postDc;
    };

    ParameterCache<5> cache;
    std::array<Channel, kMaxChannels> channelState {};
    float gain1 = 1.0f, gain2 = 1.0f, offset = 0.0f, burnAmount = 0.0f;
    bool square = false;
};

} // namespace gravik::reference
