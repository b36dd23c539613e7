/*
 * Runs one PeriodicCore over the block sample by sample and overwrites the input with its output,
 * with no dry signal mixed in. A successful prepare must come before process, which otherwise
 * writes silence; the shift may be set earlier because it is stored in the core. The core pointer
 * is null only after a move, and prepare is the call that fills it again.
 */
#include "pitch/voice.h"

#include "pitch/periodic_core.h"
#include "pitch/sample_engine.h"

#include <algorithm>

namespace halvex::pitch
{
Voice::Voice() : core (std::make_unique<detail::PeriodicCore>()) {}

Voice::~Voice() = default;

Voice::Voice (Voice&& other) noexcept = default;

Voice& Voice::operator= (Voice&& other) noexcept = default;

void Voice::prepare (double sampleRate, int /*maxBlockSize*/, int channels)
{
    // A shift set before the move went away with the old core, so it has to be set again on the
    // new one.
    if (core == nullptr)
        core = std::make_unique<detail::PeriodicCore>();
    core->prepare (sampleRate, channels);
}

void Voice::reset()
{
    if (core != nullptr)
        core->resetState();
}

bool Voice::isPrepared() const
{
    return core != nullptr && core->prepared;
}

void Voice::setSemitones (int semitones)
{
    if (core != nullptr)
        core->semitones = detail::clampSemitones (semitones);
}

int Voice::getSemitones() const
{
    return core != nullptr ? core->semitones : 0;
}

int Voice::getTransportLatencySamples() const
{
    return isPrepared() ? detail::kTransportLatency : 0;
}

void Voice::process (float* const* channels, int numChannels, int numSamples)
{
    if (numChannels <= 0 || channels == nullptr || numSamples <= 0)
        return;

    float* const out0 = channels[0];
    // Any count other than 1 reads channels[1], so the array must then hold at least two pointers.
    float* const out1 = numChannels != 1 ? channels[1] : nullptr;

    if (! isPrepared())
    {
        if (out0 != nullptr)
            std::fill (out0, out0 + numSamples, 0.0f);
        if (out1 != nullptr)
            std::fill (out1, out1 + numSamples, 0.0f);
        return;
    }

    detail::PeriodicCore& c = *core;
    for (int i = 0; i < numSamples; ++i)
    {
        // Both inputs are copied before either output is written, which is what lets the block be
        // processed in place.
        const float x[2] = { out0 != nullptr ? out0[i] : 0.0f, out1 != nullptr ? out1[i] : 0.0f };
        float y[2] = { 0.0f, 0.0f };
        c.processSample (x, y);
        if (out0 != nullptr)
            out0[i] = y[0];
        if (out1 != nullptr)
            out1[i] = y[1];
    }
}

void Voice::process (float* samples, int numSamples)
{
    float* channels[1] = { samples };
    process (channels, 1, numSamples);
}
} // namespace halvex::pitch
