#pragma once

// The amplifier's tone stack: six biquads per channel (tight high-pass, low
// shelf, mid peak, presence peak, high shelf, tame low-pass) and a make-up gain
// that answers part of the loudness change of the four tone stages.

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>

namespace kelpwire
{
class EqStage
{
public:
    // Stages in the order each channel runs them.
    enum Stage
    {
        Tight,
        Low,
        Mid,
        Presence,
        High,
        Tame,
        numStages
    };

    // Positions in `paramCache`, in the argument order of update().
    enum Param
    {
        pLow,
        pMid,
        pHigh,
        pTight,
        pTame,
        pPresence,
        pDepth,
        numParams
    };

    // Stage s of the left channel is filters[2 s], of the right filters[2 s + 1];
    // after prepare() both share one coefficient object.
    std::array<juce::dsp::IIR::Filter<float>, 2 * numStages> filters;
    double rateCache = 0.0;
    std::array<float, numParams> paramCache { 1e9f, 1e9f, 1e9f, 1e9f, 1e9f, 1e9f, 1e9f };
    float makeupCab = 1.0f;
    float makeupNoCab = 1.0f;
    float makeupGain = 1.0f;

    juce::dsp::IIR::Filter<float>& filter (int stage, int side) noexcept
    {
        return filters[static_cast<std::size_t> (2 * stage + side)];
    }

    // Off the audio thread: second-order identity designs (so a later design
    // never changes a filter's order, which would allocate), right filters
    // sharing their left partner's coefficients, clear states, and a full
    // redesign at the next update.
    void prepare();

    // Audio thread: redesigns the stages whose controls moved (all of them at
    // a new rate) and refreshes the make-up gains when a tone stage changed.
    // Raw control values: low, mid, high, presence in dB; tight, tame, depth 0 .. 1.
    void update (double rate, float low, float mid, float high, float tight, float tame, float presence,
                 float depth) noexcept;

    // Audio thread: runs channel 0 through its six stages, and channel 1
    // through its own when `stereo` is set and the chunk has it. Filter state
    // values at or below 1e-8 in magnitude are flushed after every pass.
    void process (juce::AudioBuffer<float>& chunk, bool stereo) noexcept;

    // Audio thread: clears every filter state (after a non-finite value got
    // in); the designs stay.
    void reset() noexcept
    {
        for (auto& f : filters)
            f.reset();
    }

    // Mean power response of the four tone stages weighted by `weights`,
    // as the make-up measure uses it (1 for a flat response).
    double weightedPower (const float* weights, double rate) const noexcept;

    // The make-up gain (linear) for a weighted power.
    static float makeupFor (double power) noexcept;
};
} // namespace kelpwire
