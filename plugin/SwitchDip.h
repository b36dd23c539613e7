#pragma once

// A short dip that masks a switch made while the guitarist plays: a linear
// fade out, a silence, and a linear fade in, counted in samples across chunk
// boundaries so that it lasts as long whatever the host's block size. The
// owner keeps what it hears unchanged while the dip fades out and switches at
// the start of the silence (the chain splits its chunks there, see
// samplesToSilence), so that the cut is never heard: the old state fades out,
// the new one fades in.
//
// Audio thread only (prepare: host thread while no chunk runs).

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelpwire
{
class SwitchDip
{
public:
    // The fade and the silence at a sample rate: what two 512-sample chunks of
    // fade and one of silence last at 48 kHz (21.3 ms and 10.7 ms).
    static int fadeSamplesAt (double sampleRate) noexcept
    {
        return std::max (1, static_cast<int> (std::lround (sampleRate * (1024.0 / 48000.0))));
    }
    static int gapSamplesAt (double sampleRate) noexcept
    {
        return std::max (1, static_cast<int> (std::lround (sampleRate * (512.0 / 48000.0))));
    }

    // Lengths for a sample rate; any dip in progress ends.
    void prepare (double sampleRate) noexcept
    {
        fadeSamples = fadeSamplesAt (sampleRate);
        gapSamples = gapSamplesAt (sampleRate);
        reset();
    }

    // Ends any dip in progress: full gain from the next sample on.
    void reset() noexcept
    {
        phase = Phase::idle;
        position = 0;
        gain = 1.0f;
        held = false;
    }

    // Starts fading out from the present gain: from full gain when idle, from
    // where a fade in has got to, so the gain never jumps. Nothing changes
    // while it already fades out or is silent.
    void fadeOut() noexcept
    {
        if (phase == Phase::fadingOut || phase == Phase::silent)
            return;
        const float from = phase == Phase::idle ? 1.0f : gain;
        phase = Phase::fadingOut;
        position = static_cast<int> (std::lround ((1.0f - from) * static_cast<float> (fadeSamples)));
        gain = from;
        if (position >= fadeSamples)
            enterSilence();
    }

    // Goes straight to the start of the silence: for a switch out of a state
    // that is silent anyway, which has nothing to fade out.
    void startSilent() noexcept { enterSilence(); }

    // While held, the silence does not end (the owner waits for something to
    // be applied); released, it runs its remaining length.
    void hold (bool shouldHold) noexcept { held = shouldHold; }

    bool isIdle() const noexcept { return phase == Phase::idle; }
    bool isFadingOut() const noexcept { return phase == Phase::fadingOut; }
    bool isSilent() const noexcept { return phase == Phase::silent; }

    // Samples until the silence starts while fading out (the chain ends a
    // chunk there), otherwise the largest int.
    int samplesToSilence() const noexcept
    {
        return phase == Phase::fadingOut ? std::max (1, fadeSamples - position) : std::numeric_limits<int>::max();
    }

    // The dip's gain for one chunk on channels 0 .. channels-1, sample by sample.
    void apply (juce::AudioBuffer<float>& chunk, int channels) noexcept
    {
        if (phase == Phase::idle)
            return;
        channels = std::min (channels, chunk.getNumChannels());
        const int n = chunk.getNumSamples();
        float* const* x = chunk.getArrayOfWritePointers();
        const float fade = static_cast<float> (std::max (1, fadeSamples));

        for (int i = 0; i < n; ++i)
        {
            float g = 1.0f;
            switch (phase)
            {
                case Phase::fadingOut:
                    g = std::max (0.0f, 1.0f - static_cast<float> (position) / fade);
                    if (++position >= fadeSamples)
                        enterSilence();
                    break;
                case Phase::silent:
                    g = 0.0f;
                    if (! held && ++position >= gapSamples)
                    {
                        phase = Phase::fadingIn;
                        position = 0;
                    }
                    break;
                case Phase::fadingIn:
                    g = std::min (1.0f, static_cast<float> (position) / fade);
                    if (++position >= fadeSamples)
                    {
                        phase = Phase::idle;
                        position = 0;
                    }
                    break;
                case Phase::idle:
                    break;
            }
            for (int ch = 0; ch < channels; ++ch)
                x[ch][i] *= g;
            gain = phase == Phase::idle ? 1.0f : g;
        }
    }

private:
    enum class Phase
    {
        idle,
        fadingOut,
        silent,
        fadingIn
    };

    void enterSilence() noexcept
    {
        phase = Phase::silent;
        position = 0;
        gain = 0.0f;
    }

    int fadeSamples = fadeSamplesAt (48000.0);
    int gapSamples = gapSamplesAt (48000.0);
    Phase phase = Phase::idle;
    int position = 0; // samples done in the current phase
    float gain = 1.0f;
    bool held = false;
};
} // namespace kelpwire
