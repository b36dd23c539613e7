#pragma once

// Rivuv distortion, 8x oversampled, with two complete voicings: a gain stage
// into an asymmetric tanh clipper with a two-way tone blend, or (Orange) a
// high-gain hard clipper followed by a mid cut and a tilting shelf pair.

#include "effects/PedalBase.h"
#include "effects/PedalLanes.h"

namespace gravik::dsp
{
class PedalSnarl : public PedalBase
{
public:
    static constexpr int kLog2Oversampling = 3;
    static constexpr float kPositiveSlope = 0.608f;
    static constexpr float kNegativeSlope = 1.2156f;
    static constexpr double kInitialOutputCornerHz = 12000.0;
    static constexpr double kOrangeTrim = 0.1466;
    static constexpr double kMidCutAmplitude = 0.6493816; // -7.5 dB

    PedalSnarl();

    void prepare (double sampleRate, int maxBlockSize);
    void setParams (float dist, float tone, float level, float mix, bool orange) noexcept;
    void reset() override;

    // Stage gain of each voicing for a dist knob value.
    static float stageGainFor (float dist, bool orange) noexcept;
    // Tone position p, 0.075 ... 0.925.
    static float tonePositionFor (float tone) noexcept { return 0.5f + 0.85f * (clamp01 (tone) - 0.5f); }

    float getStageGain() const noexcept { return stageGain; }

protected:
    void processCore (juce::dsp::AudioBlock<float>& upsampled, int numOversampledSamples, int numChannels) noexcept override;

private:
    // Both channels' states, side by side in SIMD lanes.
    struct State
    {
        lanes::OnePole a, b, c, d;
        lanes::TanhClip clipper;
        lanes::HardClip hardClipper;
        lanes::Biquad2 midCut, lowShelf, highShelf, outputLowpass;
        lanes::DcBlock dc1, dc2;
    };
    struct Core;

    ParameterCache<5> cache;
    State state {};
    float stageGain = 1.0f;
    float tonePosition = 0.5f;
    bool orange = false;
};

} // namespace gravik::dsp
