// Level matching: the amplifier level match and the cabinet-stage level at the
// documented operating points, and the interpolation between table points.
#include "LevelMatch.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kelpwire::levels;

namespace
{
// Decibels here are amplitude ratios, hence the divisor 20: -20 dB gives 0.1.
float dbToLinear (float db) { return std::pow (10.0f, db / 20.0f); }

struct AmpMatchCase
{
    bool channelB;
    float g;
    float referenceDb; // NaN when not checked
    float levelMatchDb;
};

class AmpLevelMatch : public ::testing::TestWithParam<AmpMatchCase>
{
};

TEST_P (AmpLevelMatch, MatchesTheDocumentedLevels)
{
    const auto& c = GetParam();
    // A comparison with NaN is false, so EXPECT_NEAR against an unchecked reference would fail;
    // the guard skips it and the level match is still tested.
    if (! std::isnan (c.referenceDb))
    {
        EXPECT_NEAR (ampReferenceMatchGainDb (c.channelB, c.g), c.referenceDb, 1.0e-3f);
    }
    EXPECT_NEAR (ampLevelMatchDb (c.channelB, c.g), c.levelMatchDb, 1.0e-3f);
}

// At position 1 the level match lies 5.64 dB below the reference on channel A (-6.0458 to
// -11.6858) and 9.64 dB below it on channel B. Position 0.2 must repeat the values of 1, and 12
// those of 9.
INSTANTIATE_TEST_SUITE_P (Points, AmpLevelMatch,
                          ::testing::Values (AmpMatchCase { false, 1.0f, -6.0458f, -11.6858f },
                                             AmpMatchCase { false, 6.0f, NAN, -5.6971f },
                                             AmpMatchCase { false, 6.25f, NAN, -5.4491f },
                                             AmpMatchCase { true, 1.0f, 1.5211f, -8.1189f },
                                             AmpMatchCase { true, 9.0f, NAN, -13.1749f },
                                             // Outside the control's range the ends hold.
                                             AmpMatchCase { false, 0.2f, -6.0458f, -11.6858f },
                                             AmpMatchCase { true, 12.0f, NAN, -13.1749f }));

TEST (AmpLevelMatch, LinearGainAtTheLowestPositionOfChannelA)
{
    // 10^(-11.6858 / 20) is 0.2604, so this is the first table case again, seen as a linear gain.
    EXPECT_NEAR (dbToLinear (ampLevelMatchDb (false, 1.0f)), 0.2604f, 1.0e-4f);
}

// A cabinet level has two parts, decibels and a linear factor, and the gain is their product once
// the decibels are converted. Checking them apart shows which one moved.
struct CabCase
{
    int cabinet;
    bool ampBypassed;
    bool channelB;
    float g;
    float db;
    float factor;
};

class CabinetLevelRule : public ::testing::TestWithParam<CabCase>
{
};

TEST_P (CabinetLevelRule, MatchesTheDocumentedLevels)
{
    const auto& c = GetParam();
    const auto level = cabinetLevel (c.cabinet, c.ampBypassed, c.channelB, c.g);
    EXPECT_NEAR (level.db, c.db, 1.0e-3f);
    EXPECT_NEAR (level.factor, c.factor, 1.0e-6f);
}

// With the amplifier bypassed, cabinet 1 gives -13.2744 dB for both channel and gain pairs, so
// neither may enter that branch. Choice 4 stays at 0 dB and factor 1 whether or not the amplifier
// is bypassed.
INSTANTIATE_TEST_SUITE_P (Points, CabinetLevelRule,
                          ::testing::Values (CabCase { 0, true, false, 5.0f, -6.5f, 1.0f },
                                             CabCase { 1, true, false, 5.0f, -13.2744f, 1.0f },
                                             CabCase { 1, true, true, 2.0f, -13.2744f, 1.0f },
                                             CabCase { 0, false, false, 6.0f, 1.78f, 1.855026f },
                                             CabCase { 1, false, false, 1.0f, -8.3184f, 1.1619836f },
                                             CabCase { 4, false, false, 3.0f, 0.0f, 1.0f },
                                             CabCase { 4, true, true, 9.0f, 0.0f, 1.0f },
                                             CabCase { 4, false, true, 1.0f, 0.0f, 1.0f }));

TEST (CabinetLevelRule, CabinetOffWithTheAmplifierRunningIsTheDocumentedLinearGain)
{
    const auto level = cabinetLevel (0, false, false, 6.0f);
    // 1.78 dB is a gain of 1.2274, and times 1.855026 that makes 2.2769.
    EXPECT_NEAR (dbToLinear (level.db) * level.factor, 2.2769f, 1.0e-3f);
}

TEST (CabinetLevelRule, FollowsTheMeasuredCurveOfCabinetOneBetweenWholeSteps)
{
    // Measured points from g = 1 to 1.875 of cabinet 1, channel A, plus the
    // constant terms of the rule.
    const float curve[] = { -11.92842f, -12.0843115f, -12.237235f, -12.363685f,
                            -12.428722f, -12.394953f, -12.243099f, -11.990611f };
    for (int k = 0; k < 8; ++k)
    {
        // One step of 0.125 is one entry of a 65-point table, so each pass lands on a table point
        // and no interpolation enters.
        const float g = 1.0f + 0.125f * k;
        // At g = 1 the sum is -11.92842 + 1.95 + 1.66 = -8.3184 dB, the value the case table above
        // expects for cabinet 1 on channel A.
        EXPECT_NEAR (cabinetLevel (1, false, false, g).db, curve[k] + 1.95f + cabOnMatchDb (0, g), 1.0e-4f) << g;
    }
}

TEST (Interpolation, IsLinearBetweenNeighbouringEntriesOfEveryTable)
{
    // Halfway between two 65-point entries and between two 11-point entries.
    for (bool channelB : { false, true })
    {
        const auto ch = channelB ? 1u : 0u;
        for (int i = 0; i < 64; i += 7)
        {
            // The 65 entries cover 1 to 9 in steps of 1/8: i = 7 gives 1.875 and 2.0, with the
            // midpoint at 1.9375. Steps of 7 end at i = 63, so the last interval is covered too.
            const float g0 = 1.0f + i / 8.0f, g1 = 1.0f + (i + 1) / 8.0f;
            const float mid = 0.5f * (g0 + g1);
            const auto& row = kAmpReferenceMatchGainDb[ch];
            EXPECT_NEAR (lookup65 (row, mid), 0.5f * (row[(size_t) i] + row[(size_t) i + 1]), 1.0e-5f);
            EXPECT_NEAR (lookup65 (row, g0), row[(size_t) i], 1.0e-5f);
        }
        for (int i = 0; i < 10; ++i)
        {
            // The 11 entries lie 0.8 apart, so i = 0 gives g = 1.2, a quarter of the way from 1.0
            // to 1.8. Unlike a midpoint, a quarter shows up swapped interpolation weights.
            const float g = 1.0f + (i + 0.25f) * 0.8f;
            const auto& row = kCabOnMatchDb[ch];
            EXPECT_NEAR (cabOnMatchDb (ch, g), row[(size_t) i] + 0.25f * (row[(size_t) i + 1] - row[(size_t) i]), 1.0e-4f);
        }
        // The whole-step entries of the transfer tables sit at every eighth point.
        for (int c = 1; c <= 3; ++c)
            for (int k = 1; k < 9; ++k)
                EXPECT_FLOAT_EQ (kFinalPathTransferMatchDb[(size_t) c][ch][(size_t) (8 * k)],
                                 kFinalPathTransferWholeStepsDb[(size_t) c][ch][(size_t) k]);
    }
    // Position 9 falls on entry 64, the last one, which has no right neighbour to interpolate
    // towards.
    EXPECT_FLOAT_EQ (lookup65 (kAmpReferenceMatchGainDb[0], 9.0f), 11.062931f);
}
} // namespace
