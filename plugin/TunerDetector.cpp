/*
 * Turns chunks of guitar input into a pitch reading about every 20 ms. The process method filters
 * the mono mix at the host rate, keeps one sample in every few and stores it in a ring. When the
 * ring is full and a hop has passed, it unrolls the ring into a frame and detectPitchMPM searches
 * that for its period. Counters carry over between chunks, so prepare must run first, and
 * markInactive makes the next process call start from an empty window.
 */
#include "TunerDetector.h"

#include <algorithm>
#include <cmath>

namespace kelpwire
{
void TunerDetector::prepare (double hostRate)
{
    // The division truncates, so the decimated rate never falls below 12 kHz for hosts above that:
    // 48000 gives 4 and 12000 Hz, 44100 gives 3 and 14700 Hz.
    decimation = std::max (1, static_cast<int> (hostRate / 12000.0));
    rate = hostRate / decimation;

    // Both sections run at the host rate, ahead of the decimation. Their two Q values together
    // make a fourth-order Butterworth low-pass.
    const double corner = std::min (0.2 * hostRate, 1800.0);
    lowPass1.setCoefficients (juce::IIRCoefficients::makeLowPass (hostRate, corner, 0.5411961));
    lowPass2.setCoefficients (juce::IIRCoefficients::makeLowPass (hostRate, corner, 1.306563));
    lowPass1.reset();
    lowPass2.reset();

    minLag = std::max (2, static_cast<int> (rate / 1000.0));
    maxLag = static_cast<int> (rate / 38.0);
    // The window holds at least two of the longest periods. At 12000 Hz maxLag is 315, so 720 wins
    // over 662.
    windowSize = std::max (2 * maxLag + 32, static_cast<int> (0.06 * rate));

    ring.assign (static_cast<std::size_t> (windowSize), 0.0f);
    frame.assign (static_cast<std::size_t> (windowSize), 0.0f);
    nsdf.assign (static_cast<std::size_t> (maxLag + 2), 0.0f);

    writePos = hopCounter = decimPhase = fillCount = 0;
    hopSize = std::max (1, static_cast<int> (0.02 * rate));
    wasActive = false;
}

bool TunerDetector::process (const juce::AudioBuffer<float>& chunk, int numIn, float& frequency) noexcept
{
    if (! wasActive)
    {
        // Just switched on: nothing collected before counts.
        std::fill (ring.begin(), ring.end(), 0.0f);
        writePos = hopCounter = decimPhase = fillCount = 0;
        lowPass1.reset();
        lowPass2.reset();
        wasActive = true;
    }

    if (windowSize <= 0)
        return false;

    const int n = chunk.getNumSamples();
    numIn = std::min (numIn, chunk.getNumChannels());
    if (numIn <= 0)
        return false;
    const float scale = 1.0f / static_cast<float> (numIn);

    for (int i = 0; i < n; ++i)
    {
        float x = 0.0f;
        for (int ch = 0; ch < numIn; ++ch)
            x += chunk.getReadPointer (ch)[i];
        x *= scale;
        x = lowPass2.processSingleSampleRaw (lowPass1.processSingleSampleRaw (x));

        if (++decimPhase >= decimation)
        {
            decimPhase = 0;
            ring[static_cast<std::size_t> (writePos)] = x;
            writePos = (writePos + 1) % windowSize;
            fillCount = std::min (fillCount + 1, windowSize);
            ++hopCounter;
        }
    }

    if (fillCount != windowSize || hopCounter < hopSize)
        return false;

    // Keeping the remainder holds the hop rhythm, and a chunk spanning several hops still runs one
    // detection. In a full ring writePos points at the oldest sample, where the copy starts.
    hopCounter %= hopSize;
    const auto split = ring.begin() + writePos;
    std::copy (split, ring.end(), frame.begin());
    std::copy (ring.begin(), split, frame.begin() + (ring.end() - split));
    const float f = detectPitchMPM (frame.data(), windowSize);
    frequency = f > 0.0f ? f : 0.0f;
    return true;
}

float TunerDetector::detectPitchMPM (const float* x, int n) noexcept
{
    const int lo = std::max (2, minLag);
    const int end = std::min (maxLag, n - 1);
    if (x == nullptr || end < lo + 2 || end >= static_cast<int> (nsdf.size()))
        return 0.0f;

    double energy = 0.0;
    for (int j = 0; j < n; ++j)
        energy += static_cast<double> (x[j]) * x[j];
    if (std::sqrt (energy / n) < 0.003)
        return 0.0f;

    for (int k = 0; k <= end; ++k)
    {
        double m = 0.0, r = 0.0;
        for (int j = 0; j < n - k; ++j)
        {
            const double a = x[j], b = x[j + k];
            m += a * a + b * b;
            r += a * b;
        }
        nsdf[static_cast<std::size_t> (k)] = m > 1.0e-12 ? static_cast<float> (2.0 * r / m) : 0.0f;
    }

    const auto peakAt = [this] (int k)
    {
        const auto i = static_cast<std::size_t> (k);
        return nsdf[i] > nsdf[i - 1] && nsdf[i] >= nsdf[i + 1];
    };

    float keyMax = 0.0f;
    for (int k = lo + 1; k <= end - 1; ++k)
        if (peakAt (k))
            keyMax = std::max (keyMax, nsdf[static_cast<std::size_t> (k)]);
    if (keyMax < 0.4f)
        return 0.0f;

    // A periodic signal also peaks at multiples of its period. Taking the first peak within 90% of
    // the best, not the highest, avoids reading an octave low: 0.95 at lag 100 beats 0.98 at lag
    // 200.
    int chosen = -1;
    for (int k = lo + 1; k <= end - 1; ++k)
        if (peakAt (k) && nsdf[static_cast<std::size_t> (k)] >= 0.9f * keyMax)
        {
            chosen = k;
            break;
        }
    if (chosen < 0)
        return 0.0f;

    const double a = nsdf[static_cast<std::size_t> (chosen - 1)];
    const double b = nsdf[static_cast<std::size_t> (chosen)];
    const double c = nsdf[static_cast<std::size_t> (chosen + 1)];
    double lag = chosen;
    // A parabola through the three points places the peak between lags: 0.90, 0.98, 0.94 around
    // lag 100 give d = 0.17, so 119.8 Hz at 12000 Hz.
    const double den = a - 2.0 * b + c;
    if (std::abs (den) > 1.0e-9)
    {
        const double d = 0.5 * (a - c) / den;
        if (std::abs (d) < 1.0)
            lag += d;
    }
    if (lag < 1.0)
        return 0.0f;
    return static_cast<float> (rate / lag);
}
} // namespace kelpwire
