#include "FxContour.h"
#include "fx_measure.h"

#include <gtest/gtest.h>

#include <array>
#include <numeric>

using gravik::dsp::FxContour;
using namespace fxtest;

namespace
{
constexpr std::array<double, 10> kCentres { 31.25, 62.5, 125, 250, 500, 1000, 2000, 4000, 8000, 16000 };
constexpr double kQ = 1.4;

using Gains = std::array<float, 10>;

// Contour prepared at `rate`, switched on, with its fade settled at 1 on
// silence, and the given band gains applied.
struct Fixture
{
    FxContour contour;
    double rate;

    explicit Fixture (double sampleRate, const Gains& gains, bool cabinet = true) : rate (sampleRate)
    {
        contour.prepare (rate, 512);
        contour.setCabinet (cabinet);
        for (int b = 0; b < 10; ++b)
            contour.setBandGain (b, gains[static_cast<size_t> (b)]);
        contour.on = true;
        std::vector<std::vector<float>> silence (2, std::vector<float> (static_cast<size_t> (0.2 * rate), 0.0f));
        runBlocks (silence, 512, [this] (auto& b) { contour.process (b); });
    }

    // Impulse response of the first channel, `seconds` long.
    std::vector<float> impulseResponse (double seconds)
    {
        std::vector<std::vector<float>> x (2, std::vector<float> (static_cast<size_t> (seconds * rate), 0.0f));
        x[0][0] = 1.0f;
        x[1][0] = 1.0f;
        runBlocks (x, 512, [this] (auto& b) { contour.process (b); });
        return x[0];
    }
};

// The design frequency of a band: its centre limited to 0.49 x rate.
double designFrequency (int band, double rate) { return std::min (kCentres[static_cast<size_t> (band)], 0.49 * rate); }

bool isActive (float db) { return std::abs (db) > 0.05f; }

// Make-up gain computed independently in double from the cookbook design.
double expectedMakeup (const Gains& gains, double rate, bool cabinet)
{
    const auto& weights = cabinet ? gravik::dsp::kMakeupWeight : gravik::dsp::kMakeupWeightNoCab;
    double sw = 0, swp = 0;
    for (int i = 0; i < 96; ++i)
    {
        const double f = 30.0 * std::pow (16000.0 / 30.0, i / 95.0);
        const double w = 2.0 * kPi * f / rate;
        double p = 1.0;
        for (int b = 0; b < 10; ++b)
        {
            const float g = std::clamp (gains[static_cast<size_t> (b)], -12.0f, 12.0f);
            if (isActive (gains[static_cast<size_t> (b)]))
                p *= std::norm (peakingSection (designFrequency (b, rate), rate, kQ, g).response (w));
        }
        sw += weights[static_cast<size_t> (i)];
        swp += weights[static_cast<size_t> (i)] * p;
    }
    const double mean = swp / sw;
    return std::pow (10.0, -10.0 * std::log10 (mean) * 0.53 / 20.0);
}

// Measured magnitude (dB) of an impulse response at frequency f.
double measuredDb (const std::vector<float>& h, double f, double rate)
{
    return toDb (std::abs (dftAt (h.data(), static_cast<int> (h.size()), 2.0 * kPi * f / rate)));
}

const std::vector<Gains> kCurves {
    Gains { 12, -12, 12, -12, 12, -12, 12, -12, 12, -12 },
    Gains { 9, 6, 3, 0, -3, -6, -3, 0, 4, 8 },
    Gains { 0, 0, 0, 0, 12, 0, 0, 0, 0, 0 },
    Gains { -12, -12, -12, -12, -12, -12, -12, -12, -12, -12 },
    Gains { 0.04f, 2, 0.04f, 0, 15, -0.05f, 0.06f, 0, 0, -20 }, // inactive, clamped and edge values
};
} // namespace

TEST (FxContourTables, WeightTablesHaveMeanOneAndAnalysisPointsSpanTheBand)
{
    const double sumCab = std::accumulate (gravik::dsp::kMakeupWeight.begin(), gravik::dsp::kMakeupWeight.end(), 0.0);
    const double sumNoCab = std::accumulate (gravik::dsp::kMakeupWeightNoCab.begin(), gravik::dsp::kMakeupWeightNoCab.end(), 0.0);
    EXPECT_NEAR (sumCab, 96.0, 0.01);
    EXPECT_NEAR (sumNoCab, 96.0, 0.01);
    EXPECT_NEAR (gravik::dsp::makeupFrequency (0), 30.0, 1e-9);
    EXPECT_NEAR (gravik::dsp::makeupFrequency (95), 16000.0, 1e-6);
    // The cabinet table nearly ignores the extremes that a cabinet removes.
    EXPECT_LT (gravik::dsp::kMakeupWeight[0], gravik::dsp::kMakeupWeightNoCab[0]);
    EXPECT_LT (gravik::dsp::kMakeupWeight[90], gravik::dsp::kMakeupWeightNoCab[90]);
}

