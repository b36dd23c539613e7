#pragma once

// Zoroz fuzz, 8x oversampled: two (three with Crunch) cascaded clipping
// stages and a passive tone stack designed from its component values in the
// analog domain and mapped by the bilinear transform; Scoop removes the
// stack's 56 kOhm resistor.

#include "effects/PedalBase.h"
#include "effects/PedalLanes.h"

namespace gravik::dsp
{
class PedalZoroz : public PedalBase
{
public:
    static constexpr int kLog2Oversampling = 3;

    // Output trim indexed by crunch x 2 + scoop.
    static constexpr float kUnityTrim[4] = { 0.13735f, 0.31953f, 0.11224f, 0.2278f };

    PedalZoroz();

    void prepare (double sampleRate, int maxBlockSize);
    void setParams (float loudness, float filter, float sustain, float mix, bool crunch, bool scoop) noexcept;
    void reset() override;

    // Designs the tone-stack section of both channels (state kept).
    void designToneStack (float filter, bool scoop) noexcept;

    // The tone stack's analog prototype H(s) = (B0 + B1 s + B2 s^2) / (A0 + A1 s + A2 s^2).
    struct AnalogStack
    {
        double B0, B1, B2, A0, A1, A2;
    };
    static AnalogStack analogToneStack (double filter, bool scoop) noexcept;
    static BiquadCoefficients toneStackCoefficients (double filter, bool scoop, double oversampledRate) noexcept;

    // The tone stack's coefficients (the same on both channels).
    BiquadCoefficients getToneStack (int) const noexcept { return state.toneStack.coefficients(); }
    int getToneStackDesignCount() const noexcept { return toneStackDesigns; }
    float getSustainGain() const noexcept { return sustainGain; }

protected:
    void processCore (juce::dsp::AudioBlock<float>& upsampled, int numOversampledSamples, int numChannels) noexcept override;

private:
    // Both channels' states, side by side in SIMD lanes.
    struct State
    {
        lanes::OnePole lp30, lp35a, lp35b, lp5200a, lp5200b, lp9000;
        lanes::TanhClip clipper1, clipper2, clipper3;
        lanes::DcBlock dc1, dc2, dc3;
        lanes::DoubleBiquad2 toneStack;
    };
    struct Core;

    ParameterCache<6> cache;
    State state {};
    double oversampledRate = 384000.0;
    float sustainGain = 0.1f;
    float toneStackFilter = -1.0f;
    float toneStackScoop = -1.0f;
    bool crunch = false;
    int toneStackDesigns = 0;
};

} // namespace gravik::dsp
