#pragma once

// The pedals' building blocks with both channels side by side: every value is
// a pair of doubles (left, right) in one SSE register, so one instruction
// stream runs the two channels of a pedal's core together.
//
// The blocks compute what their single-channel counterparts in DspPrimitives.h
// compute, branch-free: where those take a branch per sample (tiny-state
// flushes, the clippers' tiny-step fallback, the asymmetric slopes) these form
// both sides and select per lane. Everything runs in double, so the
// one-pole and DC filters are at least as precise as the single-precision
// originals.
//
// Header-only and allocation-free. The functions are inlined into each
// pedal's core, which is compiled once for the baseline instruction set and
// once for AVX2 with FMA (see PedalIsa.h).

#include "effects/DspPrimitives.h"

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif

namespace gravik::dsp::lanes
{
typedef double Pair __attribute__ ((vector_size (16)));
typedef long long PairMask __attribute__ ((vector_size (16)));

#define GRAVIK_LANES_INLINE inline __attribute__ ((always_inline))

GRAVIK_LANES_INLINE Pair splat (double v) noexcept { return Pair { v, v }; }

// Per lane: mask ? a : b (a mask lane is all ones or all zeros).
GRAVIK_LANES_INLINE Pair select (PairMask mask, Pair a, Pair b) noexcept
{
    return (Pair) (((PairMask) a & mask) | ((PairMask) b & ~mask));
}

GRAVIK_LANES_INLINE Pair abs (Pair v) noexcept
{
    return (Pair) ((PairMask) v & ~(PairMask) splat (-0.0));
}

GRAVIK_LANES_INLINE Pair sqrt (Pair v) noexcept
{
#if defined(__SSE2__)
    return (Pair) _mm_sqrt_pd ((__m128d) v);
#else
    return Pair { std::sqrt (v[0]), std::sqrt (v[1]) };
#endif
}

GRAVIK_LANES_INLINE Pair min (Pair a, Pair b) noexcept { return select (a < b, a, b); }
GRAVIK_LANES_INLINE Pair max (Pair a, Pair b) noexcept { return select (a > b, a, b); }

// Lanes whose magnitude is below the flush threshold become exactly 0.
GRAVIK_LANES_INLINE Pair flushTiny (Pair v) noexcept
{
    return (Pair) ((PairMask) v & (abs (v) >= splat ((double) kStateFlushThreshold)));
}

//==============================================================================
// One-pole low-pass z += a (x - z), state flushed below 1e-20 (OnePoleLowpass
// with both channels; the coefficient is the same single-precision value).
struct OnePole
{
    double rate = 48000.0;
    double a = 1.0;
    Pair z {};

    void setRate (double newRate) noexcept { rate = (double) (float) newRate; }
    void setCorner (double fc) noexcept { a = (double) OnePoleLowpass::coefficientFor (fc, rate); }
    void reset() noexcept { z = Pair {}; }

    GRAVIK_LANES_INLINE Pair process (Pair x) noexcept
    {
        z = flushTiny (z + splat (a) * (x - z));
        return z;
    }
};

//==============================================================================
// Second-order section in transposed direct form II with double states
// (Biquad with both channels). With `Flush`, a lane's two states are zeroed
// together once both are below 1e-20, as Biquad does; without, it is the
// unflushed DoubleBiquad.
template <bool Flush>
struct BiquadPair
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    Pair z1 {}, z2 {};

    void setCoefficients (const BiquadCoefficients& c) noexcept
    {
        b0 = c.b0;
        b1 = c.b1;
        b2 = c.b2;
        a1 = c.a1;
        a2 = c.a2;
    }

    BiquadCoefficients coefficients() const noexcept { return { b0, b1, b2, a1, a2 }; }

    void reset() noexcept { z1 = z2 = Pair {}; }

    GRAVIK_LANES_INLINE Pair process (Pair x) noexcept
    {
        const Pair y = splat (b0) * x + z1;
        Pair n1 = splat (b1) * x - splat (a1) * y + z2;
        Pair n2 = splat (b2) * x - splat (a2) * y;
        if constexpr (Flush)
        {
            const auto threshold = splat ((double) kStateFlushThreshold);
            const PairMask keep = (abs (n1) >= threshold) | (abs (n2) >= threshold);
            n1 = (Pair) ((PairMask) n1 & keep);
            n2 = (Pair) ((PairMask) n2 & keep);
        }
        z1 = n1;
        z2 = n2;
        return y;
    }
};

using Biquad2 = BiquadPair<true>;
using DoubleBiquad2 = BiquadPair<false>;

//==============================================================================
// Both lanes rounded to single precision (and back).
GRAVIK_LANES_INLINE Pair roundToFloat (Pair v) noexcept
{
    typedef float FloatPair __attribute__ ((vector_size (8)));
    return __builtin_convertvector (__builtin_convertvector (v, FloatPair), Pair);
}