// Each band at +12 and -12 dB, measured at its own centre from the impulse
// response; the make-up is divided out. Includes rates where the 16 kHz band
// must be pulled down to 0.49 x rate.
struct CentreCase
{
    double rate;
    int band;
    float gain;
};

class FxContourCentre : public ::testing::TestWithParam<CentreCase>
{
};

TEST_P (FxContourCentre, BandReachesItsGainAtItsCentre)
{
    const auto c = GetParam();
    Gains gains {};
    gains[static_cast<size_t> (c.band)] = c.gain;
    Fixture fx (c.rate, gains);
    const auto h = fx.impulseResponse (2.0);
    const double f = designFrequency (c.band, c.rate);
    const double measured = measuredDb (h, f, c.rate) - toDb (fx.contour.makeupGain());
    EXPECT_NEAR (measured, c.gain, 0.01) << "band " << c.band << " at " << f << " Hz, rate " << c.rate;
    // A boost is a peak: half an octave away the gain is clearly smaller.
    const double off = measuredDb (h, f / std::sqrt (2.0), c.rate) - toDb (fx.contour.makeupGain());
    EXPECT_LT (std::abs (off), std::abs (measured) - 3.0);
}

static std::vector<CentreCase> centreCases()
{
    std::vector<CentreCase> cases;
    for (int band = 0; band < 10; ++band)
        for (float g : { 12.0f, -12.0f })
            cases.push_back ({ 48000.0, band, g });
    cases.push_back ({ 44100.0, 9, 12.0f });
    cases.push_back ({ 32000.0, 9, 12.0f }); // designed at 15680 Hz
    cases.push_back ({ 32000.0, 9, -12.0f });
    cases.push_back ({ 96000.0, 0, 12.0f });
    return cases;
}

INSTANTIATE_TEST_SUITE_P (Bands, FxContourCentre, ::testing::ValuesIn (centreCases()));

// The whole curve, measured at the 96 analysis frequencies, against the
// product of the cookbook responses computed in double, times the make-up.
class FxContourCurve : public ::testing::TestWithParam<size_t>
{
};

TEST_P (FxContourCurve, ResponseMatchesCookbookProductAtAnalysisPoints)
{
    const auto& gains = kCurves[GetParam()];
    const double rate = 48000.0;
    Fixture fx (rate, gains);
    const auto h = fx.impulseResponse (2.0);
    const double makeup = expectedMakeup (gains, rate, true);

    double worst = 0.0;
    for (int i = 0; i < 96; ++i)
    {
        const double f = 30.0 * std::pow (16000.0 / 30.0, i / 95.0);
        const double w = 2.0 * kPi * f / rate;
        std::complex<double> expected = makeup;
        for (int b = 0; b < 10; ++b)
            if (isActive (gains[static_cast<size_t> (b)]))
                expected *= peakingSection (designFrequency (b, rate), rate, kQ, std::clamp (gains[static_cast<size_t> (b)], -12.0f, 12.0f)).response (w);
        const double diff = measuredDb (h, f, rate) - toDb (std::abs (expected));
        worst = std::max (worst, std::abs (diff));
        EXPECT_NEAR (diff, 0.0, 0.01) << "point " << i << " at " << f << " Hz";
    }
    RecordProperty ("worst_db", std::to_string (worst));
}

INSTANTIATE_TEST_SUITE_P (Curves, FxContourCurve, ::testing::Range<size_t> (0, 5));

// The make-up against the independent double computation, cabinet on and off.
TEST (FxContourMakeup, MatchesIndependentComputationWithAndWithoutCabinet)
{
    for (const auto& gains : kCurves)
        for (bool cabinet : { true, false })
            for (double rate : { 44100.0, 48000.0, 96000.0 })
            {
                Fixture fx (rate, gains, cabinet);
                EXPECT_NEAR (fx.contour.makeupGain() / expectedMakeup (gains, rate, cabinet), 1.0, 1e-5)
                    << "cabinet " << cabinet << " rate " << rate;
            }
}

