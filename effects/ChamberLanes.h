#pragma once

// The chamber's float filters and states as lanes of small vectors: the two
// output sides (left, right) side by side, and the eight network lines'
// damping in two groups of four. Every lane does exactly what one of
// DspPrimitives.h's scalar blocks does, with the same operations in the same
// order (element-wise IEEE arithmetic, no fused multiply-add in these
// builds), so each lane's result is the scalar's bit for bit.
//
// Header-only and allocation-free; used by FxChamber.cpp only.

#include "DspPrimitives.h"

#include <cstring>

namespace gravik::dsp::chamber_lanes
{
typedef float Float2 __attribute__ ((vector_size (8)));
typedef float Float4 __attribute__ ((vector_size (16)));
typedef double Double2 __attribute__ ((vector_size (16)));

inline Float4 loadLanes (const float* p) noexcept
{
    Float4 v;
    std::memcpy (&v, p, sizeof v);
    return v;
}

inline void storeLanes (float* p, Float4 v) noexcept
{
    std::memcpy (p, &v, sizeof v);
}

// Rows become columns: m[r][c] becomes m[c][r].
inline void transpose (Float4 (&m)[4]) noexcept
{
    const Float4 t0 = __builtin_shufflevector (m[0], m[1], 0, 4, 1, 5);
    const Float4 t1 = __builtin_shufflevector (m[0], m[1], 2, 6, 3, 7);
    const Float4 t2 = __builtin_shufflevector (m[2], m[3], 0, 4, 1, 5);
    const Float4 t3 = __builtin_shufflevector (m[2], m[3], 2, 6, 3, 7);
    m[0] = __builtin_shufflevector (t0, t2, 0, 1, 4, 5);
    m[1] = __builtin_shufflevector (t0, t2, 2, 3, 6, 7);
    m[2] = __builtin_shufflevector (t1, t3, 0, 1, 4, 5);
    m[3] = __builtin_shufflevector (t1, t3, 2, 3, 6, 7);
}

// flushTiny per lane: |v| < 1e-20 becomes +0 (|v| < t is v < t and v > -t,
// NaN included).
template <typename V, typename S>
inline V flushTinyLanes (V v) noexcept
{
    const V threshold = V {} + static_cast<S> (kStateFlushThreshold);
    return ((v < threshold) & (v > -threshold)) ? V {} : v;
}

// The tone low-pass of both sides (Biquad per lane, states flushed together
// per side as Biquad::process does).
struct BiquadPair
{
    Double2 b0, b1, b2, a1, a2, z1, z2;

    BiquadPair (const Biquad& l, const Biquad& r) noexcept
        : b0 { l.b0, r.b0 }, b1 { l.b1, r.b1 }, b2 { l.b2, r.b2 }, a1 { l.a1, r.a1 }, a2 { l.a2, r.a2 }, z1 { l.z1, r.z1 },
          z2 { l.z2, r.z2 }
    {
    }

    void storeStates (Biquad& l, Biquad& r) const noexcept
    {
        l.z1 = z1[0];
        l.z2 = z2[0];
        r.z1 = z1[1];
        r.z2 = z2[1];
    }

    Float2 process (Float2 input) noexcept
    {
        const Double2 x = __builtin_convertvector (input, Double2);
        const Double2 y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        const Double2 threshold = Double2 {} + static_cast<double> (kStateFlushThreshold);
        const auto tiny = (z1 < threshold) & (z1 > -threshold) & (z2 < threshold) & (z2 > -threshold);
        // A branch rather than a select: the flush is rare and predicted, and
        // a select would lengthen the recursion from one sample to the next.
        if ((tiny[0] | tiny[1]) != 0)
        {
            z1 = tiny ? Double2 {} : z1;
            z2 = tiny ? Double2 {} : z2;
        }
        return __builtin_convertvector (y, Float2);
    }
};

// The fixed one-pole low-pass of both sides (OnePoleLowpass per lane).
struct OnePolePair
{
    Float2 a, z;

    OnePolePair (const OnePoleLowpass& l, const OnePoleLowpass& r) noexcept : a { l.a, r.a }, z { l.z, r.z } {}

    void storeStates (OnePoleLowpass& l, OnePoleLowpass& r) const noexcept
    {
        l.z = z[0];
        r.z = z[1];
    }

    Float2 process (Float2 x) noexcept
    {
        z = flushTinyLanes<Float2, float> (z + a * (x - z));
        return z;
    }
};

// The DC blocker of both sides (DcBlocker per lane).
struct DcBlockerPair
{
    Float2 R, xPrev, yPrev;

    DcBlockerPair (const DcBlocker& l, const DcBlocker& r) noexcept
        : R { l.R, r.R }, xPrev { l.xPrev, r.xPrev }, yPrev { l.yPrev, r.yPrev }
    {
    }

    void storeStates (DcBlocker& l, DcBlocker& r) const noexcept
    {
        l.xPrev = xPrev[0];
        l.yPrev = yPrev[0];
        r.xPrev = xPrev[1];
        r.yPrev = yPrev[1];
    }

    Float2 process (Float2 x) noexcept
    {
        const Float2 y = flushTinyLanes<Float2, float> (R * yPrev + (x - xPrev));
        xPrev = x;
        yPrev = y;
        return y;
    }
};
} // namespace gravik::dsp::chamber_lanes
