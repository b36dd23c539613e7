#pragma once

// Inline per-sample work of the pitch shifter core: the analysis front end
// (ring write, anti-alias and high-band filters) and the synthesis (read
// heads, period jumps, crossfade). Included by the block loops of Voice and
// Transpose so that the compiler can inline the sample path; the rarer steps
// (decimation, estimates, attack re-sync) live out of line.

#include "pitch/periodic_core.h"

#include <algorithm>

namespace halvex::pitch::detail
{
inline double PeriodicCore::wrap (double position) const
{
    const double size = static_cast<double> (ringMask + 1);
    if (position < 0.0)
        position += size;
    if (position >= size)
        position -= size;
    return position;
}

inline double PeriodicCore::headDistance (int head) const
{
    double d = static_cast<double> (writeIndex) - readHead[head];
    if (d < 0.0)
        d += static_cast<double> (ringMask + 1);
    return d;
}

inline void PeriodicCore::applySemitones()
{
    if (semitones != appliedSemitones && ! crossfading)
    {
        appliedSemitones = semitones;
        pitchRatio = ratioTable[semitones + 12];
    }
}

inline void PeriodicCore::analyseSample (const float* x)
{
    const int n = channels;
    for (int c = 0; c < n; ++c)
        inputRing[c][writeIndex] = x[c];

    if (lfArmed)
        armedSamples = std::min (armedSamples, 999999) + 1;

    const float a = antiAliasCoef;
    for (int c = 0; c < n; ++c)
    {
        float* s = antiAliasState[c];
        const float in = x[c];
        s[0] += a * (in - s[0]);
        s[1] += a * (s[0] - s[1]);
        s[2] += a * (s[1] - s[2]);
        s[3] += a * (s[2] - s[3]);
        const float h = in - s[0];
        hfState[c] += hfCoef * (h - hfState[c]);
        const float e = h - hfState[c];
        hfAccumulator += e * e;
    }

    if (++decimationPhase >= decimation)
        decimationStep();
}

inline void PeriodicCore::renderSample (float* y)
{
    const double r = pitchRatio;
    const double k = 1.0 - r;
    const double w = static_cast<double> (writeIndex);
    const double g = static_cast<double> (minReadDistance);
    const int f = crossfadeLength;
    const int a = activeHead;
    const int b = 1 - a;

    // At unity a head never needs re-placing.
    if (resyncPending && k == 0.0)
        resyncPending = false;

    if (headsPending)
    {
        readHead[0] = readHead[1] = wrap (w - g - defaultPeriod);
        headsPending = false;
    }

    if (! crossfading && resyncPending)
        tryResync();

    if (! crossfading && k != 0.0)
    {
        const double d = headDistance (a);
        const double shortest = 0.002 * sampleRate;
        const double jump = period < shortest ? shortest : std::min (maxPeriod, period);
        double u = -1.0;
        if (k < 0.0)
        {
            // Upward: the head gains on the input; go one period further back
            // before it would come closer than the minimum during a crossfade.
            if (d <= g - f * k)
            {
                u = d + jump;
                if (attackCount > 0)
                {
                    const double sinceAttack = static_cast<double> (samplesSeen - lastAttack);
                    if (sinceAttack >= d)
                        u = std::min (u, std::max (sinceAttack - 0.006 * sampleRate, d - f * k));
                }
            }
        }
        else if (d >= g + jump)
        {
            // Downward: the head falls behind; go one period forward.
            u = d - jump;
        }

        if (u >= 0.0)
        {
            readHead[b] = wrap (w - u);
            crossfading = true;
            crossfadeProgress = 0;
        }
    }

    const std::uint64_t mask = ringMask;
    const int n = channels;
    {
        const double pos = readHead[a];
        const auto i = static_cast<std::uint64_t> (pos);
        const auto frac = static_cast<float> (pos - static_cast<double> (i));
        for (int c = 0; c < n; ++c)
        {
            const float* ring = inputRing[c].data();
            const float v0 = ring[i & mask];
            const float v1 = ring[(i + 1) & mask];
            y[c] = v0 + (v1 - v0) * frac;
        }
    }

    if (crossfading)
    {
        const double pos = readHead[b];
        const auto i = static_cast<std::uint64_t> (pos);
        const auto frac = static_cast<float> (pos - static_cast<double> (i));
        const float weight = crossfadeTable[static_cast<std::size_t> (crossfadeProgress)];
        for (int c = 0; c < n; ++c)
        {
            const float* ring = inputRing[c].data();
            const float v0 = ring[i & mask];
            const float v1 = ring[(i + 1) & mask];
            const float vb = v0 + (v1 - v0) * frac;
            y[c] = y[c] + (vb - y[c]) * weight;
        }
    }

    readHead[a] = wrap (readHead[a] + r);
    if (crossfading)
    {
        readHead[b] = wrap (readHead[b] + r);
        if (++crossfadeProgress >= f)
        {
            activeHead = b;
            crossfading = false;
            crossfadeProgress = 0;
        }
    }

    writeIndex = (writeIndex + 1) & mask;
    if (resyncPending)
        ++resyncOffset;
    ++samplesSeen;
}

inline void PeriodicCore::processSample (const float* x, float* y)
{
    applySemitones();
    analyseSample (x);
    renderSample (y);
}
} // namespace halvex::pitch::detail
