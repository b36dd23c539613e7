#pragma once

// Zired two-stage high-gain distortion with a ten-slot filter bank, 4x
// oversampled. Crush off: mid-boosted drive, a crossover-style shaper between
// the clippers and a three-band post EQ. Crush on: heavier drive with a
// level-dependent sag and a seven-stage post EQ.

#include "PedalBase.h"

namespace gravik::reference
{
class PedalChaos : public PedalBase
{
public:
    static constexpr int kLog2Oversampling = 2;
    static constexpr int kNumSlots = 10;
    static constexpr float kTrim = 0.13572f;
    static constexpr float kCrushTrim = 0.33648f;

    PedalChaos();

    void prepare (double sampleRate, int maxBlockSize);
    void setParams (float nuke, float low, float high, float level, float mix, bool crush) noexcept;
    void reset() override;

    static float driveGainFor (float nuke, bool crush) noexcept;
    // Gain of slot 8 (Crush on) for a High knob value, in dB.
    static double presenceDbFor (float high) noexcept;
    // Crossover shaper between the clippers (Crush off); 0 at 0.
    float crossoverShape (float d) const noexcept;

    float getDriveGain() const noexcept { return driveGain; }

protected:
    void processCore (juce::dsp::AudioBlock<float>& upsampled, int numOversampledSamples, int numChannels) noexcept override;

private:
    struct Envelope
    {
        float attack = 0.0f, release = 0.0f, env = 0.0f;
    };

    struct Channel
    {
        TanhClipper clipper1, clipper2;
        std::array<Biquad, kNumSlots> slots {};
        DcBlocker dc1, dc2;
        Envelope envelope;
    };

    void installVoicing (bool crush) noexcept;

    ParameterCache<6> cache;
    std::array<Channel, kMaxChannels> channelState {};
    float driveGain = 20.0f;
    float shaperZero = 0.0f;
    bool crush = false;
    int installedVoicing = -1;
};

} // namespace gravik::reference
