// The shared DSP primitives: filter designs measured against their defining
// gains, flushing, smoothers, DC blocker and the antiderivative clippers
// (including their precision at high drive, and the SIMD clippers over
// stretches of samples).

#include "effects/DspPrimitives.h"
#include "effects/PedalLanes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <random>
#include <vector>

namespace
{
using namespace gravik::dsp;

// Steady-state gain of a section at frequency f, measured with a sine.
double measuredGain (Biquad bq, double f, double rate)
{
    const int settle = (int) rate, window = (int) rate; // whole cycles for integer f
    std::complex<double> in = 0.0, out = 0.0;
    for (int n = 0; n < settle + window; ++n)
    {
        const double x = std::sin (2.0 * M_PI * f * n / rate);
        const double y = bq.process ((float) x);
        if (n >= settle)
        {
            const auto e = std::polar (1.0, -2.0 * M_PI * f * n / rate);
            in += x * e;
            out += y * e;
        }
    }
    return std::abs (out / in);
}

double settledDcGain (Biquad bq)
{
    float y = 0.0f;
    for (int n = 0; n < 200000; ++n)
        y = bq.process (1.0f);
    return y;
}

double settledNyquistGain (Biquad bq)
{
    float y = 0.0f;
    for (int n = 0; n < 200000; ++n)
        y = bq.process (n % 2 == 0 ? 1.0f : -1.0f);
    return std::abs (y);
}

double dB (double g) { return 20.0 * std::log10 (g); }

double analogHighPass (double f, double f0, double fs, double q)
{
    const double w = std::tan (M_PI * f / fs) / std::tan (M_PI * f0 / fs);
    return w * w / std::sqrt ((1 - w * w) * (1 - w * w) + (w / q) * (w / q));
}

struct DesignPoint
{
    const char* name;
    std::function<double()> measured;
    double expectedDb;
};

TEST (RbjDesigns, DefiningGainsAreMet)
{
    const double fs = 48000.0;
    auto at = [fs] (BiquadCoefficients c, double f) {
        return [c, f, fs] {
            Biquad b;
            b.setCoefficients (c);
            return measuredGain (b, f, fs);
        };
    };
    auto dc = [] (BiquadCoefficients c) { return [c] { Biquad b; b.setCoefficients (c); return settledDcGain (b); }; };
    auto nyq = [] (BiquadCoefficients c) { return [c] { Biquad b; b.setCoefficients (c); return settledNyquistGain (b); }; };

    const std::vector<DesignPoint> points {
        // A Q of 0.707 puts the corner 3.01 dB down.
        { "low-pass corner", at (rbj::lowPass (1000, fs), 1000), dB (0.707) },
        { "low-pass passband", at (rbj::lowPass (8000, fs), 50), 0.0 },
        { "high-pass corner", at (rbj::highPass (2000, fs), 2000), dB (0.707) },
        // The cookbook sections are the bilinear images of the analog
        // prototypes: Omega = tan(pi f / fs) / tan(pi f0 / fs).
        { "high-pass stopband", at (rbj::highPass (2000, fs), 20), dB (analogHighPass (20, 2000, fs, 0.707)) },
        { "high-pass above corner", at (rbj::highPass (100, fs), 180), dB (analogHighPass (180, 100, fs, 0.707)) },
        { "band-pass peak", at (rbj::bandPass (1700, fs, 0.55), 1700), 0.0 },
        { "band-pass Q 4 peak", at (rbj::bandPass (500, fs, 4.0), 500), 0.0 },
        { "peaking +6 at centre", at (rbj::peakingDb (1000, fs, 0.8, 6.0), 1000), 6.0 },
        { "peaking -15 at centre", at (rbj::peakingDb (86, fs, 1.1, -15.0), 86), -15.0 },
        { "peaking by amplitude", at (rbj::peaking (700, fs, 0.9, 0.6493816), 700), -7.5 },
        { "low shelf +6 at DC", dc (rbj::lowShelfDb (540, fs, 0.8, 6.0)), 6.0 },
        { "low shelf -10 at DC", dc (rbj::lowShelfDb (280, fs, 0.6, -10.0)), -10.0 },
        { "low shelf at Nyquist", nyq (rbj::lowShelfDb (280, fs, 0.6, -10.0)), 0.0 },
        { "high shelf +11 at Nyquist", nyq (rbj::highShelfDb (1200, fs, 0.7, 11.05)), 11.05 },
        { "high shelf at DC", dc (rbj::highShelfDb (1200, fs, 0.7, 11.05)), 0.0 },
        { "flat", at (BiquadCoefficients::flat(), 3000), 0.0 },
    };
    for (const auto& p : points)
        EXPECT_NEAR (dB (p.measured()), p.expectedDb, 0.02) << p.name;
}

TEST (RbjDesigns, CornersAreLimitedToFortyNinePercentOfTheRate)
{
    const auto limited = rbj::lowPass (0.49 * 48000.0, 48000.0);
    const auto asked = rbj::lowPass (30000.0, 48000.0);
    EXPECT_EQ (asked.b0, limited.b0);
    EXPECT_EQ (asked.a1, limited.a1);
    EXPECT_EQ (OnePoleLowpass::coefficientFor (1.0e6, 1000.0), OnePoleLowpass::coefficientFor (490.0, 1000.0));
}

// A 15 Hz high-pass at 48 kHz (poles close to z = 1) rings down after an
// impulse to exact zero; flushing one state alone would keep it humming.
TEST (BiquadFlush, LowCornerTailEndsInExactZero)
{
    for (double rate : { 44100.0, 48000.0, 192000.0 })
    {
        Biquad hp;
        hp.setCoefficients (rbj::highPass (15.0, rate));
        hp.process (1.0f);
        int lastNonZero = 0;
        for (int n = 1; n < (int) (rate * 3); ++n)
            if (hp.process (0.0f) != 0.0f)
                lastNonZero = n;
        EXPECT_LT (lastNonZero, (int) (rate * 1.5)) << rate;
        EXPECT_EQ (hp.z1, 0.0);
        EXPECT_EQ (hp.z2, 0.0);
    }
}

TEST (OnePole, CoefficientAndStepResponse)
{
    OnePoleLowpass lp;
    lp.setRate (192000.0);
    lp.setCorner (720.0);
    const double a = 1.0 - std::exp (-2.0 * M_PI * 720.0 / 192000.0);
    EXPECT_NEAR (lp.a, a, 1e-7);
    // After n steps of a unit step the state is 1 - (1 - a)^n.
    float y = 0.0f;
    for (int n = 0; n < 500; ++n)
        y = lp.process (1.0f);
    EXPECT_NEAR (y, 1.0 - std::pow (1.0 - a, 500), 1e-5);
    // Decay to silence ends in exact zero.
    for (int n = 0; n < 100000; ++n)
        y = lp.process (0.0f);
    EXPECT_EQ (y, 0.0f);
}

TEST (DcBlocker, CoefficientClampsAndRemovesDc)
{
    struct Case
    {
        double rate;
        float R;
    };
    for (const auto& c : { Case { 48000.0, 1.0f - 31.415928f / 48000.0f }, Case { 384000.0, 1.0f - 31.415928f / 384000.0f },
                           Case { 100.0, 0.9f }, Case { 1.0e8, 0.99999f } })
        EXPECT_FLOAT_EQ (DcBlocker::coefficientFor (c.rate), c.R) << c.rate;

    DcBlocker dc;
    dc.prepare (48000.0);
    float y = 0.0f;
    for (int n = 0; n < 48000; ++n)
        y = dc.process (0.7f);
    EXPECT_LT (std::abs (y), 1.0e-6f);
    for (int n = 0; n < 400000; ++n)
        y = dc.process (0.7f);
    EXPECT_EQ (y, 0.0f);
}

// Smoothers must land exactly on their targets, also with long time
// constants at high rates (where a single-precision value would stall).
TEST (Smoother, SettlesExactlyOnTargetAtEveryRate)
{
    struct Case
    {
        double seconds, rate;
        float from, to;
    };
    for (const auto& c : { Case { 0.008, 44100.0, 0.0f, 1.0f }, Case { 0.008, 96000.0, 1.0f, 0.0f },
                           Case { 0.008, 192000.0, 0.0f, 1.0f }, Case { 0.015, 768000.0, 1.0f, 0.66f },
                           Case { 0.015, 1536000.0, 1.0f, 0.2039f } })
    {
        Smoother s;
        s.setTimeConstant (c.seconds, c.rate);
        s.state = c.from;
        const double expectedSteps = std::log (std::abs (c.to - c.from) / 1.0e-5) * c.seconds * c.rate;
        int steps = 0;
        while (s.step (c.to) != c.to && steps < 10'000'000)
            ++steps;
        EXPECT_EQ (s.value(), c.to);
        EXPECT_NEAR (steps, expectedSteps, 2.0 + expectedSteps * 1e-3) << c.rate;
    }
}

//==============================================================================
// Clippers.

long double exactLogCosh (long double z)
{
    const long double a = std::fabs (z);
    return a + std::log1p (std::exp (-2.0L * a)) - std::log (2.0L);
}

TEST (TanhClipper, LogCoshMatchesExactValue)
{
    double worst = 0.0;
    for (double z = -40.0; z <= 40.0; z += 0.0013)
        worst = std::max (worst, (double) std::fabs ((long double) logCosh (z) - exactLogCosh (z)));
    EXPECT_LT (worst, 5.0e-7); // the short series' remainder at |z| = 0.5
}

TEST (TanhClipper, HeldBiasIsCancelledExactly)
{
    TanhClipper c;
    c.setSlopes (1.06f, 0.967f);
    c.setOffsetForBias (0.03f);
    float y = 1.0f;
    for (int n = 0; n < 10; ++n)
        y = c.process (0.03f);
    EXPECT_EQ (y, 0.0f);
}

TEST (TanhClipper, OutputStaysWithinTheTransferRange)
{
    std::mt19937 rng (5);
    std::uniform_real_distribution<float> u (-1000.0f, 1000.0f);
    TanhClipper c;
    c.setSlopes (0.608f, 1.2156f);
    for (int n = 0; n < 100000; ++n)
    {
        const float y = c.process (u (rng));
        ASSERT_LE (y, 1.0f / 0.608f + 1e-5f);
        ASSERT_GE (y, -1.0f / 1.2156f - 1e-5f);
    }
}

// Reference: the same antiderivative scheme in long double with exact ln cosh.
struct ReferenceClipper
{
    long double kPos, kNeg, uPrev = 0, fPrev = 0;
    long double F (long double u) const
    {
        const auto k = u >= 0 ? kPos : kNeg;
        return exactLogCosh (k * u) / (k * k);
    }
    long double process (float input)
    {
        const long double u = input;
        const auto f = F (u);
        long double y;
        if (std::fabs (u - uPrev) < 1.0e-5L)
        {
            const auto m = (u + uPrev) / 2;
            const auto k = m >= 0 ? kPos : kNeg;
            y = std::tanh (k * m) / k;
        }
        else
            y = (f - fPrev) / (u - uPrev);
        uPrev = u;
        fPrev = f;
        return y;
    }
};

// The same scheme with the previous values kept in single precision, as a
// check that the scenario below really exposes the loss of digits.
struct SinglePrecisionClipper
{
    float kPos, kNeg, uPrev = 0, fPrev = 0;
    float process (float u)
    {
        const float k = u >= 0 ? kPos : kNeg;
        const float f = (float) logCosh (k * u) / (k * k);
        float y;
        if (std::abs (u - uPrev) < 1.0e-5f)
        {
            const float m = (u + uPrev) / 2;
            const float km = m >= 0 ? kPos : kNeg;
            y = std::tanh (km * m) / km;
        }
        else
            y = (f - fPrev) / (u - uPrev);
        uPrev = u;
        fPrev = f;
        return y;
    }
};

// High drive on a low note at 192 kHz (4x oversampled): near the waveform's
// peaks the antiderivative is about |u| while the step between samples is tiny.
TEST (TanhClipper, HighDriveLowNoteMatchesDoublePrecisionReference)
{
    const double rate = 192000.0 * 4.0;
    const double f = 41.2; // low E
    TanhClipper clipper;
    clipper.setSlopes (1.06f, 0.967f);
    ReferenceClipper reference { 1.06L, 0.967L };
    SinglePrecisionClipper single { 1.06f, 0.967f };

    double worst = 0.0, worstSingle = 0.0;
    for (int n = 0; n < (int) (rate / f) * 2; ++n)
    {
        const float u = (float) (60.0 * std::sin (2.0 * M_PI * f * n / rate) + 0.03);
        const auto ref = (double) reference.process (u);
        worst = std::max (worst, std::abs ((double) clipper.process (u) - ref));
        worstSingle = std::max (worstSingle, std::abs ((double) single.process (u) - ref));
    }
    EXPECT_LT (worst, 1.0e-5);
    EXPECT_GT (worstSingle, 0.05); // what the single-precision version does here
}

TEST (HardClipper, BoundedAndEqualToClampForSlowSignals)
{
    HardClipper c;
    std::mt19937 rng (9);
    std::uniform_real_distribution<float> u (-500.0f, 500.0f);
    for (int n = 0; n < 100000; ++n)
    {
        const float y = c.process (u (rng));
        ASSERT_LE (std::abs (y), 1.0f);
    }

    // A slow ramp through the knee: the output is the clamped midpoint of
    // successive inputs, within the scheme's second-order error.
    HardClipper slow;
    float prev = -3.0f;
    slow.process (prev);
    double worst = 0.0;
    for (int n = 1; n <= 60000; ++n)
    {
        const float v = -3.0f + 6.0f * (float) n / 60000.0f;
        const double y = slow.process (v);
        worst = std::max (worst, std::abs (y - std::clamp (0.5 * (v + prev), -1.0, 1.0)));
        prev = v;
    }
    EXPECT_LT (worst, 1.0e-4);
}

TEST (HardClipper, HighDrivePrecisionMatchesReference)
{
    // Same scenario as the tanh clipper: large |v| and tiny steps near peaks.
    const double rate = 768000.0;
    HardClipper c;
    long double vPrev = 0, fPrev = 0;
    double worst = 0.0;
    for (int n = 0; n < 40000; ++n)
    {
        const float vf = (float) (400.0 * std::sin (2.0 * M_PI * 41.2 * n / rate));
        const long double v = vf;
        const long double F = std::fabs (v) <= 1 ? v * v / 2 : std::fabs (v) - 0.5L;
        const long double ref = std::fabs (v - vPrev) < 1e-5L ? std::clamp ((v + vPrev) / 2, -1.0L, 1.0L) : (F - fPrev) / (v - vPrev);
        vPrev = v;
        fPrev = F;
        worst = std::max (worst, (double) std::fabs ((long double) c.process (vf) - ref));
    }
    EXPECT_LT (worst, 1.0e-6);
}

// The SIMD clippers run per pair inside a recursion or over a stretch of
// pairs at once, two time steps per vector with the previous step shifted in
// (an odd stretch ends with one pair on its own). Any split of a signal into
// stretches must give what pair-by-pair processing gives, bit for bit: a
// wrong shift or a lost state at a stretch boundary shows as a jump.
// A mono stretch carries one channel in both lanes (processBlockMono).
template <typename Clip>
void expectBlocksEqualPairByPair (Clip blockClip, bool mono)
{
    namespace lanes = gravik::dsp::lanes;
    Clip pairClip = blockClip;
    // High drive, different on the two channels, with held stretches (tiny
    // steps take the midpoint branch).
    const int total = 997;
    std::vector<double> x (2 * (size_t) total);
    for (int n = 0; n < total; ++n)
    {
        const bool held = (n / 50) % 4 == 3;
        const int m = held ? (n / 50) * 50 : n;
        x[2 * (size_t) n] = 30.0 * std::sin (2.0 * M_PI * m / 180.0) + 0.02;
        x[2 * (size_t) n + 1] = mono ? x[2 * (size_t) n] : 4.0 * std::sin (2.0 * M_PI * m / 77.0) - 1.0e-6 * n;
    }

    std::vector<double> expected (x.size());
    for (int n = 0; n < total; ++n)
    {
        const lanes::Pair y = pairClip.process (lanes::Pair { x[2 * (size_t) n], x[2 * (size_t) n + 1] });
        expected[2 * (size_t) n] = y[0];
        expected[2 * (size_t) n + 1] = y[1];
    }

    std::vector<double> blocks = x;
    std::mt19937 rng (7);
    std::uniform_int_distribution<int> length (1, 40);
    for (int start = 0; start < total;)
    {
        const int n = std::min (length (rng), total - start);
        if (mono)
            blockClip.processBlockMono (blocks.data() + 2 * start, n);
        else
            blockClip.processBlock (blocks.data() + 2 * start, n);
        start += n;
    }
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_EQ (blocks[i], expected[i]) << "sample " << i / 2 << (i % 2 == 0 ? " left" : " right");
}

TEST (LaneClippers, StretchesOfAnyLengthEqualPairByPair)
{
    gravik::dsp::lanes::TanhClip tanh;
    tanh.setSlopes (1.06f, 0.967f);
    tanh.setBias (0.045f);
    tanh.refreshOffset();
    for (const bool mono : { false, true })
    {
        SCOPED_TRACE (mono ? "one channel in both lanes" : "two channels");
        expectBlocksEqualPairByPair (tanh, mono);
        expectBlocksEqualPairByPair (gravik::dsp::lanes::HardClip {}, mono);
    }
}

} // namespace
