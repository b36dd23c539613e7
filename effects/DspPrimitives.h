#pragma once

// The small DSP building blocks shared by every pedal and effect of the board:
// one-pole low-pass, RBJ cookbook biquads (transposed direct form II, tiny
// states flushed), a double-precision biquad without flushing, the 5 Hz DC
// blocker, the one-pole parameter smoother and the anti-aliased clippers.
//
// Everything here is header-only, allocation-free and safe on the audio thread.
// Each effect keeps its own design constants (corners, gains, slopes) next to
// its own code; only what is common to all of them lives here.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace gravik::dsp
{
//==============================================================================
// Shared constants.

// Filter, smoother and delay states smaller than this in magnitude are stored
// as exactly 0, so decaying tails never reach the denormal range.
inline constexpr float kStateFlushThreshold = 1.0e-20f;

// A smoother snaps onto its target once it is closer than this.
inline constexpr float kSmootherSnap = 1.0e-5f;

// Filter corner frequencies are limited to this share of the rate they run at.
inline constexpr double kMaxCornerRatio = 0.49;

// On/off crossfade time constant of every pedal and effect (seconds).
inline constexpr double kOnOffFadeSeconds = 0.008;

// 2 pi x 5 Hz: the DC blockers' corner term, R = 1 - this / rate.
inline constexpr float kDcBlockerCornerTerm = 31.415928f;
inline constexpr float kDcBlockerMinR = 0.9f;
inline constexpr float kDcBlockerMaxR = 0.99999f;

// Below this input step the antiderivative clippers fall back to evaluating
// the transfer function at the midpoint instead of dividing by the step.
inline constexpr double kAntiderivativeMinStep = 1.0e-5;

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kTwoPi = 2.0 * kPi;
inline constexpr double kLn2 = 0.69314718055994530942;

//==============================================================================
// Small helpers.

inline float flushTiny (float v) noexcept
{
    return std::abs (v) < kStateFlushThreshold ? 0.0f : v;
}

inline double flushTiny (double v) noexcept
{
    return std::abs (v) < (double) kStateFlushThreshold ? 0.0 : v;
}

// fc limited to 0.49 x rate (a corner above Nyquist is meaningless).
inline double limitCorner (double fc, double rate) noexcept
{
    return std::min (fc, kMaxCornerRatio * rate);
}

inline float decibelsToGain (double db) noexcept
{
    return (float) std::pow (10.0, db / 20.0);
}

// Coefficient of a one-pole smoother with time constant `seconds` at `rate`.
inline float smootherCoefficient (double seconds, double rate) noexcept
{
    return (float) std::exp (-1.0 / (rate * seconds));
}

//==============================================================================
// One-pole smoother: value = target + c x (value - target), snapped onto the
// target within 0.00001.
//
// The value is kept in double: in single precision, once c x (value - target)
// differs from (value - target) by less than half a unit in the last place the
// value stops moving, and with time constants of some milliseconds at
// oversampled rates that happens before the snap distance is reached, so the
// smoother would never settle exactly on its target.
struct Smoother
{
    double coefficient = 0.0;
    double state = 0.0;

    void setTimeConstant (double seconds, double rate) noexcept { coefficient = smootherCoefficient (seconds, rate); }

    float step (float target) noexcept
    {
        const double t = target;
        state = t + coefficient * (state - t);
        if (std::abs (state - t) < (double) kSmootherSnap)
            state = t;
        return (float) state;
    }

    float value() const noexcept { return (float) state; }
};

//==============================================================================
// One-pole low-pass: z += a (x - z), a = 1 - exp(-2 pi fc / rate), fc limited
// to 0.49 x rate.
struct OnePoleLowpass
{
    float rate = 48000.0f;
    float a = 1.0f;
    float z = 0.0f;

    static float coefficientFor (double fc, double rate) noexcept
    {
        return (float) (1.0 - std::exp (-kTwoPi * limitCorner (fc, rate) / rate));
    }

    void setRate (double newRate) noexcept { rate = (float) newRate; }
    void setCorner (double fc) noexcept { a = coefficientFor (fc, (double) rate); }
    void reset() noexcept { z = 0.0f; }

    float process (float x) noexcept
    {
        z = flushTiny (z + a * (x - z));
        return z;
    }
};

//==============================================================================
// Biquad coefficients, already divided by a0. Designs follow the RBJ audio-EQ
// cookbook and are computed in double, then stored in single precision.
struct BiquadCoefficients
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;

    static BiquadCoefficients normalised (double b0, double b1, double b2, double a0, double a1, double a2) noexcept
    {
        return { b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0 };
    }

    static BiquadCoefficients flat() noexcept { return {}; }
};

