#pragma once

// Non-finite samples (NaN, infinity) in the chain. One such sample in a
// recursive stage (a filter, a reverb line, a convolution's overlap) would
// keep that stage's output NaN until the next preparation, so the chain
// removes them where they can enter: at the processor's input, where they are
// taken as silence, and behind every stage that keeps state, where the
// offending samples are silenced and the stage is reset (see processAudioBlock).
//
// Audio thread; no allocation. The common case (nothing to mend) is one
// vectorisable pass per channel.

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace kelpwire
{
// Sets every non-finite sample of x[0 .. n-1] to 0; returns whether there was one.
inline bool zeroNonFinite (float* x, int n) noexcept
{
    // A float is NaN or infinite exactly when all its exponent bits are set;
    // this test on the bits vectorises, so the common case costs one pass.
    std::uint32_t bad = 0;
    for (int i = 0; i < n; ++i)
    {
        std::uint32_t bits;
        std::memcpy (&bits, x + i, sizeof bits);
        bad |= static_cast<std::uint32_t> ((bits & 0x7f800000u) == 0x7f800000u);
    }
    if (bad == 0)
        return false;

    for (int i = 0; i < n; ++i)
        if (! std::isfinite (x[i]))
            x[i] = 0.0f;
    return true;
}

// The same for channels 0 .. channels-1 of a chunk.
inline bool zeroNonFinite (juce::AudioBuffer<float>& chunk, int channels) noexcept
{
    if (chunk.hasBeenCleared())
        return false;
    bool found = false;
    const int n = chunk.getNumSamples();
    for (int ch = 0; ch < juce::jmin (channels, chunk.getNumChannels()); ++ch)
        found = zeroNonFinite (chunk.getWritePointer (ch), n) || found;
    return found;
}
} // namespace kelpwire
