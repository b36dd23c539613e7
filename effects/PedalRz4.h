#pragma once

// RZ-4 overdrive, 4x oversampled, always fully wet: a gain stage into an
// anti-aliased asymmetric tanh clipper, a bass control at 100 Hz, a treble
// shelf, and a Push switch adding a low shelf and a mid bump (the bump faded
// in and out linearly over 5 ms).

#include "effects/PedalBase.h"
#include "effects/PedalLanes.h"

namespace gravik::dsp
{
// Linear ramp toward a target over a fixed number of steps, landing exactly
// on the target; a new target restarts the ramp from the current value.
struct LinearRamp
{
    float current = 0.0f;
    float target = 0.0f;
    int stepsRemaining = 0;
    float step = 0.0f;
    int length = 0;

    static bool approximatelyEqual (float a, float b) noexcept;

    void setLength (int steps) noexcept { length = steps; }
    void setCurrentAndTarget (float v) noexcept
    {
        current = target = v;
        stepsRemaining = 0;
    }
    void setTarget (float newTarget) noexcept;
    float next() noexcept;
};

class PedalRz4 : public PedalBase
{
public:
    static constexpr int kLog2Oversampling = 2;
    static constexpr float kPositiveSlope = 0.608f;
    static constexpr float kNegativeSlope = 1.2156f;
    static constexpr double kPushRampSeconds = 0.005;
    static constexpr float kTrim = 0.17358f;
    static constexpr float kPushTrim = 0.2039563f;

    PedalRz4();

    void prepare (double sampleRate, int maxBlockSize);
    void setParams (float drive, float tone, float level, float bass, bool push) noexcept;
    void reset() override;

    static float stageGainFor (float drive) noexcept;
    float getStageGain() const noexcept { return stageGain; }
    // Current push amount of a channel (0 = no bump, 1 = full bump); the two
    // channels share one ramp.
    float getPushAmount (int) const noexcept { return pushRamp.current; }
    int getPushRampLength() const noexcept { return pushRamp.length; }

protected:
    void processCore (juce::dsp::AudioBlock<float>& upsampled, int numOversampledSamples, int numChannels) noexcept override;

private:
    // Both channels' states, side by side in SIMD lanes.
    struct State
    {
        lanes::OnePole a, b, c;
        lanes::TanhClip clipper;
        lanes::DcBlock dc;
        lanes::Biquad2 bassPeak, trebleShelf, pushShelf, pushBump, outputLowpass;
    };
    struct Core;

    ParameterCache<5> cache;
    State state {};
    LinearRamp pushRamp;
    bool rampStarted = false;
    float stageGain = 1.0f;
};

} // namespace gravik::dsp