// DC blocker y = R y_prev + (x - x_prev), output state flushed below 1e-20.
// Input and output are rounded to single precision, as in DcBlocker: two
// channels fed the same signal after different pasts then reach the same
// state bit for bit as soon as their difference falls below single precision
// (about half a second at 4x), which lets the amplifier return to one pass;
// with double states that would take twice as long.
struct DcBlock
{
    double R = 0.995;
    Pair xPrev {}, yPrev {};

    void prepare (double rate) noexcept
    {
        R = (double) DcBlocker::coefficientFor (rate);
        reset();
    }
    void reset() noexcept { xPrev = yPrev = Pair {}; }

    GRAVIK_LANES_INLINE Pair process (Pair input) noexcept
    {
        const Pair x = roundToFloat (input);
        const Pair y = flushTiny (roundToFloat (splat (R) * yPrev + (x - xPrev)));
        xPrev = x;
        yPrev = y;
        return y;
    }
};

//==============================================================================
// Branch-free forms of the clippers' exponential and logarithm (the same
// polynomials as expNonPositive and log1pSmall, per lane).

// e^x per lane for -60 <= x <= 0.
GRAVIK_LANES_INLINE Pair expNonPositive (Pair x) noexcept
{
    constexpr double kLog2e = 1.4426950408889634;
    constexpr double kLn2Hi = 0.693147180369123816490;
    constexpr double kLn2Lo = 1.90821492927058770002e-10;
    constexpr double kRound = 6755399441055744.0;
    const Pair n = (x * kLog2e + kRound) - kRound;
    const Pair r = (x - n * kLn2Hi) - n * kLn2Lo;
    const Pair r2 = r * r;
    const Pair r4 = r2 * r2;
    const Pair r8 = r4 * r4;
    const Pair p01 = 1.0 + r;
    const Pair p23 = 1.0 / 2.0 + r * (1.0 / 6.0);
    const Pair p45 = 1.0 / 24.0 + r * (1.0 / 120.0);
    const Pair p67 = 1.0 / 720.0 + r * (1.0 / 5040.0);
    const Pair p89 = 1.0 / 40320.0 + r * (1.0 / 362880.0);
    const Pair p1011 = 1.0 / 3628800.0 + r * (1.0 / 39916800.0);
    const Pair p0to3 = p01 + r2 * p23;
    const Pair p4to7 = p45 + r2 * p67;
    const Pair p8to11 = p89 + r2 * p1011;
    const Pair p = (p0to3 + r4 * p4to7) + r8 * p8to11;
    // n + 1023 in the exponent field: the integer is read off the low bits of
    // n + 1.5 x 2^52 (n is already a whole number there).
    const PairMask biased = (PairMask) (n + (kRound + 1023.0)) - (PairMask) splat (kRound);
    const Pair scale = (Pair) (biased << 52);
    return p * scale;
}

// ln(1 + t) per lane for 0 <= t <= 0.37, given s = t / (2 + t).
GRAVIK_LANES_INLINE Pair log1pSmallFromRatio (Pair s) noexcept
{
    const Pair s2 = s * s;
    const Pair s4 = s2 * s2;
    const Pair s8 = s4 * s4;
    const Pair q01 = 1.0 + s2 * (1.0 / 3.0);
    const Pair q23 = 1.0 / 5.0 + s2 * (1.0 / 7.0);
    const Pair q45 = 1.0 / 9.0 + s2 * (1.0 / 11.0);
    const Pair p = (q01 + s4 * q23) + s8 * (q45 + s4 * (1.0 / 13.0));
    return 2.0 * s * p;
}

//==============================================================================
// Asymmetric anti-aliased tanh clipper (TanhClipper with both channels):
//     y = (F(u) - F(u_prev)) / (u - u_prev),  F(u) = ln cosh(k u) / k^2
// with k the positive or negative slope by the sign of u, minus the output
// for the bias the caller adds at its input.
//
// Where the step is below 1e-5 the original evaluates the transfer function
// at the midpoint m. Here that value comes from the exponential already formed
// for F(u): with t = tanh(k u) and h = m - u (|h| < 5e-6),
//     f(m) = t / k + h (1 - t^2) (1 - k t h)
// is the second-order Taylor step from u, whose remainder (below 1e-16) is far
// below the precision of the division it replaces. A held input (h = 0) gives
// exactly t / k, the value the output offset is formed with, so a held bias
// still comes out as exact silence.
struct TanhClip
{
    double kPos = 1.0, kNeg = 1.0, invPos = 1.0, invNeg = 1.0;
    double bias = 0.0;  // the constant the caller adds at the input
    Pair offset {};     // f(bias), formed by refreshOffset inside the core
    Pair uPrev {}, fPrev {};

