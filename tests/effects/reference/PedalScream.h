#pragma once

// Dariva overdrive (and its Grimmock variant): a non-inverting gain stage
// whose gain follows the drive, a feedback-capacitor low-pass, an asymmetric
// anti-aliased soft clipper with a small bias, a two-way tone blend and a
// fixed output low-pass, with an optional Focus voicing. 4x oversampled.

#include "PedalBase.h"

namespace gravik::reference
{
class PedalScream : public PedalBase
{
public:
    static constexpr int kLog2Oversampling = 2;

    static constexpr double kInputCornerHz = 720.0;
    static constexpr double kFocusInputCornerHz = 900.0;
    static constexpr double kInitialFeedbackCornerHz = 3200.0;
    static constexpr double kWarmCornerHz = 723.0;
    static constexpr double kOutputCornerHz = 6200.0;
    static constexpr double kFocusHz = 1150.0;
    static constexpr double kFocusBandPassQ = 1.8;
    static constexpr double kFocusPeakQ = 1.2;
    static constexpr double kFocusPeakDb = 3.5;
    static constexpr float kFocusBandPassAmount = 2.2f;
    static constexpr float kPositiveSlope = 1.06f;
    static constexpr float kNegativeSlope = 0.967f;
    static constexpr float kClipperBias = 0.03f;
    static constexpr float kTrim = 0.31062f;
    static constexpr float kFocusTrim = 0.29188f;

    // Circuit values of the gain stage.
    static constexpr double kDriveMinOhms = 51000.0;
    static constexpr double kDrivePotOhms = 500000.0;
    static constexpr double kGroundLegOhms = 4700.0;
    static constexpr double kFeedbackCapFarads = 51.0e-12;

    PedalScream();

    void prepare (double sampleRate, int maxBlockSize);
    void setParams (float drive, float tone, float level, float mix, bool focus) noexcept;
    void reset() override;

    // Gain of the stage for a drive knob value (1 + R / 4700).
    static float stageGainFor (float drive) noexcept;
    // Corner of the feedback low-pass for a drive knob value.
    static double feedbackCornerFor (float drive) noexcept;

    float getStageGain() const noexcept { return stageGain; }

protected:
    void processCore (juce::dsp::AudioBlock<float>& upsampled, int numOversampledSamples, int numChannels) noexcept override;

protected:
    ParameterCache<5> cache;

private:
    struct Channel
    {
        OnePoleLowpass inputLowpass, feedbackLowpass, warmLowpass, toneLowpass, outputLowpass;
        Biquad focusBandPass, focusPeak;
        TanhClipper clipper;
        DcBlocker dcBlocker;
    };

    std::array<Channel, kMaxChannels> channelState {};
    float stageGain = 10.0f;
    float tone = 0.5f;
    float bandPassAmount = 0.0f;
    bool focus = false;
};

// The Grimmock: the Dariva circuit with mix 1, Focus off and 10 dB more output.
class PedalGrimmock : public PedalScream
{
public:
    static constexpr float kBoost = 3.1622777f; // +10 dB

    // Applies the Grimmock's knobs once per block: redesigns (with the Dariva's
    // setParams, mix 1, Focus off) and boosts the output gain by 10 dB only
    // when a knob or the reset count changed, so the boost never compounds.
    void applyParams (float drive, float tone, float level) noexcept;

    // Values last applied by applyParams.
    float appliedDrive = 0.0f;
    float appliedTone = 0.0f;
    float appliedLevel = 0.0f;
    std::uint64_t appliedResetCount = 0;
    bool appliedValid = false;
};

} // namespace gravik::reference
