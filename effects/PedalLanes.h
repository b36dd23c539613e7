#pragma once

// The pedals' building blocks with both channels side by side: every value is
// a pair of doubles (left, right) in one SSE register, so one instruction
// stream runs the two channels of a pedal's core together. The clippers,
// memoryless but for their previous input, also run over a stretch of
// samples at once, two time steps of both channels per four-double vector
// (runPasses at the end of this file splits a core at its clippers).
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
// Two doubles (left, right) in one SSE register; four doubles, two
// consecutive time steps of both channels, in one AVX register (two SSE
// registers in the baseline build).
typedef double Pair __attribute__ ((vector_size (16)));
typedef double Quad __attribute__ ((vector_size (32)));

// The mask a comparison of two vectors gives (all ones or all zeros per lane).
template <typename V>
using MaskOf = decltype (V {} < V {});
using PairMask = MaskOf<Pair>;

#define GRAVIK_LANES_INLINE inline __attribute__ ((always_inline))

template <typename V = Pair>
GRAVIK_LANES_INLINE V splat (double v) noexcept
{
    V r {}; // filled below; initialised so that -O1 builds see no use before the loop
    for (int i = 0; i < (int) (sizeof (V) / sizeof (double)); ++i)
        r[i] = v;
    return r;
}

template <typename V>
GRAVIK_LANES_INLINE V load (const double* p) noexcept
{
    V v;
    __builtin_memcpy (&v, p, sizeof v);
    return v;
}

template <typename V>
GRAVIK_LANES_INLINE void store (double* p, V v) noexcept
{
    __builtin_memcpy (p, &v, sizeof v);
}

// Per lane: mask ? a : b (a mask lane is all ones or all zeros).
template <typename V>
GRAVIK_LANES_INLINE V select (MaskOf<V> mask, V a, V b) noexcept
{
    return (V) (((MaskOf<V>) a & mask) | ((MaskOf<V>) b & ~mask));
}

template <typename V>
GRAVIK_LANES_INLINE V abs (V v) noexcept
{
    return (V) ((MaskOf<V>) v & ~(MaskOf<V>) splat<V> (-0.0));
}

GRAVIK_LANES_INLINE Pair sqrt (Pair v) noexcept
{
#if defined(__SSE2__)
    return (Pair) _mm_sqrt_pd ((__m128d) v);
#else
    return Pair { std::sqrt (v[0]), std::sqrt (v[1]) };
#endif
}

template <typename V>
GRAVIK_LANES_INLINE V min (V a, V b) noexcept { return select<V> (a < b, a, b); }
template <typename V>
GRAVIK_LANES_INLINE V max (V a, V b) noexcept { return select<V> (a > b, a, b); }

