#pragma once

// Gate around the pedal board. Its detector follows the peak level of the
// signal entering the board and produces one gain per sample, which the
// caller applies to the signal leaving the board. A plain structure: the
// owner sets its coefficients and thresholds (prepare and setThresholdDb do
// it the usual way) and calls computeGains once per block.

#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>

namespace gravik::dsp
{
struct BoardGate
{
    float sampleRate = 48000.0f;
    float sampleRateCopy = 48000.0f;   // written together with sampleRate; not read
    float envelopeAttackCoeff = 0.0f;  // one-pole coefficient while the level rises
    float envelopeReleaseCoeff = 0.0f; // ... while it falls
    float envelope = 0.0f;             // smoothed peak level of the board input
    std::vector<float> gains;          // one gain per sample of the current block
    float gain = 1.0f;
    float target = 1.0f;               // 1 open, 0 closed
    float openThreshold = 0.0f;        // linear; the envelope must exceed it to open
    float closeThreshold = 0.0f;       // linear; below it the gate may close
    float openCoeff = 0.0f;            // gain glide coefficient while opening
    float closeCoeff = 0.0f;           // ... while closing
    int holdCounter = 0;               // samples left before the gate may close
    int holdLength = 0;                // samples, set whenever the gate (re)opens
    bool enabled = false;              // when false the gain glides to 1

    // Time constants of the detector and the gain glide.
    static constexpr float kAttackSeconds = 0.0008f;
    static constexpr float kReleaseSeconds = 0.04f;
    static constexpr float kOpenSeconds = 0.0015f;
    static constexpr float kCloseSeconds = 0.11f;
    static constexpr float kHoldSeconds = 0.05f;
    // The close threshold sits this far under the open threshold.
    static constexpr float kCloseRatio = 0.4f;

    // Sets both rates, the coefficients and the hold length for `rate`, sizes
    // the gain vector to maxBlockSize values of 1 and clears the state.
    // Allocates; not for the audio thread.
    void prepare (double rate, int maxBlockSize);

    // Envelope 0, gain and target 1, no hold.
    void resetState() noexcept;

    // Open threshold 10^(min(dB, 0) / 20) (1e-5 below -100 dB), close
    // threshold 0.4 x open threshold.
    void setThresholdDb (float gateDb) noexcept;

    // Fills the first n gains from the first two channels of `input`
    // (n must not exceed the gain vector's length).
    void computeGains (const juce::AudioBuffer<float>& input, int n) noexcept;

    // Multiplies every channel of `buffer` by the gains, when the block is not
    // longer than the gain vector.
    void applyGains (juce::AudioBuffer<float>& buffer, int n) const noexcept;
};
} // namespace gravik::dsp
