#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

namespace kelpwire
{
// Fixed level added to the `output` parameter at the end of the chain.
inline constexpr float kOutputTrimDb = 3.47f;

// A decibel value converted to a linear gain and reused while it is unchanged.
// At or below -100 dB the gain is exactly 0.
struct DbGainCache
{
    float db = 0.0f;
    float linear = 1.0f;
    bool valid = false;

    float toLinear (float newDb) noexcept
    {
        if (valid && db == newDb)
            return linear;
        db = newDb;
        linear = newDb > -100.0f ? std::pow (10.0f, newDb / 20.0f) : 0.0f;
        valid = true;
        return linear;
    }
};

// Ramps `gain` linearly to `target` across the chunk on channels 0 .. channels-1:
// sample i is multiplied by gain + i (target - gain) / N, so the first sample
// keeps the previous gain and the next chunk starts at the target.
inline void rampGain (juce::AudioBuffer<float>& chunk, float& gain, float target, int channels) noexcept
{
    const int n = chunk.getNumSamples();
    channels = std::min (channels, chunk.getNumChannels());
    if (n > 0 && ! chunk.hasBeenCleared())
    {
        const float start = gain;
        const float step = (target - start) / static_cast<float> (n);
        for (int ch = 0; ch < channels; ++ch)
        {
            float* x = chunk.getWritePointer (ch);
            if (start == target)
            {
                if (start != 1.0f)
                    for (int i = 0; i < n; ++i)
                        x[i] *= start;
            }
            else
            {
                for (int i = 0; i < n; ++i)
                    x[i] *= start + static_cast<float> (i) * step;
            }
        }
    }
    gain = target;
}

// Largest absolute sample of one channel, limited to 0 .. 1 (0 for a missing channel).
inline float chunkPeak (const juce::AudioBuffer<float>& chunk, int channel) noexcept
{
    if (channel >= chunk.getNumChannels() || chunk.getNumSamples() <= 0)
        return 0.0f;
    return std::clamp (chunk.getMagnitude (channel, 0, chunk.getNumSamples()), 0.0f, 1.0f);
}

// Input meter: a held peak in dB that falls by 40 dB per second, shown on an
// 11-unit scale (-32 dB at 1 unit, -12 dB at 6 units, -0.1 dB at full scale).
inline float inputMeterHold (float holdDb, float peak, double seconds) noexcept
{
    const float peakDb = peak > 1.0e-6f ? 20.0f * std::log10 (peak) : -120.0f;
    return std::max (peakDb, holdDb - 40.0f * static_cast<float> (seconds));
}

inline float inputMeterPosition (float holdDb) noexcept
{
    const float units = holdDb > -12.0f ? (holdDb + 12.0f) * 5.0f / 11.9f + 6.0f + 0.001f
                                        : (holdDb + 32.0f) * 5.0f / 20.0f + 1.0f + 0.001f;
    return std::clamp (units / 11.0f, 0.0f, 1.0f);
}

// Output meter: -36 .. 0 dB onto 0 .. 1, with a fast attack and a slow release.
inline float outputMeterStep (float meter, float peak) noexcept
{
    const float level = peak <= 1.0e-12f ? 0.0f : std::clamp ((20.0f * std::log10 (peak) + 36.0f) / 36.0f, 0.0f, 1.0f);
    return meter + (level - meter) * (level > meter ? 0.45f : 0.1f);
}
} // namespace kelpwire
