#pragma once

// Signals and measurements for the pitch engine's tests. The frequency
// estimator here is independent of the engine: a zero-padded FFT of a
// Hann-windowed segment finds the strongest component, a check one octave
// down catches a fundamental weaker than its second harmonic, and a golden
// section search on the windowed DFT magnitude refines it.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace pitchtest
{
enum class Tone
{
    sine,
    harmonic // eight harmonics at 1/k amplitude, like a bright plucked string
};

inline const char* toneName (Tone t)
{
    return t == Tone::sine ? "sine" : "harmonic";
}

// A tone of `seconds` length that starts at `startSample` (silence before it).
inline std::vector<float> makeTone (Tone kind, double frequency, double rate, double seconds,
                                    float amplitude = 0.5f, std::size_t startSample = 0, double phase = 0.0)
{
    const auto total = static_cast<std::size_t> (seconds * rate);
    std::vector<float> out (total, 0.0f);
    const int harmonics = kind == Tone::sine ? 1 : 8;
    double norm = 0.0;
    for (int k = 1; k <= harmonics; ++k)
        norm += 1.0 / k;
    for (std::size_t n = startSample; n < total; ++n)
    {
        const double t = static_cast<double> (n - startSample) / rate;
        double v = 0.0;
        for (int k = 1; k <= harmonics; ++k)
        {
            const double f = k * frequency;
            if (f < 0.45 * rate)
                v += std::sin (2.0 * std::numbers::pi * f * t + k * phase) / k;
        }
        out[n] = static_cast<float> (amplitude * v / norm);
    }
    return out;
}

// A smooth (raised-cosine) release over the last `length` samples.
inline void fadeOut (std::vector<float>& x, std::size_t length)
{
    for (std::size_t n = 0; n < length; ++n)
        x[x.size() - length + n] *= static_cast<float> (0.5 + 0.5 * std::cos (std::numbers::pi * static_cast<double> (n) / static_cast<double> (length)));
}

inline std::vector<float> makeNoise (std::size_t length, float amplitude, std::uint32_t seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    std::vector<float> out (length);
    for (auto& v : out)
        v = dist (rng);
    return out;
}

inline double cents (double measured, double expected)
{
    return 1200.0 * std::log2 (measured / expected);
}

namespace detail
{
    inline void fft (std::vector<std::complex<double>>& a)
    {
        const std::size_t n = a.size();
        for (std::size_t i = 1, j = 0; i < n; ++i)
        {
            std::size_t bit = n >> 1;
            for (; j & bit; bit >>= 1)
                j ^= bit;
            j ^= bit;
            if (i < j)
                std::swap (a[i], a[j]);
        }
        for (std::size_t len = 2; len <= n; len <<= 1)
        {
            const double angle = -2.0 * std::numbers::pi / static_cast<double> (len);
            const std::complex<double> step (std::cos (angle), std::sin (angle));
            for (std::size_t i = 0; i < n; i += len)
            {
                std::complex<double> w (1.0, 0.0);
                for (std::size_t k = 0; k < len / 2; ++k)
                {
                    const auto u = a[i + k];
                    const auto v = a[i + k + len / 2] * w;
                    a[i + k] = u + v;
                    a[i + k + len / 2] = u - v;
                    w *= step;
                }
            }
        }
    }

    inline double dftMagnitude (const std::vector<double>& windowed, double frequency, double rate)
    {
        const double w = 2.0 * std::numbers::pi * frequency / rate;
        const std::complex<double> step (std::cos (w), -std::sin (w));
        std::complex<double> phasor (1.0, 0.0);
        std::complex<double> sum (0.0, 0.0);
        for (std::size_t n = 0; n < windowed.size(); ++n)
        {
            sum += windowed[n] * phasor;
            phasor *= step;
            if ((n & 1023) == 1023)
                phasor /= std::abs (phasor);
        }
        return std::abs (sum);
    }
} // namespace detail

// Fundamental frequency (Hz) of x[begin, end) between 25 Hz and 2 kHz.
inline double estimateFrequency (const std::vector<float>& x, double rate, std::size_t begin, std::size_t end)
{
    // Bring high rates down to about 48 kHz by block averaging (the content
    // of interest lies far below the averaging's first null).
    const int factor = std::max (1, static_cast<int> (std::lround (rate / 48000.0)));
    const double r = rate / factor;
    std::vector<double> seg;
    for (std::size_t n = begin; n + factor <= end; n += static_cast<std::size_t> (factor))
    {
        double s = 0.0;
        for (int k = 0; k < factor; ++k)
            s += x[n + static_cast<std::size_t> (k)];
        seg.push_back (s / factor);
    }
    const std::size_t len = seg.size();
    double mean = 0.0;
    for (double v : seg)
        mean += v;
    mean /= static_cast<double> (len);
    for (std::size_t n = 0; n < len; ++n)
    {
        const double hann = 0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * (static_cast<double> (n) + 0.5) / static_cast<double> (len));
        seg[n] = (seg[n] - mean) * hann;
    }

    std::size_t size = 1;
    while (size < 4 * len)
        size <<= 1;
    std::vector<std::complex<double>> spectrum (size);
    for (std::size_t n = 0; n < len; ++n)
        spectrum[n] = seg[n];
    detail::fft (spectrum);

    const double binHz = r / static_cast<double> (size);
    auto magnitudeAt = [&] (std::size_t bin) { return std::abs (spectrum[bin]); };
    auto strongestBetween = [&] (double lo, double hi) {
        auto first = static_cast<std::size_t> (std::max (1.0, std::floor (lo / binHz)));
        auto last = static_cast<std::size_t> (std::ceil (hi / binHz));
        std::size_t best = first;
        for (std::size_t b = first; b <= last && b < size / 2; ++b)
            if (magnitudeAt (b) > magnitudeAt (best))
                best = b;
        return best;
    };

    std::size_t peak = strongestBetween (25.0, 2000.0);
    // A fundamental weaker than its second harmonic is still the pitch.
    for (int guard = 0; guard < 3; ++guard)
    {
        const double half = peak * binHz / 2.0;
        if (half < 25.0)
            break;
        const std::size_t sub = strongestBetween (half * 0.97, half * 1.03);
        if (magnitudeAt (sub) < 0.5 * magnitudeAt (peak))
            break;
        peak = sub;
    }

    // Golden section search of the DFT magnitude around the peak bin.
    double lo = (static_cast<double> (peak) - 1.5) * binHz;
    double hi = (static_cast<double> (peak) + 1.5) * binHz;
    const double g = (std::sqrt (5.0) - 1.0) / 2.0;
    double a = hi - g * (hi - lo), b = lo + g * (hi - lo);
    double fa = detail::dftMagnitude (seg, a, r), fb = detail::dftMagnitude (seg, b, r);
    while (hi - lo > 1e-5 * a)
    {
        if (fa > fb)
        {
            hi = b;
            b = a;
            fb = fa;
            a = hi - g * (hi - lo);
            fa = detail::dftMagnitude (seg, a, r);
        }
        else
        {
            lo = a;
            a = b;
            fa = fb;
            b = lo + g * (hi - lo);
            fb = detail::dftMagnitude (seg, b, r);
        }
    }
    return 0.5 * (lo + hi);
}

