#pragma once

// Zoroz fuzz, 8x oversampled: two (three with Crunch) cascaded clipping
// stages and a passive tone stack designed from its component values in the
// analog domain and mapped by the bilinear transform; Scoop removes the
// stack's 56 kOhm resistor.

#include "PedalBase.h"

namespace gravik::reference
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

    const DoubleBiquad& getToneStack (int channel) const noexcept { return channelState[(size_t) channel].toneStack; }
    int getToneStackDesignCount() const noexcept { return toneStackDesigns; }
    float getSustainGain() const noexcept { return sustainGain; }

protected:
    void processCore (juce::dsp::AudioBlock<float>& upsampled, int numOversampledSamples, int numChannels) noexcept override;

private:
    struct Channel
    {
        OnePoleLowpass lp30, lp35a, lp35b, lp5200a, lp5200b, lp9000;
        TanhClipper clipper1, clipper2, clipper3;
        DcBlocker dc1, dc2, dc3;
        DoubleBiquad toneStack;
    };

    ParameterCache<6> cache;
    std::array<Channel, kMaxChannels> channelState {};
    double oversampledRate = 384000.0;
    float sustainGain = 0.1f;
    float toneStackFilter = -1.0f;
    float toneStackScoop = -1.0f;
    bool crunch = false;
    int toneStackDesigns = 0;
};

} // namespace gravik::reference
