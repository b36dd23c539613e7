#pragma once

// Common frame of every drive pedal: oversampling, the sub-audio input
// high-pass, the pedal's own core on the oversampled signal, DC blocker (run
// by the core), output gain with a soft limiter, wet/dry mix and the on/off
// crossfade.
//
// The cores run both channels at once in SIMD lanes (PedalLanes.h), compiled
// for the baseline instruction set and for AVX2 + FMA (PedalIsa.h). A mono
// block runs its channel in both lanes.

#include "effects/DspPrimitives.h"
#include "effects/PedalLanes.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cstdint>
#include <memory>

namespace gravik::dsp
{
// Owns the framework's polyphase IIR half-band oversampler.
class Oversampler
{
public:
    // Builds a new oversampler (numChannels, 2^log2Factor, maximum quality,
    // fractional latency), replacing the previous one, and prepares it for
    // blocks of up to maxBlockSize base-rate samples.
    void prepare (int numChannels, int maxBlockSize, int log2Factor);
    void reset() noexcept;

    juce::dsp::Oversampling<float>* get() noexcept { return oversampling.get(); }

private:
    std::unique_ptr<juce::dsp::Oversampling<float>> oversampling;
};

// What every pedal's core is handed (each core's Args adds its own values):
// its state, the frame's DC blocker and the upsampled channels, `right` null
// for a mono block.
template <typename State>
struct CoreBlock
{
    State* state;
    lanes::DcBlock* outputDc; // the frame's, run at the end of the last pass
    float* left;
    float* right;
    int numSamples;
};

class PedalBase
{
public:
    static constexpr int kMaxChannels = 2;
    static constexpr double kInputHighPassHz = 15.0;
    static constexpr double kMixAndGainGlideSeconds = 0.015;

    PedalBase() = default;
    virtual ~PedalBase() = default;
    PedalBase (const PedalBase&) = delete;
    PedalBase& operator= (const PedalBase&) = delete;

    // One block in place (audio thread). At most two channels are processed;
    // further channels pass untouched. The sample count must not exceed the
    // prepared maximum block size.
    void process (juce::AudioBuffer<float>& buffer) noexcept;

    // Clears the signal state (filters, oversampler, smoothers, crossfade) and
    // counts the reset, so the next setParams redesigns. Pedals override it,
    // calling this first.
    virtual void reset();

    // Incremented by every reset(); parameter caches compare against it.
    std::uint64_t resetCount = 0;

    // Written by the caller before each block: the target of the crossfade.
    bool on = false;

    // Targets written by each pedal's setParams: wet share 0..1 and the linear
    // gain in front of the soft limiter.
    float mixTarget = 1.0f;
    float outputGain = 1.0f;

    double getSampleRate() const noexcept { return sampleRate; }
    double getOversampledRate() const noexcept { return sampleRate * (double) oversamplingFactor; }
    int getOversamplingFactor() const noexcept { return oversamplingFactor; }
    int getMaxBlockSize() const noexcept { return maxBlockSize; }

    // Current crossfade state: 0 = silent pedal, 1 = fully on.
    float getCrossfade() const noexcept { return crossfade.value(); }

    // Latency of the oversampler in base-rate samples (not compensated).
    float getLatencyInSamples() const noexcept;

    // The soft limiter v / (1 + v^4)^(1/4): never above 1 in magnitude, ~v for small v.
    // v is first limited to +-1e4, where the result is already +-1 exactly in
    // float; this keeps v^4 from overflowing (which would give 0, or NaN for
    // inf) and keeps the function branch-free so loops over it vectorise.
    static float softLimit (float v) noexcept
    {
        const float c = std::min (std::max (v, -1.0e4f), 1.0e4f);
        const float c2 = c * c;
        return c / std::sqrt (std::sqrt (1.0f + c2 * c2));
    }

protected:
    // Called by each pedal's prepare (host thread).
    void prepareBase (double sampleRate, int maxBlockSize, int log2Factor);

    // The pedal's nonlinear core, in place on the upsampled block (numChannels
    // is 1 or 2), ending with the frame's DC blocker (CoreBlock::outputDc).
    virtual void processCore (juce::dsp::AudioBlock<float>& upsampled, int numOversampledSamples, int numChannels) noexcept = 0;

    // The common part of a core's arguments for processCore's block. The DC
    // blocker that follows every core is handed to it: the cores run it
    // themselves, as the last step of their last pass, where its recursion
    // overlaps the core's own filters instead of costing a loop of its own.
    template <typename State>
    CoreBlock<State> coreBlock (State& state, juce::dsp::AudioBlock<float>& upsampled, int numSamples, int numChannels) noexcept
    {
        return { &state, &dcBlocker, upsampled.getChannelPointer (0),
                 numChannels > 1 ? upsampled.getChannelPointer (1) : nullptr, numSamples };
    }

private:
    double sampleRate = 48000.0;
    int maxBlockSize = 512;
    int oversamplingFactor = 4;

    Oversampler oversampler;
    std::array<Biquad, kMaxChannels> inputHighPass {};
    lanes::DcBlock dcBlocker; // both channels
    Smoother mixSmoother;
    Smoother gainSmoother;
    Smoother crossfade;

    juce::AudioBuffer<float> dryBuffer;
    juce::AudioBuffer<float> oversampledDryBuffer;
};

// Parameter cache shared by the pedals' setParams: the arguments of the last
// design and the reset count it was made at.
template <int NumArguments>
struct ParameterCache
{
    std::array<float, NumArguments> values {};
    std::uint64_t resetCountSeen = 0;
    bool valid = false;

    // True when nothing changed since the last design (exact comparison; NaN
    // never matches). Otherwise stores the new arguments and returns false.
    bool unchanged (const std::array<float, NumArguments>& args, std::uint64_t resetCount) noexcept
    {
        if (valid && resetCountSeen == resetCount && args == values)
            return true;
        values = args;
        resetCountSeen = resetCount;
        valid = true;
        return false;
    }
};

inline float switchValue (bool b) noexcept { return b ? 1.0f : 0.0f; }
// Knob values limited to 0..1; a NaN knob counts as 0.
inline float clamp01 (float v) noexcept { return v >= 0.0f ? (v <= 1.0f ? v : 1.0f) : 0.0f; }

} // namespace gravik::dsp
