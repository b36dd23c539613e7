// The EQ stage measured with sines against the textbook biquad designs
// computed here, the make-up weighting against the weighted power computed
// here, the redesign threshold, and the allocation-free update and run.
#include "alloc_counter.h"
#include "EqStage.h"
#include "effects/MakeupWeights.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

using kelpwire::EqStage;

namespace
{
constexpr double pi = 3.14159265358979323846;

// A biquad as b0..b2, a0..a2.
struct Biquad
{
    // The coefficients are not normalised to a[0] = 1; magnitude() divides the two whole
    // polynomials, so a common factor cancels.
    double b[3], a[3];
    double magnitude (double f, double rate) const
    {
        // z1 is one sample of delay at frequency f, a point on the unit circle; the response there
        // is the ratio of the two polynomials in it.
        const std::complex<double> z1 = std::polar (1.0, -2.0 * pi * f / rate);
        const auto z2 = z1 * z1;
        return std::abs ((b[0] + b[1] * z1 + b[2] * z2) / (a[0] + a[1] * z1 + a[2] * z2));
    }
};

// Audio EQ cookbook designs.
Biquad peak (double rate, double f, double q, double db)
{
    // A is the square root of the linear gain, hence db / 40 and not db / 20: at the centre
    // frequency the response is alpha A over alpha / A, which is A squared. For 6 dB, A is about
    // 1.41 and the gain about 2.
    const double A = std::pow (10.0, db / 40.0), w = 2 * pi * f / rate, alpha = std::sin (w) / (2 * q);
    return { { 1 + alpha * A, -2 * std::cos (w), 1 - alpha * A }, { 1 + alpha / A, -2 * std::cos (w), 1 - alpha / A } };
}
Biquad shelf (double rate, double f, double q, double db, bool high)
{
    const double A = std::pow (10.0, db / 40.0), w = 2 * pi * f / rate, c = std::cos (w);
    const double beta = std::sin (w) * std::sqrt (A) / q;
    // The low shelf has gain A squared at 0 Hz and 1 at half the rate; the high shelf below is its
    // mirror image.
    if (! high)
        return { { A * ((A + 1) - (A - 1) * c + beta), 2 * A * ((A - 1) - (A + 1) * c), A * ((A + 1) - (A - 1) * c - beta) },
                 { (A + 1) + (A - 1) * c + beta, -2 * ((A - 1) + (A + 1) * c), (A + 1) + (A - 1) * c - beta } };
    return { { A * ((A + 1) + (A - 1) * c + beta), -2 * A * ((A - 1) + (A + 1) * c), A * ((A + 1) + (A - 1) * c - beta) },
             { (A + 1) - (A - 1) * c + beta, 2 * ((A - 1) - (A + 1) * c), (A + 1) - (A - 1) * c - beta } };
}
Biquad pass (double rate, double f, double q, bool high)
{
    const double w = 2 * pi * f / rate, alpha = std::sin (w) / (2 * q), c = std::cos (w);
    // The high-pass numerator sums to zero at 0 Hz, the low-pass one cancels at half the rate.
    if (high)
        return { { (1 + c) / 2, -(1 + c), (1 + c) / 2 }, { 1 + alpha, -2 * c, 1 - alpha } };
    return { { (1 - c) / 2, 1 - c, (1 - c) / 2 }, { 1 + alpha, -2 * c, 1 - alpha } };
}

// The tests fill this by position, so the order of the fields matters. An empty initialiser leaves
// depth at 0.5, its neutral middle, and the rest at zero.
struct Controls
{
    float low = 0, mid = 0, high = 0, tight = 0, tame = 0, presence = 0, depth = 0.5f;
};

// The six expected designs for the controls, in processing order.
std::array<Biquad, 6> expectedDesigns (double rate, const Controls& c)
{
    // Corners stop at 0.49 of the rate to stay below half of it: at 8000 Hz the 5000 Hz presence
    // band is designed at 3920 Hz.
    const double lim = 0.49 * rate, nyq = 0.5 * rate;
    const double midS = 0.5 * c.mid;
    // Depth 0.5 gives a Q of 0.17 and depth 1 gives 1.02; depth 0 would give about 0.028 and is
    // held at 0.15.
    const double q = std::clamp (0.17 * std::pow (6.0, 2.0 * (c.depth - 0.5)), 0.15, 2.0);
    // Depth adds gain only while the halved mid control is practically zero: depth 1 then gives +3
    // dB, but a mid of 4 gives 2 dB at any depth.
    const double midDb = midS + (std::abs (midS) < 1e-4 ? 6.0 * (c.depth - 0.5) : 0.0);
    const double presenceDb = c.presence * (c.presence < 0 ? 0.5 : 0.8333333);
    // The corner falls linearly from half the rate to 2500 Hz as tame rises. At 44100 Hz a tame of
    // 0.5 gives 22050 - 19550 * 0.5 = 12275 Hz; a tame of 0 is limited to 0.49 of the rate.
    const double tame = std::max (250.0, std::min (lim, nyq - (nyq - 2500.0) * c.tame));
    // expectedMakeup() takes entries 1 to 4 as the tone designs, so the high-pass must stay first
    // and the low-pass last.
    return { pass (rate, std::min (lim, 30.0 + 270.0 * c.tight), 0.7, true),
             shelf (rate, std::min (lim, 190.0), 0.65, 0.5 * c.low, false),
             peak (rate, std::min (lim, 630.0), q, midDb),
             peak (rate, std::min (lim, 5000.0), 0.39, presenceDb),
             shelf (rate, std::min (lim, 850.0), 0.707, 0.5 * c.high, true),
             pass (rate, tame, 0.7, false) };
}

void apply (EqStage& eq, double rate, const Controls& c)
{
    eq.update (rate, c.low, c.mid, c.high, c.tight, c.tame, c.presence, c.depth);
}

// Gain in dB of the stage's left channel at f, measured with a sine after
// the filters have settled.
double measuredDb (EqStage& eq, double rate, double f)
{
    // Clearing the filter state keeps the ringing of the previously measured frequency out of this
    // one.
    for (auto& filter : eq.filters)
        filter.reset();
    const int n = static_cast<int> (rate * 0.5);
    juce::AudioBuffer<float> buffer (1, n);
    for (int i = 0; i < n; ++i)
        buffer.setSample (0, i, static_cast<float> (std::sin (2 * pi * f * i / rate)));
    eq.process (buffer, false);
    // Half a second is processed and its second half measured: at 48000 Hz, 12000 samples to
    // settle and 12000 to measure.
    const int tail = n / 2;
    double in = 0, out = 0;
    for (int i = n - tail; i < n; ++i)
    {
        // The input power is summed over the same samples as the output, so the sine's level and
        // the window length cancel in the ratio.
        const double x = std::sin (2 * pi * f * i / rate);
        in += x * x;
        out += static_cast<double> (buffer.getSample (0, i)) * buffer.getSample (0, i);
    }
    return 10.0 * std::log10 (out / in);
}

// Filters in series multiply their magnitudes. No make-up gain is included, so the comparison also
// requires process() to leave it out of the audio.
double expectedDb (double rate, const Controls& c, double f)
{
    double h = 1.0;
    for (const auto& design : expectedDesigns (rate, c))
        h *= design.magnitude (f, rate);
    return 20.0 * std::log10 (h);
}

struct ResponseCase
{
    const char* name;
    double rate;
    Controls controls;
};

class EqResponse : public ::testing::TestWithParam<ResponseCase>
{
};

TEST_P (EqResponse, MeasuredSinesFollowTheCookbookDesigns)
{
    const auto& c = GetParam();
    EqStage eq;
    eq.prepare();
    apply (eq, c.rate, c.controls);
    for (double f : { 60.0, 190.0, 630.0, 1500.0, 5000.0, 9000.0 })
    {
        // Points close to half the rate are skipped: at 8000 Hz the limit is 3600 Hz, which drops
        // 5000 and 9000 Hz.
        if (f >= 0.45 * c.rate)
            continue;
        EXPECT_NEAR (measuredDb (eq, c.rate, f), expectedDb (c.rate, c.controls, f), 0.05) << c.name << " at " << f << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P (
    Controls, EqResponse,
    ::testing::Values (ResponseCase { "defaults", 48000.0, {} },
                       ResponseCase { "all up", 48000.0, { 12, 12, 12, 1, 1, 12, 1 } },
                       ResponseCase { "all down", 44100.0, { -12, -12, -12, 0, 0.5f, -12, 0 } },
                       ResponseCase { "depth only", 96000.0, { 0, 0, 0, 0.3f, 0.2f, 0, 1 } },
                       ResponseCase { "low rate", 8000.0, { 6, -6, 6, 0, 0, 12, 0.5f } }),
    [] (const auto& info)
    {
        // GoogleTest accepts only letters, digits and underscores in parameter names, so "low
        // rate" becomes "low_rate".
        std::string name = info.param.name;
        std::replace (name.begin(), name.end(), ' ', '_');
        return name;
    });

TEST (EqStage, DocumentedOperatingPoints)
{
    const double rate = 48000.0;
    EqStage eq;
    eq.prepare();

    // Defaults: unity tone stages and no make-up.
    apply (eq, rate, {});
    EXPECT_NEAR (eq.makeupCab, 1.0f, 1e-5f);
    EXPECT_NEAR (eq.makeupNoCab, 1.0f, 1e-5f);
    // A peak filter reaches its full gain at its centre whatever its Q, so reading at 630 Hz shows
    // the band's gain apart from the Q that depth sets. The coefficients are fetched on each call
    // and so reflect the latest apply().
    const auto midMagnitude = [&] { return 20.0 * std::log10 (eq.filter (EqStage::Mid, 0).coefficients->getMagnitudeForFrequency (630.0, rate)); };
    const auto presenceMagnitude = [&] { return 20.0 * std::log10 (eq.filter (EqStage::Presence, 0).coefficients->getMagnitudeForFrequency (5000.0, rate)); };
    EXPECT_NEAR (midMagnitude(), 0.0, 1e-4);

    // Mid at 0 dB: depth alone boosts or cuts 3 dB.
    apply (eq, rate, { 0, 0, 0, 0, 0, 0, 1 });
    EXPECT_NEAR (midMagnitude(), 3.0, 1e-3);
    apply (eq, rate, { 0, 0, 0, 0, 0, 0, 0 });
    EXPECT_NEAR (midMagnitude(), -3.0, 1e-3);
    // With the mid control used, depth only shapes the band.
    apply (eq, rate, { 0, 4, 0, 0, 0, 0, 1 });
    EXPECT_NEAR (midMagnitude(), 2.0, 1e-3);
    apply (eq, rate, { 0, 0.01f, 0, 0, 0, 0, 1 });
    // A mid of 0.01 halves to 0.005 dB, above the 1e-4 limit, so the 3 dB that depth 1 gave alone
    // must be gone.
    EXPECT_NEAR (midMagnitude(), 0.005, 1e-3);

    // Presence: +12 gives +10 dB, -12 gives -6 dB.
    apply (eq, rate, { 0, 0, 0, 0, 0, 12, 0.5f });
    EXPECT_NEAR (presenceMagnitude(), 10.0, 1e-3);
    apply (eq, rate, { 0, 0, 0, 0, 0, -12, 0.5f });
    EXPECT_NEAR (presenceMagnitude(), -6.0, 1e-3);
}

TEST (EqStage, TameCornerAtTheDocumentedFrequencies)
{
    // The low-pass is 3 dB down (Q 0.7 is close to Butterworth) near its corner:
    // compare with the cookbook design at the documented corners.
    for (auto [tame, corner] : { std::pair { 0.5f, 12275.0 }, std::pair { 1.0f, 2500.0 } })
    {
        EqStage eq;
        eq.prepare();
        apply (eq, 44100.0, { 0, 0, 0, 0, tame, 0, 0.5f });
        const auto design = pass (44100.0, corner, 0.7, false);
        for (double f : { 0.5 * corner, corner, 1.5 * corner })
            if (f < 20000.0)
            {
                // This reads the designed coefficients directly, with no audio run, which allows a
                // much tighter limit than the sine measurement.
                EXPECT_NEAR (eq.filter (EqStage::Tame, 0).coefficients->getMagnitudeForFrequency (f, 44100.0),
                             design.magnitude (f, 44100.0), 1e-4);
            }
    }
}

// The make-up gains computed independently: weighted power of the four tone
// designs over the 96 analysis points, 53 % compensated.
float expectedMakeup (double rate, const Controls& c, const std::array<float, 96>& weights)
{
    const auto d = expectedDesigns (rate, c);
    double num = 0, den = 0;
    for (int i = 0; i < 96; ++i)
    {
        // The points are spaced evenly in pitch from 30 Hz at i = 0 to 16000 Hz at i = 95, each
        // about 6.8 % above the last.
        const double f = 30.0 * std::pow (533.3333333333334, i / 95.0);
        const double h = d[1].magnitude (f, rate) * d[2].magnitude (f, rate) * d[3].magnitude (f, rate) * d[4].magnitude (f, rate);
        num += weights[(size_t) i] * h * h;
        den += weights[(size_t) i];
    }
    // The weighted mean power is turned into dB, and 53 % of it is taken back as an amplitude
    // gain: a mean power of 4 is 6.02 dB, so the make-up is -3.19 dB, or about 0.69.
    return static_cast<float> (std::pow (10.0, -10.0 * std::log10 (num / den) * 0.53 / 20.0));
}

TEST (EqMakeup, WeightedDifferentlyWithTheCabinetOnAndOff)
{
    for (const Controls& c : { Controls { 12, 0, 0, 0, 0, 0, 0.5f }, Controls { 0, 0, 12, 0, 0, 12, 0.5f },
                               Controls { -12, -12, -12, 0, 0, -12, 0.5f }, Controls { 0, 0, 0, 0, 0, 0, 1 } })
    {
        EqStage eq;
        eq.prepare();
        apply (eq, 48000.0, c);
        // One set of controls yields both gains; they differ only in the weight table used.
        EXPECT_NEAR (eq.makeupCab, expectedMakeup (48000.0, c, gravik::dsp::kMakeupWeight), 1e-3f);
        EXPECT_NEAR (eq.makeupNoCab, expectedMakeup (48000.0, c, gravik::dsp::kMakeupWeightNoCab), 1e-3f);
    }

    // A bass boost counts for less behind the cabinet, which removes the lows.
    EqStage eq;
    eq.prepare();
    apply (eq, 48000.0, { 12, 0, 0, 0, 0, 0, 0.5f });
    EXPECT_NE (eq.makeupNoCab, eq.makeupCab);
    EXPECT_LT (eq.makeupCab, 1.0f);
    EXPECT_LT (eq.makeupNoCab, 1.0f);
}

TEST (EqMakeup, TightAndTameLeaveTheMakeupAlone)
{
    EqStage eq;
    eq.prepare();
    apply (eq, 48000.0, { 6, 3, -4, 0, 0, 5, 0.5f });
    const float cab = eq.makeupCab, noCab = eq.makeupNoCab;
    apply (eq, 48000.0, { 6, 3, -4, 1, 1, 5, 0.5f });
    // Exact equality is meant: the two filters have no part in the weighted power, so moving them
    // must not change the gains even by rounding.
    EXPECT_EQ (eq.makeupCab, cab);
    EXPECT_EQ (eq.makeupNoCab, noCab);
    // Tight at 1 puts the corner at 30 + 270 = 300 Hz. Checking it shows that the second update
    // did redesign the filter, so the unchanged gains do not come from a skipped update.
    EXPECT_NEAR (eq.filter (EqStage::Tight, 0).coefficients->getMagnitudeForFrequency (300.0, 48000.0),
                 pass (48000.0, 300.0, 0.7, true).magnitude (300.0, 48000.0), 1e-4);
}

TEST (EqStage, RedesignsOnlyBeyondTheThreshold)
{
    EqStage eq;
    eq.prepare();
    apply (eq, 48000.0, {});
    const auto lowShelf = [&] { return eq.filter (EqStage::Low, 0).coefficients->getMagnitudeForFrequency (50.0, 48000.0); };

    struct Step
    {
        Controls c;
        bool lowRedesigned;
    };
    // 0.00015 dB of eq_low is 0.000075 after halving: no redesign; 0.001 dB is.
    const float before = eq.paramCache[EqStage::pLow];
    apply (eq, 48000.0, { 0.00015f, 0, 0, 0, 0, 0, 0.5f });
    // A skipped move must leave the cache at the value last designed for, not the one last seen.
    EXPECT_EQ (eq.paramCache[EqStage::pLow], before);
    apply (eq, 48000.0, { 0.001f, 0, 0, 0, 0, 0, 0.5f });
    // The cache holds the halved gain, 0.001 * 0.5, and not the control itself.
    EXPECT_FLOAT_EQ (eq.paramCache[EqStage::pLow], 0.0005f);
    EXPECT_GT (lowShelf(), 1.0);

    // Raw controls compare unscaled.
    apply (eq, 48000.0, { 0.001f, 0, 0, 0.00005f, 0, 0, 0.5f });
    EXPECT_EQ (eq.paramCache[EqStage::pTight], 0.0f);
    apply (eq, 48000.0, { 0.001f, 0, 0, 0.0002f, 0, 0, 0.5f });
    EXPECT_FLOAT_EQ (eq.paramCache[EqStage::pTight], 0.0002f);

    // A new rate redesigns everything with no control moved.
    apply (eq, 96000.0, { 0.001f, 0, 0, 0.0002f, 0, 0, 0.5f });
    // The controls repeat the previous call's values, so the rate is the only difference.
    EXPECT_EQ (eq.rateCache, 96000.0);
}

TEST (EqStage, RightChannelSharesTheLeftDesign)
{
    EqStage eq;
    eq.prepare();
    // Both channels must point to the same coefficient object, so that one design reaches both;
    // their filter states stay separate.
    for (int s = 0; s < EqStage::numStages; ++s)
        EXPECT_EQ (eq.filter (s, 0).coefficients.get(), eq.filter (s, 1).coefficients.get());

    apply (eq, 48000.0, { 12, -6, 3, 0.4f, 0.3f, 8, 0.7f });
    juce::AudioBuffer<float> buffer (2, 2048);
    for (int i = 0; i < 2048; ++i)
        buffer.setSample (0, i, static_cast<float> (std::sin (0.05 * i)));
    for (int i = 0; i < 2048; ++i)
        buffer.setSample (1, i, buffer.getSample (0, i));
    eq.process (buffer, true);
    // Equal input, shared coefficients and equally fresh filter states must give identical
    // samples, so no tolerance is allowed.
    for (int i = 0; i < 2048; ++i)
        ASSERT_EQ (buffer.getSample (0, i), buffer.getSample (1, i));
}

TEST (EqStage, UpdateAndRunAllocateNothingAfterPreparation)
{
    KELPWIRE_REQUIRE_ALLOCATION_COUNTER();
    EqStage eq;
    eq.prepare();
    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    // A single impulse gives the filters something other than silence to work on.
    buffer.setSample (0, 0, 1.0f);

    // The scope opens after prepare() and the buffer's creation, which may allocate; the updates
    // and runs that follow may not.
    kelpwire::test::AllocationScope scope;
    // First design after preparation, a new rate, and moved controls.
    apply (eq, 48000.0, {});
    eq.process (buffer, true);
    apply (eq, 44100.0, { 3, 3, 3, 0.5f, 0.5f, 3, 0.2f });
    eq.process (buffer, true);
    EXPECT_EQ (scope.count(), 0u);
}
} // namespace
