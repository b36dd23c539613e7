#pragma once

// A fixed delay for the paths that skip the amplifier (host bypass, the
// plug-in's own bypass, the amplifier bypass): they are delayed by the latency
// the plug-in reports, so that switching between them and the amplified path
// never moves the audio in time. The line is fed in every chunk, used or not,
// so its history is current when a bypass switches in.

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <vector>

namespace kelpwire
{
class LatencyLine
{
public:
    // Off the audio thread: a delay of `samples` (0 for none), cleared.
    void prepare (int samples)
    {
        length = std::max (0, samples);
        for (auto& ring : rings)
            ring.assign (static_cast<std::size_t> (length), 0.0f);
        position = 0;
    }

    int delay() const noexcept { return length; }

    // Feeds channels 0 .. channels-1 (at most two) of `buffer` into the line;
    // with `replace` they leave delayed. Channels not passed feed silence.
    void process (juce::AudioBuffer<float>& buffer, int channels, bool replace) noexcept
    {
        const int n = buffer.getNumSamples();
        if (length <= 0 || n <= 0)
            return;
        channels = std::min ({ channels, buffer.getNumChannels(), 2 });

        int p = position;
        for (std::size_t ch = 0; ch < rings.size(); ++ch)
        {
            float* ring = rings[ch].data();
            float* x = static_cast<int> (ch) < channels ? buffer.getWritePointer (static_cast<int> (ch)) : nullptr;
            p = position;
            for (int i = 0; i < n; ++i)
            {
                const float in = x != nullptr ? x[i] : 0.0f;
                const float out = ring[p];
                ring[p] = in;
                if (x != nullptr && replace)
                    x[i] = out;
                if (++p == length)
                    p = 0;
            }
        }
        position = p;
    }

private:
    std::array<std::vector<float>, 2> rings;
    int length = 0;
    int position = 0;
};
} // namespace kelpwire
