#pragma once

// The drive pedals as they were before their cores ran both channels in SIMD
// lanes: one channel at a time, scalar, with the single-channel building
// blocks of DspPrimitives.h. Kept (unchanged apart from the namespace) as the
// reference the vectorised pedals are measured against; see
// pedal_reference_test.cpp.
//
// Common frame of every drive pedal: oversampling, the sub-audio input
// high-pass, the pedal's own core on the oversampled signal, DC blocker,
// output gain with a soft limiter, wet/dry mix and the on/off crossfade.

#include "effects/DspPrimitives.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cstdint>
#include <memory>

namespace gravik::reference
{
using namespace gravik::dsp;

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
    // is 1 or 2).
    virtual void processCore (juce::dsp::AudioBlock<float>& upsampled, int numOversampledSamples, int numChannels) noexcept = 0;

private:
    double sampleRate = 48000.0;
    int maxBlockSize = 512;
    int oversamplingFactor = 4;

    Oversampler oversampler;
    std::array<Biquad, kMaxChannels> inputHighPass {};
    std::array<DcBlocker, kMaxChannels> dcBlocker {};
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

// Runs a per-sample core over one or two channels of an upsampled block, one
// channel at a time. Each channel's state is copied to a local for the loop,
// so the compiler can keep what fits in registers and need not assume that
// writing samples changes the state.
template <typename State, typename Tick>
void processChannels (juce::dsp::AudioBlock<float>& block, int numSamples, int numChannels,
                      std::array<State, PedalBase::kMaxChannels>& states, Tick&& tick) noexcept
{
    for (int c = 0; c < numChannels; ++c)
    {
        auto state = states[(size_t) c];
        auto* x = block.getChannelPointer ((size_t) c);
        for (int i = 0; i < numSamples; ++i)
            x[i] = tick (state, x[i]);
        states[(size_t) c] = state;
    }
}

inline float switchValue (bool b) noexcept { return b ? 1.0f : 0.0f; }
// Knob values limited to 0..1; a NaN knob counts as 0.
inline float clamp01 (float v) noexcept { return v >= 0.0f ? (v <= 1.0f ? v : 1.0f) : 0.0f; }

} // namespace gravik::reference