// Q of the cookbook's "Butterworth" sections as this code base writes it:
// alpha = sin w / 1.414.
inline constexpr double kButterworthQ = 0.707;

namespace rbj
{
    struct Angle
    {
        double c, s;
    };

    inline Angle angleFor (double f0, double rate) noexcept
    {
        const auto w = kTwoPi * limitCorner (f0, rate) / rate;
        return { std::cos (w), std::sin (w) };
    }

    // Linear amplitude of a peaking or shelving gain in dB: 10^(dB / 40).
    inline double shelfAmplitude (double db) noexcept { return std::pow (10.0, db / 40.0); }

    inline BiquadCoefficients lowPass (double f0, double rate, double q = kButterworthQ) noexcept
    {
        const auto [c, s] = angleFor (f0, rate);
        const auto alpha = s / (2.0 * q);
        return BiquadCoefficients::normalised ((1.0 - c) / 2.0, 1.0 - c, (1.0 - c) / 2.0, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
    }

    inline BiquadCoefficients highPass (double f0, double rate, double q = kButterworthQ) noexcept
    {
        const auto [c, s] = angleFor (f0, rate);
        const auto alpha = s / (2.0 * q);
        return BiquadCoefficients::normalised ((1.0 + c) / 2.0, -(1.0 + c), (1.0 + c) / 2.0, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
    }

    // Band-pass with 0 dB peak gain.
    inline BiquadCoefficients bandPass (double f0, double rate, double q) noexcept
    {
        const auto [c, s] = angleFor (f0, rate);
        const auto alpha = s / (2.0 * q);
        return BiquadCoefficients::normalised (alpha, 0.0, -alpha, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
    }

    // Peaking EQ; `amplitude` is A = 10^(dB / 40).
    inline BiquadCoefficients peaking (double f0, double rate, double q, double amplitude) noexcept
    {
        const auto [c, s] = angleFor (f0, rate);
        const auto alpha = s / (2.0 * q);
        const auto A = amplitude;
        return BiquadCoefficients::normalised (1.0 + alpha * A, -2.0 * c, 1.0 - alpha * A, 1.0 + alpha / A, -2.0 * c, 1.0 - alpha / A);
    }

    inline BiquadCoefficients peakingDb (double f0, double rate, double q, double db) noexcept
    {
        return peaking (f0, rate, q, shelfAmplitude (db));
    }

    // Shelves with slope S; `amplitude` is A = 10^(dB / 40).
    inline BiquadCoefficients lowShelf (double f0, double rate, double slope, double amplitude) noexcept
    {
        const auto [c, s] = angleFor (f0, rate);
        const auto A = amplitude;
        const auto alpha = s / 2.0 * std::sqrt ((A + 1.0 / A) * (1.0 / slope - 1.0) + 2.0);
        const auto k = 2.0 * std::sqrt (A) * alpha;
        return BiquadCoefficients::normalised (A * ((A + 1.0) - (A - 1.0) * c + k),
                                               2.0 * A * ((A - 1.0) - (A + 1.0) * c),
                                               A * ((A + 1.0) - (A - 1.0) * c - k),
                                               (A + 1.0) + (A - 1.0) * c + k,
                                               -2.0 * ((A - 1.0) + (A + 1.0) * c),
                                               (A + 1.0) + (A - 1.0) * c - k);
    }

    inline BiquadCoefficients highShelf (double f0, double rate, double slope, double amplitude) noexcept
    {
        const auto [c, s] = angleFor (f0, rate);
        const auto A = amplitude;
        const auto alpha = s / 2.0 * std::sqrt ((A + 1.0 / A) * (1.0 / slope - 1.0) + 2.0);
        const auto k = 2.0 * std::sqrt (A) * alpha;
        return BiquadCoefficients::normalised (A * ((A + 1.0) + (A - 1.0) * c + k),
                                               -2.0 * A * ((A - 1.0) + (A + 1.0) * c),
                                               A * ((A + 1.0) + (A - 1.0) * c - k),
                                               (A + 1.0) - (A - 1.0) * c + k,
                                               2.0 * ((A - 1.0) - (A + 1.0) * c),
                                               (A + 1.0) - (A - 1.0) * c - k);
    }

    inline BiquadCoefficients lowShelfDb (double f0, double rate, double slope, double db) noexcept
    {
        return lowShelf (f0, rate, slope, shelfAmplitude (db));
    }

    inline BiquadCoefficients highShelfDb (double f0, double rate, double slope, double db) noexcept
    {
        return highShelf (f0, rate, slope, shelfAmplitude (db));
    }
} // namespace rbj

// Coefficients and transposed-direct-form-II states of a second-order section,
// shared by the float-in/out and the double sections below.
struct BiquadSection
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double z1 = 0.0, z2 = 0.0;

    void setCoefficients (const BiquadCoefficients& c) noexcept
    {
        b0 = c.b0;
        b1 = c.b1;
        b2 = c.b2;
        a1 = c.a1;
        a2 = c.a2;
    }

    void reset() noexcept { z1 = z2 = 0.0; }
};

// Second-order section in transposed direct form II; the states are flushed
// to 0 once both are below 1e-20. Audio in and out is single precision, but coefficients
// and states are kept in double: at 4x and 8x oversampled rates the poles of
// low-frequency sections sit so close to z = 1 that single-precision
// coefficients move a 100 Hz peak by most of a decibel and the state rounding
// adds audible noise.
struct Biquad : BiquadSection
{

    // |H(e^jw)|^2 of the stored coefficients.
    double powerResponse (double w) const noexcept;

    float process (float input) noexcept
    {
        const double x = input;
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        // The two states are flushed together: near z = 1 they nearly cancel,
        // and zeroing one of them alone kicks the filter's slow mode back up
        // (a tail that never reaches exact silence).
        if (std::abs (z1) < (double) kStateFlushThreshold && std::abs (z2) < (double) kStateFlushThreshold)
            z1 = z2 = 0.0;
        return (float) y;
    }
};

// Power response |H(e^jw)|^2 of a normalised second-order section at angular
// frequency w (radians per sample):
//   ((b0 + b1 cos w + b2 cos 2w)^2 + (b1 sin w + b2 sin 2w)^2)
//   / ((1 + a1 cos w + a2 cos 2w)^2 + (a1 sin w + a2 sin 2w)^2).
// A degenerate section whose denominator is 1e-20 or less counts as 1.
inline double biquadPowerResponse (double b0, double b1, double b2, double a1, double a2, double w) noexcept
{
    const auto c1 = std::cos (w), s1 = std::sin (w);
    const auto c2 = std::cos (2.0 * w), s2 = std::sin (2.0 * w);
    const auto nr = b0 + b1 * c1 + b2 * c2;
    const auto ni = b1 * s1 + b2 * s2;
    const auto dr = 1.0 + a1 * c1 + a2 * c2;
    const auto di = a1 * s1 + a2 * s2;
    const auto den = dr * dr + di * di;
    if (den <= 1.0e-20)
        return 1.0;
    return (nr * nr + ni * ni) / den;
}

inline double Biquad::powerResponse (double w) const noexcept
{
    return biquadPowerResponse (b0, b1, b2, a1, a2, w);
}

// The same section with double input and output and no state flushing, for
// filters that stay in double throughout.
struct DoubleBiquad : BiquadSection
{

    double process (double x) noexcept
    {
        const auto y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

//==============================================================================
// DC blocker: y = R y_prev + (x - x_prev), R = 1 - 2 pi 5 / rate clamped to
// 0.9 ... 0.99999; the output state is flushed below 1e-20.
struct DcBlocker
{
    float R = 0.995f;
    float xPrev = 0.0f;
    float yPrev = 0.0f;

    static float coefficientFor (double rate) noexcept
    {
        return std::clamp (1.0f - kDcBlockerCornerTerm / (float) rate, kDcBlockerMinR, kDcBlockerMaxR);
    }

    void prepare (double rate) noexcept
    {
        R = coefficientFor (rate);
        reset();
    }

    void reset() noexcept { xPrev = yPrev = 0.0f; }

    float process (float x) noexcept
    {
        const auto y = flushTiny (R * yPrev + (x - xPrev));
        xPrev = x;
        yPrev = y;
        return y;
    }
};

//==============================================================================
// Anti-aliased clippers (first-order antiderivative method):
//     y = (F(u) - F(u_prev)) / (u - u_prev)
// with the transfer function itself at the midpoint when the step is tiny.
//
// The antiderivative difference is formed in double and the previous input and
// antiderivative are kept in double: at high drive F is large (about |u|) while
// the step between oversampled samples near a peak is tiny, and in single
// precision the difference loses most of its digits (audible crackle).

// e^x for -60 <= x <= 0, to about 1e-13 relative: x = n ln 2 + r with
// |r| <= ln 2 / 2, e^r by its Taylor polynomial (evaluated in Estrin's
// scheme, which keeps the dependency chain short), 2^n put into the
// exponent. Inline and branch-free, several times cheaper than the library.
//
// V is double or a vector of doubles (the pedals' SIMD lanes, PedalLanes.h):
// one piece of arithmetic serves both, lane by lane.
template <typename V>
inline V expNonPositive (V x) noexcept
{
    constexpr double kLog2e = 1.4426950408889634;
    constexpr double kLn2Hi = 0.693147180369123816490; // ln 2 split so that
    constexpr double kLn2Lo = 1.90821492927058770002e-10; // n x kLn2Hi is exact
    // Round to nearest by the 1.5 x 2^52 trick (no library floor on plain SSE2).
    constexpr double kRound = 6755399441055744.0;
    const V n = (x * kLog2e + kRound) - kRound;
    const V r = (x - n * kLn2Hi) - n * kLn2Lo;
    const V r2 = r * r;
    const V r4 = r2 * r2;
    const V r8 = r4 * r4;
    const V p01 = 1.0 + r;
    const V p23 = 1.0 / 2.0 + r * (1.0 / 6.0);
    const V p45 = 1.0 / 24.0 + r * (1.0 / 120.0);
    const V p67 = 1.0 / 720.0 + r * (1.0 / 5040.0);
    const V p89 = 1.0 / 40320.0 + r * (1.0 / 362880.0);
    const V p1011 = 1.0 / 3628800.0 + r * (1.0 / 39916800.0);
    const V p0to3 = p01 + r2 * p23;
    const V p4to7 = p45 + r2 * p67;
    const V p8to11 = p89 + r2 * p1011;
    const V p = (p0to3 + r4 * p4to7) + r8 * p8to11;
    // n + 1023 in the exponent field: the integer is read off the low bits of
    // n + 1.5 x 2^52 (n is already a whole number there), an integer
    // subtraction on the bit patterns, the same per lane and in a scalar.
    using Bits = std::conditional_t<std::is_same_v<V, double>, std::int64_t, decltype (V {} < V {})>;
    constexpr auto kRoundBits = __builtin_bit_cast (std::int64_t, kRound);
    const Bits biased = __builtin_bit_cast (Bits, V (n + (kRound + 1023.0))) - kRoundBits;
    return p * __builtin_bit_cast (V, (Bits) (biased << 52));
}

// ln(1 + t) for 0 <= t <= 0.37, to about 1e-13 absolute, given s = t / (2 + t):
// 2 atanh(s) by its series. V is double or a vector of doubles.
template <typename V>
inline V log1pSmallFromRatio (V s) noexcept
{
    const V s2 = s * s;
    const V s4 = s2 * s2;
    const V s8 = s4 * s4;
    const V q01 = 1.0 + s2 * (1.0 / 3.0);
    const V q23 = 1.0 / 5.0 + s2 * (1.0 / 7.0);
    const V q45 = 1.0 / 9.0 + s2 * (1.0 / 11.0);
    const V p = (q01 + s4 * q23) + s8 * (q45 + s4 * (1.0 / 13.0));
    return 2.0 * s * p;
}

// ln(1 + t) for 0 <= t <= 0.37, to about 1e-13 absolute.
inline double log1pSmall (double t) noexcept
{
    return log1pSmallFromRatio (t / (2.0 + t));
}

// ln cosh z: a short series below |z| = 0.5, else ln(1 + e^-2|z|) + |z| - ln 2.
inline double logCosh (double z) noexcept
{
    const auto az = std::abs (z);
    if (az < 0.5)
    {
        const auto a = z * z;
        return a * (0.5 + a * (-1.0 / 12.0 + a * (1.0 / 45.0 + a * (-17.0 / 2520.0 + a * (31.0 / 14175.0)))));
    }
    // Beyond |z| = 14 the exponential term (below 7e-13) is far below what
    // the antiderivative difference needs.
    if (az > 14.0)
        return az - kLn2;
    return log1pSmall (expNonPositive (-2.0 * az)) + az - kLn2;
}

// Asymmetric soft clipper f(u) = tanh(k u) / k, k = positive slope for u >= 0
// and negative slope for u < 0, minus an output offset (the clipper's output
// for a bias the caller adds at its input, so silence stays silence).
struct TanhClipper
{
    // Set through setSlopes (which also caches 1 / k^2).
    float positiveSlope = 1.0f;
    float negativeSlope = 1.0f;
    float outputOffset = 0.0f;
    double uPrev = 0.0;
    double fPrev = 0.0;
    double lastMidpoint = 0.0;
    double lastMidpointValue = 0.0; // transfer (0) = 0
    double invPositive2 = 1.0;
    double invNegative2 = 1.0;

    static double transfer (double u, double kPos, double kNeg) noexcept
    {
        const auto k = u >= 0.0 ? kPos : kNeg;
        return std::tanh (k * u) / k;
    }

    static double antiderivative (double u, double kPos, double kNeg) noexcept
    {
        const auto k = u >= 0.0 ? kPos : kNeg;
        return logCosh (k * u) / (k * k);
    }

    // The same with 1 / k^2 precomputed.
    static double antiderivative (double u, double kPos, double kNeg, double invPos2, double invNeg2) noexcept
    {
        return u >= 0.0 ? logCosh (kPos * u) * invPos2 : logCosh (kNeg * u) * invNeg2;
    }

    void setSlopes (float positive, float negative) noexcept
    {
        positiveSlope = positive;
        negativeSlope = negative;
        invPositive2 = 1.0 / ((double) positive * (double) positive);
        invNegative2 = 1.0 / ((double) negative * (double) negative);
        lastMidpoint = 0.0;
        lastMidpointValue = 0.0;
    }

    // Sets the output offset to the clipper's output for a constant `bias`,
    // computed exactly as process() computes it for a held input.
    void setOffsetForBias (float bias) noexcept
    {
        outputOffset = (float) transfer ((double) bias, (double) positiveSlope, (double) negativeSlope);
    }

    void reset() noexcept { uPrev = fPrev = 0.0; }

    float process (float input) noexcept
    {
        const auto u = (double) input;
        const auto kPos = (double) positiveSlope;
        const auto kNeg = (double) negativeSlope;
        const auto F = antiderivative (u, kPos, kNeg, invPositive2, invNegative2);
        const auto du = u - uPrev;
        double y;
        if (std::abs (du) < kAntiderivativeMinStep)
        {
            // A held input (silence, a bias alone) repeats the same midpoint.
            const auto m = 0.5 * (u + uPrev);
            if (m != lastMidpoint)
            {
                lastMidpoint = m;
                lastMidpointValue = transfer (m, kPos, kNeg);
            }
            y = lastMidpointValue;
        }
        else
            y = (F - fPrev) / du;
        uPrev = u;
        fPrev = F;
        return (float) y - outputOffset;
    }
};

// Hard clipper to -1 ... 1: F(v) = v^2 / 2 inside, |v| - 0.5 outside.
struct HardClipper
{
    double vPrev = 0.0;
    double fPrev = 0.0;

    static double antiderivative (double v) noexcept
    {
        const auto av = std::abs (v);
        return av <= 1.0 ? 0.5 * v * v : av - 0.5;
    }

    void reset() noexcept { vPrev = fPrev = 0.0; }

    float process (float input) noexcept
    {
        const auto v = (double) input;
        const auto F = antiderivative (v);
        const auto dv = v - vPrev;
        double y;
        if (std::abs (dv) < kAntiderivativeMinStep)
            y = std::clamp (0.5 * (v + vPrev), -1.0, 1.0);
        else
            y = (F - fPrev) / dv;
        vPrev = v;
        fPrev = F;
        return (float) y;
    }
};

} // namespace gravik::dsp
