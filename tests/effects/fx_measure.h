#pragma once

// Measurement helpers for the effects-board tests. Everything here is written
// independently of the code under test (its own double-precision filter
// designs, DFTs and decay estimators), so a test compares the effect against
// the textbook formula, not against itself.

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <complex>
#include <functional>
#include <random>
#include <vector>

namespace fxtest
{
inline constexpr double kPi = 3.14159265358979323846;

// Second-order section in double, direct form I, for analysis filters and
// reference responses.
struct Section
{
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    double process (double x)
    {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

    std::complex<double> response (double w) const
    {
        const std::complex<double> z1 = std::polar (1.0, -w);
        const std::complex<double> z2 = z1 * z1;
        return (b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2);
    }
};

// Audio-EQ-cookbook peaking section, designed in double.
inline Section peakingSection (double f0, double rate, double q, double gainDb)
{
    const double A = std::pow (10.0, gainDb / 40.0);
    const double w = 2.0 * kPi * f0 / rate;
    const double alpha = std::sin (w) / (2.0 * q);
    const double a0 = 1.0 + alpha / A;
    Section s;
    s.b0 = (1.0 + alpha * A) / a0;
    s.b1 = -2.0 * std::cos (w) / a0;
    s.b2 = (1.0 - alpha * A) / a0;
    s.a1 = -2.0 * std::cos (w) / a0;
    s.a2 = (1.0 - alpha / A) / a0;
    return s;
}

// Cookbook band-pass (0 dB peak), designed in double.
inline Section bandPassSection (double f0, double rate, double q)
{
    const double w = 2.0 * kPi * f0 / rate;
    const double alpha = std::sin (w) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    Section s;
    s.b0 = alpha / a0;
    s.b1 = 0.0;
    s.b2 = -alpha / a0;
    s.a1 = -2.0 * std::cos (w) / a0;
    s.a2 = (1.0 - alpha) / a0;
    return s;
}

// A chain of identical band-pass sections: a steep analysis band.
inline std::vector<double> bandFilter (const std::vector<float>& x, double f0, double rate, double q, int order)
{
    std::vector<double> y (x.begin(), x.end());
    for (int k = 0; k < order; ++k)
    {
        auto s = bandPassSection (f0, rate, q);
        for (auto& v : y)
            v = s.process (v);
    }
    return y;
}

// DFT of x at angular frequency w (radians per sample).
template <typename T>
inline std::complex<double> dftAt (const T* x, int n, double w)
{
    // Recurrence-free but accurate: accumulate with a rotating phasor that is
    // re-normalised from time to time.
    std::complex<double> acc { 0.0, 0.0 };
    const std::complex<double> step = std::polar (1.0, -w);
    std::complex<double> ph { 1.0, 0.0 };
    for (int i = 0; i < n; ++i)
    {
        acc += static_cast<double> (x[i]) * ph;
        ph *= step;
        if ((i & 1023) == 1023)
            ph = std::polar (1.0, -w * static_cast<double> (i + 1));
    }
    return acc;
}

// Amplitude of the sinusoid at frequency f in x (a least-squares fit over an
// integer number of periods, taken from the start of the window).
inline double toneAmplitude (const float* x, int n, double f, double rate)
{
    const double period = rate / f;
    const int periods = static_cast<int> (std::floor (n / period));
    const int len = std::max (1, static_cast<int> (std::round (periods * period)));
    const auto c = dftAt (x, std::min (len, n), 2.0 * kPi * f / rate);
    return 2.0 * std::abs (c) / static_cast<double> (std::min (len, n));
}

inline double toDb (double v) { return 20.0 * std::log10 (std::max (v, 1.0e-300)); }

// Reverberation time from an impulse response: Schroeder backward
// integration, then a least-squares line through the energy decay curve
// between `fromDb` and `toDb` below its start; T60 = -60 / slope.
inline double t60FromDecay (const std::vector<double>& h, double rate, double fromDb = -5.0, double toDbLevel = -25.0)
{
    const size_t n = h.size();
    std::vector<double> edc (n);
    double acc = 0.0;
    for (size_t i = n; i-- > 0;)
    {
        acc += h[i] * h[i];
        edc[i] = acc;
    }
    const double total = edc[0];
    if (total <= 0.0)
        return 0.0;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int count = 0;
    for (size_t i = 0; i < n; ++i)
    {
        const double db = 10.0 * std::log10 (edc[i] / total);
        if (db > fromDb)
            continue;
        if (db < toDbLevel)
            break;
        const double t = static_cast<double> (i) / rate;
        sx += t;
        sy += db;
        sxx += t * t;
        sxy += t * db;
        ++count;
    }
    if (count < 2)
        return 0.0;
    const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx);
    return slope < 0.0 ? -60.0 / slope : 0.0;
}

inline std::vector<float> whiteNoise (int n, float amplitude, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    std::vector<float> v (static_cast<size_t> (n));
    for (auto& s : v)
        s = dist (rng);
    return v;
}

// Runs `process` over a whole signal (one or two channels) in blocks of
// `blockSize`, in place.
inline void runBlocks (std::vector<std::vector<float>>& channels, int blockSize,
                       const std::function<void (juce::AudioBuffer<float>&)>& process)
{
    const int total = static_cast<int> (channels[0].size());
    std::vector<float*> ptrs (channels.size());
    for (int start = 0; start < total; start += blockSize)
    {
        const int len = std::min (blockSize, total - start);
        for (size_t c = 0; c < channels.size(); ++c)
            ptrs[c] = channels[c].data() + start;
        juce::AudioBuffer<float> view (ptrs.data(), static_cast<int> (ptrs.size()), len);
        process (view);
    }
}

// Runs `process` with varying block lengths taken from `lengths` in turn.
inline void runSplit (std::vector<std::vector<float>>& channels, const std::vector<int>& lengths,
                      const std::function<void (juce::AudioBuffer<float>&)>& process)
{
    const int total = static_cast<int> (channels[0].size());
    std::vector<float*> ptrs (channels.size());
    size_t k = 0;
    for (int start = 0; start < total;)
    {
        const int len = std::min (lengths[k++ % lengths.size()], total - start);
        for (size_t c = 0; c < channels.size(); ++c)
            ptrs[c] = channels[c].data() + start;
        juce::AudioBuffer<float> view (ptrs.data(), static_cast<int> (ptrs.size()), len);
        process (view);
        start += len;
    }
}
} // namespace fxtest
