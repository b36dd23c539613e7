#include "pitch/transpose.h"

#include "pitch/periodic_core.h"
#include "pitch/sample_engine.h"

#include <algorithm>
#include <cmath>

namespace halvex::pitch
{
namespace detail
{
    // The engine plus the switch, the warm-up and the dry-to-shifted mix.
    struct TransposeState : PeriodicCore
    {
        bool enabled = false;
        bool processing = false;
        bool engaged = false;           // running; stays on until the shifted share has faded out
        int warmupRemaining = 0;        // samples before the shifted share may rise
        int warmupLength = 0;           // 40 ms + 4 samples
        float mix = 0.0f;               // share of the shifted signal
        float mixStep = 1.0f / 960.0f;  // per-sample change of `mix` (20 ms ramp)

        // After prepare and reset: switched on with a shift means fully
        // shifted at once; otherwise untouched.
        void setEngagement()
        {
            if (prepared)
            {
                engaged = enabled;
                warmupRemaining = 0;
                mix = (enabled && semitones != 0) ? 1.0f : 0.0f;
                processing = enabled;
            }
            else
            {
                engaged = processing = false;
                warmupRemaining = 0;
                mix = 0.0f;
            }
        }
    };

    namespace
    {
        double clampedRate (double rate)
        {
            return std::clamp (rate, kMinSampleRate, kMaxSampleRate);
        }
    } // namespace
} // namespace detail

Transpose::Transpose() : state (std::make_unique<detail::TransposeState>()) {}

Transpose::~Transpose() = default;

Transpose::Transpose (Transpose&& other) noexcept = default;

Transpose& Transpose::operator= (Transpose&& other) noexcept = default;

void Transpose::prepare (double sampleRate, int /*maxBlockSize*/, int channels)
{
    if (state == nullptr)
        state = std::make_unique<detail::TransposeState>();

    auto& s = *state;
    s.prepare (sampleRate, channels);
    if (s.prepared)
    {
        const double rate = detail::clampedRate (sampleRate);
        s.mixStep = 1.0f / static_cast<float> (std::max (1L, detail::nearestInt (0.02 * rate)));
        s.warmupLength = static_cast<int> (detail::nearestInt (0.04 * rate)) + 4;
    }
    s.setEngagement();
}

void Transpose::reset()
{
    if (state == nullptr)
        return;
    state->resetState();
    state->setEngagement();
}

void Transpose::setSemitones (int semitones)
{
    if (state != nullptr)
        state->semitones = detail::clampSemitones (semitones);
}

int Transpose::getSemitones() const
{
    return state != nullptr ? state->semitones : 0;
}

void Transpose::setEnabled (bool enabled)
{
    if (state != nullptr)
        state->enabled = enabled;
}

bool Transpose::isEnabled() const
{
    return state != nullptr && state->enabled;
}

bool Transpose::isProcessing() const
{
    return state != nullptr && state->processing;
}

int Transpose::getLatencySamples() const
{
    return state != nullptr && state->prepared ? detail::kTransportLatency : 0;
}

void Transpose::process (float* const* channels, int numChannels, int numSamples)
{
    if (numSamples <= 0 || numChannels <= 0 || channels == nullptr || state == nullptr || ! state->prepared)
        return;

    auto& s = *state;
    const int numUsed = std::min (numChannels, 2);
    float* const io[2] = { channels[0], numUsed > 1 ? channels[1] : nullptr };
    const int shift = s.semitones;
    const bool enabled = s.enabled;

    bool wantShift = false;
    if (enabled)
    {
        if (! s.engaged)
        {
            // Switched on since the last block: start from a clean engine and
            // let the analysis settle before anything shifted is heard.
            s.resetState();
            s.engaged = true;
            s.warmupRemaining = s.warmupLength;
            s.mix = 0.0f;
        }
        wantShift = shift != 0;
    }
    else if (! s.engaged)
    {
        return;
    }

    for (int i = 0; i < numSamples && s.engaged; ++i)
    {
        const float dry[2] = { io[0] != nullptr ? io[0][i] : 0.0f, io[1] != nullptr ? io[1][i] : 0.0f };
        float wet[2] = { 0.0f, 0.0f };
        s.processSample (dry, wet);

        if (s.warmupRemaining > 0)
            --s.warmupRemaining;

        if (shift == 0)
        {
            s.mix = 0.0f;
        }
        else
        {
            const float target = (s.warmupRemaining == 0 && wantShift) ? 1.0f : 0.0f;
            if (s.mix < target)
                s.mix = std::min (s.mix + s.mixStep, 1.0f);
            else if (s.mix > target)
                s.mix = std::max (s.mix - s.mixStep, 0.0f);
        }

        if (s.mix > 0.0f)
        {
            for (int c = 0; c < numUsed; ++c)
            {
                if (io[c] == nullptr)
                    continue;
                io[c][i] = s.mix == 1.0f ? wet[c] : dry[c] + s.mix * (wet[c] - dry[c]);
            }
        }

        if (! enabled && s.mix == 0.0f)
            s.engaged = false; // faded out: the rest of the block passes untouched
    }

    s.processing = s.engaged;
}

void Transpose::process (float* samples, int numSamples)
{
    float* channels[1] = { samples };
    process (channels, 1, numSamples);
}
} // namespace halvex::pitch