TEST (FxContourMakeup, CabinetSwitchRecomputesAndBoostsAreOffsetByAboutHalf)
{
    Gains gains {};
    gains[4] = 12.0f;
    gains[5] = 12.0f;
    Fixture fx (48000.0, gains, true);
    const float withCab = fx.contour.makeupGain();
    EXPECT_LT (withCab, 1.0f);
    fx.contour.setCabinet (false);
    EXPECT_NEAR (fx.contour.makeupGain() / expectedMakeup (gains, 48000.0, false), 1.0, 1e-5);
    EXPECT_NE (fx.contour.makeupGain(), withCab);

    // Measured: the weighted mean power of the actual response (from its
    // impulse response), and 53 % of it in decibels undone.
    for (bool cabinet : { true, false })
    {
        Gains cut;
        cut.fill (-12.0f);
        Fixture all (48000.0, cut, cabinet);
        const auto h = all.impulseResponse (2.0);
        const auto& weights = cabinet ? gravik::dsp::kMakeupWeight : gravik::dsp::kMakeupWeightNoCab;
        double sw = 0.0, swp = 0.0;
        for (int i = 0; i < 96; ++i)
        {
            const double f = 30.0 * std::pow (16000.0 / 30.0, i / 95.0);
            const double magnitude = std::abs (dftAt (h.data(), static_cast<int> (h.size()), 2.0 * kPi * f / 48000.0)) / all.contour.makeupGain();
            sw += weights[static_cast<size_t> (i)];
            swp += weights[static_cast<size_t> (i)] * magnitude * magnitude;
        }
        const double weightedDb = 10.0 * std::log10 (swp / sw);
        EXPECT_LT (weightedDb, -12.0); // overlapping cuts go deeper than one band
        EXPECT_NEAR (toDb (all.contour.makeupGain()), -0.53 * weightedDb, 0.02) << "cabinet " << cabinet;
    }
}

TEST (FxContourBands, InactiveClampedAndTinyChangesLeaveEverythingAlone)
{
    FxContour contour;
    contour.prepare (48000.0, 256);

    contour.setBandGain (3, 0.04f);
    EXPECT_FALSE (contour.bandActive (3));
    EXPECT_EQ (contour.makeupGain(), 1.0f);

    contour.setBandGain (3, 0.06f);
    EXPECT_TRUE (contour.bandActive (3));

    contour.setBandGain (2, 13.0f);
    EXPECT_EQ (contour.bandGain (2), 12.0f);
    const auto before = contour.bandFilter (2);
    const float makeupBefore = contour.makeupGain();
    contour.setBandGain (2, 20.0f); // still 12 after the clamp
    contour.setBandGain (2, 11.995f); // under 0.01 dB
    EXPECT_EQ (contour.bandFilter (2).b0, before.b0);
    EXPECT_EQ (contour.bandFilter (2).a2, before.a2);
    EXPECT_EQ (contour.makeupGain(), makeupBefore);

    contour.setBandGain (-1, 6.0f);
    contour.setBandGain (10, 6.0f);
    EXPECT_EQ (contour.makeupGain(), makeupBefore);
}

TEST (FxContourProcess, InactiveBandsPassTheSignalUnchanged)
{
    Gains gains {};
    gains[0] = 0.04f;
    gains[7] = -0.05f;
    Fixture fx (48000.0, gains);
    auto x = whiteNoise (4096, 0.5f, 3);
    std::vector<std::vector<float>> io { x, x };
    runBlocks (io, 300, [&] (auto& b) { fx.contour.process (b); });
    EXPECT_EQ (io[0], x);
    EXPECT_EQ (io[1], x);
}

TEST (FxContourProcess, OffAndFadedIsBitExactAndMonoLeavesSecondChannelAlone)
{
    Gains gains {};
    gains[5] = 9.0f;
    Fixture fx (48000.0, gains);

    // Mono view over two arrays: only the first is processed.
    auto x = whiteNoise (2048, 0.5f, 5);
    std::vector<float> a = x, b = x;
    float* ptrs[2] = { a.data(), b.data() };
    juce::AudioBuffer<float> mono (ptrs, 1, 2048);
    fx.contour.process (mono);
    EXPECT_NE (a, x);
    EXPECT_EQ (b, x);

    fx.contour.on = false;
    std::vector<std::vector<float>> fadeOut (2, whiteNoise (static_cast<int> (0.2 * 48000), 0.5f, 6));
    runBlocks (fadeOut, 512, [&] (auto& buf) { fx.contour.process (buf); });
    std::vector<std::vector<float>> io { x, x };
    runBlocks (io, 512, [&] (auto& buf) { fx.contour.process (buf); });
    EXPECT_EQ (io[0], x);
    EXPECT_EQ (io[1], x);
}
