#pragma once

// Input noise gate in two stages: a Trigger that follows each channel's level
// and computes a gain reduction in dB per sample, and a Gain that applies that
// reduction to the same block. Each channel is gated on its own level.

#include <cstddef>
#include <unordered_set>
#include <vector>

#include "dsp_tools/dsp.h"

namespace dsp::noise_gate
{
class Gain;

struct TriggerParams
{
    double time = 0.05;       // level detector time constant, s
    double threshold = -60.0; // dB
    double ratio = 1.5;       // dB of reduction per squared dB under the threshold
    double openTime = 0.002;  // s to open fully from the deepest reduction
    double holdTime = 0.05;   // s the level must stay under the threshold before closing
    double closeTime = 0.05;  // s to close fully
};

class Trigger : public DSP
{
public:
    enum class State
    {
        MOVING = 0,  // the reduction follows its target
        HOLDING = 1, // fully open, counting how long the level stays low
    };

    Trigger() = default;

    // Takes effect at the next Process; per-channel state is kept.
    void SetParams (const TriggerParams& params) { mParams = params; }
    const TriggerParams& GetParams() const { return mParams; }

    // Must be set before the first Process.
    void SetSampleRate (double sampleRate) { mSampleRate = sampleRate; }
    double GetSampleRate() const { return mSampleRate; }

    // Registers a gain stage that will follow this detector (once per object).
    void AddListener (Gain* gain) { mGainListeners.insert (gain); }
    std::size_t GetNumListeners() const { return mGainListeners.size(); }

    // Runs the detector over the block and returns `inputs` unchanged.
    float** Process (float** inputs, std::size_t numChannels, std::size_t numFrames) override;

    // Sizes the per-channel state. A new channel count restarts every channel
    // fully closed; a new frame count alone keeps the state.
    void _PrepareBuffers (std::size_t numChannels, std::size_t numFrames) override;

    // Gain reduction of the last block in dB, one row per channel.
    const std::vector<std::vector<double>>& GetGainReductionDB() const { return mGainReductionDB; }
    State GetState (std::size_t channel) const { return mState[channel]; }
    double GetLevel (std::size_t channel) const { return mLevel[channel]; }

    // The deepest reduction for the current parameters, in dB (0 or negative).
    double GetMaxGainReductionDB() const;

private:
    // One channel's detector state between blocks.
    struct ChannelState
    {
        double level;
        double gainReduction;
        double timeHeld;
        State state;
        bool matches (const ChannelState& other) const noexcept; // bit for bit
    };

    TriggerParams mParams;
    std::vector<State> mState;
    std::vector<double> mLevel;
    std::vector<std::vector<double>> mGainReductionDB;
    std::vector<double> mLastGainReductionDB;
    double mSampleRate = 0.0;
    std::vector<double> mTimeHeld;
    std::size_t mPrevNumChannels = 0;
    std::size_t mPrevNumFrames = 0;
    std::unordered_set<Gain*> mGainListeners;
};

class Gain : public DSP
{
public:
    Gain() = default;

    // Returns the gated block: each sample times 10^(reduction / 10) from the
    // Trigger's matrix when it has this block's shape, else a plain copy.
    float** Process (float** inputs, std::size_t numChannels, std::size_t numFrames) override;

    // Called by the Trigger after each block.
    void SetGainReductionDB (const std::vector<std::vector<double>>& gainReductionDB)
    {
        mGainReductionDB = &gainReductionDB;
    }

private:
    const std::vector<std::vector<double>>* mGainReductionDB = nullptr;
};
} // namespace dsp::noise_gate