// Lanes whose magnitude is below the flush threshold become exactly 0.
template <typename V>
GRAVIK_LANES_INLINE V flushTiny (V v) noexcept
{
    return (V) ((MaskOf<V>) v & (abs (v) >= splat<V> ((double) kStateFlushThreshold)));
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
// The clippers' exponential and logarithm are DspPrimitives' expNonPositive
// and log1pSmallFromRatio, which take vectors of doubles as they take one.

// A pair repeated over a wider vector (lanes 0, 1, 0, 1, ...).
template <typename V>
GRAVIK_LANES_INLINE V repeat (Pair p) noexcept
{
    if constexpr (sizeof (V) == sizeof (Pair))
        return p;
    else
        return __builtin_shufflevector (p, p, 0, 1, 0, 1);
}

//==============================================================================
// The antiderivative clippers' common part. Their output for an input u is
//     y = (F(u) - F(u_prev)) / (u - u_prev)
// (a value at the midpoint when the step is tiny): everything but the
// difference is a memoryless function of u. So a clipper runs either per pair
// inside a recursion (process), or over a whole stretch of pairs at once
// (processBlock): there every evaluation is independent of the others, and a
// Quad holds two time steps of both channels, each step's previous input and
// antiderivative shifted in from the vector before.
//
// Clip supplies evaluate (u) -> an evaluation with F, and
// output (u, uPrev, evaluation, FPrev), both for Pair and Quad.
template <typename Clip>
struct AntiderivativeClip
{
    Pair uPrev {}, fPrev {};

    void reset() noexcept { uPrev = fPrev = Pair {}; }

    GRAVIK_LANES_INLINE Pair process (Pair u) noexcept
    {
        const auto& clip = static_cast<const Clip&> (*this);
        const auto ev = clip.evaluate (u);
        const Pair y = clip.output (u, uPrev, ev, fPrev);
        uPrev = u;
        fPrev = ev.F;
        return y;
    }

    // In place over numSamples interleaved pairs (left, right, left, ...).
    GRAVIK_LANES_INLINE void processBlock (double* x, int numSamples) noexcept
    {
        const auto& clip = static_cast<const Clip&> (*this);
        Quad uLast = repeat<Quad> (uPrev), fLast = repeat<Quad> (fPrev);
        int i = 0;
        for (; i + 2 <= numSamples; i += 2)
        {
            const Quad u = load<Quad> (x + 2 * i);
            const auto ev = clip.evaluate (u);
            const Quad up = __builtin_shufflevector (uLast, u, 2, 3, 4, 5);
            const Quad fp = __builtin_shufflevector (fLast, ev.F, 2, 3, 4, 5);
            store (x + 2 * i, clip.output (u, up, ev, fp));
            uLast = u;
            fLast = ev.F;
        }
        uPrev = __builtin_shufflevector (uLast, uLast, 2, 3);
        fPrev = __builtin_shufflevector (fLast, fLast, 2, 3);
        if (i < numSamples) // an odd count (the oversampled blocks never have one)
            store (x + 2 * i, process (load<Pair> (x + 2 * i)));
    }

    // processBlock for one channel fed to both lanes (a mono block): the two
    // lanes would compute the same values, so a Quad holds four time steps of
    // lane 0 and each result is written to both lanes. Each value comes from
    // the arithmetic processBlock uses, so lane 0 is bit for bit the same.
    GRAVIK_LANES_INLINE void processBlockMono (double* x, int numSamples) noexcept
    {
        const auto& clip = static_cast<const Clip&> (*this);
        Quad uLast = splat<Quad> (uPrev[0]), fLast = splat<Quad> (fPrev[0]);
        int i = 0;
        for (; i + 4 <= numSamples; i += 4)
        {
            const Quad a = load<Quad> (x + 2 * i), b = load<Quad> (x + 2 * i + 4);
            const Quad u = __builtin_shufflevector (a, b, 0, 2, 4, 6);
            const auto ev = clip.evaluate (u);
            const Quad up = __builtin_shufflevector (uLast, u, 3, 4, 5, 6);
            const Quad fp = __builtin_shufflevector (fLast, ev.F, 3, 4, 5, 6);
            const Quad y = clip.output (u, up, ev, fp);
            store (x + 2 * i, __builtin_shufflevector (y, y, 0, 0, 1, 1));
            store (x + 2 * i + 4, __builtin_shufflevector (y, y, 2, 2, 3, 3));
            uLast = u;
            fLast = ev.F;
        }
        uPrev = __builtin_shufflevector (uLast, uLast, 3, 3);
        fPrev = __builtin_shufflevector (fLast, fLast, 3, 3);
        for (; i < numSamples; ++i)
            store (x + 2 * i, process (load<Pair> (x + 2 * i)));
    }
};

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
struct TanhClip : AntiderivativeClip<TanhClip>
{
    double kPos = 1.0, kNeg = 1.0, invPos = 1.0, invNeg = 1.0;
    double bias = 0.0;  // the constant the caller adds at the input
    Pair offset {};     // f(bias), formed by refreshOffset inside the core

    void setSlopes (float positive, float negative) noexcept
    {
        kPos = positive;
        kNeg = negative;
        invPos = 1.0 / kPos;
        invNeg = 1.0 / kNeg;
    }
    void setBias (float b) noexcept { bias = b; }

    template <typename V>
    struct Eval
    {
        V F, t, k, invK;
    };

    // F(u), tanh(k u), k and 1 / k for each lane. One division serves both
    // ratios: s = e / (2 + e) for ln(1 + e) and tanh|z| = (1 - e) / (1 + e).
    template <typename V>
    GRAVIK_LANES_INLINE Eval<V> evaluate (V u) const noexcept
    {
        const MaskOf<V> positive = u >= 0.0;
        const V k = select (positive, splat<V> (kPos), splat<V> (kNeg));
        const V invK = select (positive, splat<V> (invPos), splat<V> (invNeg));
        const V invK2 = invK * invK;
        const V z = k * u;
        const V az = abs (z);
        const V a = z * z;
        const V series = a * (0.5 + a * (-1.0 / 12.0 + a * (1.0 / 45.0 + a * (-17.0 / 2520.0 + a * (31.0 / 14175.0)))));
        const V e = expNonPositive (max (-2.0 * az, splat<V> (-60.0)));
        // Beyond |z| = 14 ln cosh is |z| - ln 2 (the exponential term is
        // below 7e-13), as in logCosh.
        const V far = az - kLn2;
        const V onePlus = 1.0 + e, twoPlus = 2.0 + e;
        const V inverse = 1.0 / (onePlus * twoPlus);
        const V near = log1pSmallFromRatio (e * onePlus * inverse) + far;
        const V logCosh = select (az < 0.5, series, select (az > 14.0, far, near));
        const V magnitude = (1.0 - e) * twoPlus * inverse;
        const V t = select (positive, magnitude, -magnitude);
        return { logCosh * invK2, t, k, invK };
    }

    template <typename V>
    GRAVIK_LANES_INLINE V output (V u, V up, const Eval<V>& ev, V fp) const noexcept
    {
        const V du = u - up;
        const MaskOf<V> tiny = abs (du) < kAntiderivativeMinStep;
        const V slope = (ev.F - fp) / select (tiny, splat<V> (1.0), du);
        const V h = -0.5 * du;
        const V midpoint = ev.t * ev.invK + h * (1.0 - ev.t * ev.t) * (1.0 - ev.k * ev.t * h);
        return select (tiny, midpoint, slope) - repeat<V> (offset);
    }

    // Call once at the start of a core run, inside the compiled core, so the
    // offset is formed by exactly the arithmetic the clipper uses.
    GRAVIK_LANES_INLINE void refreshOffset() noexcept
    {
        const auto ev = evaluate (splat (bias));
        offset = ev.t * ev.invK;
    }
};

//==============================================================================
// Anti-aliased hard clipper to -1 ... 1 (HardClipper with both channels):
// F(v) = v^2 / 2 inside, |v| - 0.5 outside; the clamped midpoint for tiny steps.
struct HardClip : AntiderivativeClip<HardClip>
{
    template <typename V>
    struct Eval
    {
        V F;
    };

    template <typename V>
    GRAVIK_LANES_INLINE Eval<V> evaluate (V v) const noexcept
    {
        const V av = abs (v);
        return { select (av <= 1.0, 0.5 * v * v, av - 0.5) };
    }

    template <typename V>
    GRAVIK_LANES_INLINE V output (V v, V vp, const Eval<V>& ev, V fp) const noexcept
    {
        const V dv = v - vp;
        const MaskOf<V> tiny = abs (dv) < kAntiderivativeMinStep;
        const V slope = (ev.F - fp) / select (tiny, splat<V> (1.0), dv);
        const V midpoint = min (max (0.5 * (v + vp), splat<V> (-1.0)), splat<V> (1.0));
        return select (tiny, midpoint, slope);
    }
};

//==============================================================================
// Runs a pedal's core over an upsampled block as a sequence of passes, a
// stretch of kPassChunk time steps at a time (both channels interleaved in a
// buffer that stays in the first-level cache). A stage is either a clipper
// (anything with processBlock), run over the whole stretch at once, or a
// function Pair -> Pair, the recursive filters between the clippers, run
// sample by sample. Splitting a core at its clippers keeps each loop short:
// the processor overlaps the long, independent clipper evaluations of many
// samples instead of waiting on one sample's chain of filters and clippers.
//
// The left channel runs in lane 0, the right in lane 1. A mono block feeds its
// one channel to both lanes and keeps lane 0; its clipper passes run four time
// steps of the one channel per Quad (processBlockMono).
inline constexpr int kPassChunk = 128;

template <typename Stage>
GRAVIK_LANES_INLINE void runStage (Stage& stage, double* x, int numSamples, bool mono) noexcept
{
    if constexpr (requires { stage.processBlock (x, numSamples); })
    {
        if (mono)
            stage.processBlockMono (x, numSamples);
        else
            stage.processBlock (x, numSamples);
    }
    else
        for (int i = 0; i < numSamples; ++i)
            store (x + 2 * i, stage (load<Pair> (x + 2 * i)));
}

template <typename... Stages>
GRAVIK_LANES_INLINE void runPasses (float* left, float* right, int numSamples, Stages&&... stages) noexcept
{
    alignas (64) double x[2 * kPassChunk];
    for (int start = 0; start < numSamples; start += kPassChunk)
    {
        const int n = std::min (kPassChunk, numSamples - start);
        float* const l = left + start;
        float* const r = right != nullptr ? right + start : nullptr;
        if (r != nullptr)
        {
            for (int i = 0; i < n; ++i)
            {
                x[2 * i] = (double) l[i];
                x[2 * i + 1] = (double) r[i];
            }
        }
        else
        {
            for (int i = 0; i < n; ++i)
                x[2 * i] = x[2 * i + 1] = (double) l[i];
        }

        (runStage (stages, x, n, r == nullptr), ...);

        for (int i = 0; i < n; ++i)
            l[i] = (float) x[2 * i];
        if (r != nullptr)
            for (int i = 0; i < n; ++i)
                r[i] = (float) x[2 * i + 1];
    }
}

} // namespace gravik::dsp::lanes