    void setSlopes (float positive, float negative) noexcept
    {
        kPos = positive;
        kNeg = negative;
        invPos = 1.0 / kPos;
        invNeg = 1.0 / kNeg;
    }
    void setBias (float b) noexcept { bias = b; }
    void reset() noexcept { uPrev = fPrev = Pair {}; }

    struct Eval
    {
        Pair F, t, k, invK;
    };

    // F(u), tanh(k u), k and 1 / k for each lane. One division serves both
    // ratios: s = e / (2 + e) for ln(1 + e) and tanh|z| = (1 - e) / (1 + e).
    GRAVIK_LANES_INLINE Eval evaluate (Pair u) const noexcept
    {
        const PairMask positive = u >= 0.0;
        const Pair k = select (positive, splat (kPos), splat (kNeg));
        const Pair invK = select (positive, splat (invPos), splat (invNeg));
        const Pair invK2 = invK * invK;
        const Pair z = k * u;
        const Pair az = abs (z);
        const Pair a = z * z;
        const Pair series = a * (0.5 + a * (-1.0 / 12.0 + a * (1.0 / 45.0 + a * (-17.0 / 2520.0 + a * (31.0 / 14175.0)))));
        const Pair e = expNonPositive (max (-2.0 * az, splat (-60.0)));
        // Beyond |z| = 14 ln cosh is |z| - ln 2 (the exponential term is
        // below 7e-13), as in logCosh.
        const Pair far = az - kLn2;
        const Pair onePlus = 1.0 + e, twoPlus = 2.0 + e;
        const Pair inverse = 1.0 / (onePlus * twoPlus);
        const Pair near = log1pSmallFromRatio (e * onePlus * inverse) + far;
        const Pair logCosh = select (az < 0.5, series, select (az > 14.0, far, near));
        const Pair magnitude = (1.0 - e) * twoPlus * inverse;
        const Pair t = select (positive, magnitude, -magnitude);
        return { logCosh * invK2, t, k, invK };
    }

    // Call once at the start of a core run, inside the compiled core, so the
    // offset is formed by exactly the arithmetic process() uses.
    GRAVIK_LANES_INLINE void refreshOffset() noexcept
    {
        const auto ev = evaluate (splat (bias));
        offset = ev.t * ev.invK;
    }

    GRAVIK_LANES_INLINE Pair process (Pair u) noexcept
    {
        const auto ev = evaluate (u);
        const Pair du = u - uPrev;
        const PairMask tiny = abs (du) < kAntiderivativeMinStep;
        const Pair slope = (ev.F - fPrev) / select (tiny, splat (1.0), du);
        const Pair h = -0.5 * du;
        const Pair midpoint = ev.t * ev.invK + h * (1.0 - ev.t * ev.t) * (1.0 - ev.k * ev.t * h);
        uPrev = u;
        fPrev = ev.F;
        return select (tiny, midpoint, slope) - offset;
    }
};

//==============================================================================
// Anti-aliased hard clipper to -1 ... 1 (HardClipper with both channels):
// F(v) = v^2 / 2 inside, |v| - 0.5 outside; the clamped midpoint for tiny steps.
struct HardClip
{
    Pair vPrev {}, fPrev {};

    void reset() noexcept { vPrev = fPrev = Pair {}; }

    GRAVIK_LANES_INLINE Pair process (Pair v) noexcept
    {
        const Pair av = abs (v);
        const Pair F = select (av <= 1.0, 0.5 * v * v, av - 0.5);
        const Pair dv = v - vPrev;
        const PairMask tiny = abs (dv) < kAntiderivativeMinStep;
        const Pair slope = (F - fPrev) / select (tiny, splat (1.0), dv);
        const Pair midpoint = min (max (0.5 * (v + vPrev), splat (-1.0)), splat (1.0));
        vPrev = v;
        fPrev = F;
        return select (tiny, midpoint, slope);
    }
};

//==============================================================================
// Runs `tick` (Pair -> Pair) over an upsampled block: the left channel in lane
// 0, the right in lane 1. A mono block feeds its one channel to both lanes and
// keeps lane 0.
template <typename Tick>
GRAVIK_LANES_INLINE void runPairs (float* left, float* right, int numSamples, Tick&& tick) noexcept
{
    if (right != nullptr)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const Pair y = tick (Pair { (double) left[i], (double) right[i] });
            left[i] = (float) y[0];
            right[i] = (float) y[1];
        }
    }
    else
    {
        for (int i = 0; i < numSamples; ++i)
        {
            Pair x = splat ((double) left[i]);
            // Hides from the optimiser that the lanes are equal: otherwise it
            // folds operations on equal lanes into scalar ones and fuses the
            // multiply-adds differently, and the mono result would no longer
            // be bit for bit the left channel of the stereo one.
#if defined(__x86_64__) || defined(__i386__)
            asm("" : "+x"(x));
#endif
            left[i] = (float) tick (x)[0];
        }
    }
}

} // namespace gravik::dsp::lanes