// RMS of windows of `window` samples starting every `hop` samples in [begin, end).
inline std::vector<float> windowRms (const std::vector<float>& x, std::size_t begin, std::size_t end, std::size_t window,
                                     std::size_t hop)
{
    std::vector<float> levels;
    for (std::size_t n = begin; n + window <= end; n += hop)
    {
        double sum = 0.0;
        for (std::size_t k = n; k < n + window; ++k)
            sum += static_cast<double> (x[k]) * x[k];
        levels.push_back (static_cast<float> (std::sqrt (sum / static_cast<double> (window))));
    }
    return levels;
}

// Peak absolute value in consecutive windows of `window` samples over [begin, end).
inline std::vector<float> windowPeaks (const std::vector<float>& x, std::size_t begin, std::size_t end, std::size_t window)
{
    std::vector<float> peaks;
    for (std::size_t n = begin; n + window <= end; n += window)
    {
        float p = 0.0f;
        for (std::size_t k = n; k < n + window; ++k)
            p = std::max (p, std::fabs (x[k]));
        peaks.push_back (p);
    }
    return peaks;
}

inline float median (std::vector<float> v)
{
    std::nth_element (v.begin(), v.begin() + static_cast<std::ptrdiff_t> (v.size() / 2), v.end());
    return v[v.size() / 2];
}
} // namespace pitchtest
