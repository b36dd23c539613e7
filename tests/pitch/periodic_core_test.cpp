// The shared engine state: preparation, period tracking and onset detection.

#include "pitch/periodic_core.h"
#include "pitch/sample_engine.h"
#include "pitch_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

using halvex::pitch::detail::PeriodicCore;
using pitchtest::Tone;

namespace
{
// semitones is set before prepare and survives it; the reset test relies on the value still being
// 5 afterwards.
std::unique_ptr<PeriodicCore> preparedCore (double rate, int channels = 1, int semitones = 0)
{
    auto core = std::make_unique<PeriodicCore>();
    core->semitones = semitones;
    core->prepare (rate, channels);
    return core;
}

// Feeds a mono signal sample by sample (channel 1 gets 0 in a stereo core).
void feed (PeriodicCore& core, const std::vector<float>& signal, std::size_t begin = 0, std::size_t end = SIZE_MAX)
{
    // The default end means the whole signal. With begin and end a test can feed one signal in
    // parts and check the core in between.
    end = std::min (end, signal.size());
    float y[2];
    for (std::size_t n = begin; n < end; ++n)
    {
        const float x[2] = { signal[n], 0.0f };
        core.processSample (x, y);
    }
}

// ---------------------------------------------------------------------------
// Preparation

struct RateCase
{
    double rate;
    int decimation;
    // Lags count decimated samples, crossfade counts input samples. At 48 kHz lag 240 times
    // decimation 12 is 2880 samples, the 60 ms of maxPeriod, and a crossfade of 96 is 2 ms.
    int minLag, maxLag, hop, crossfade;
    std::uint64_t ringSize;
};

class CorePreparation : public ::testing::TestWithParam<RateCase>
{
};

TEST_P (CorePreparation, SizesAndConstantsFollowTheRate)
{
    const auto& p = GetParam();
    auto core = preparedCore (p.rate);
    ASSERT_TRUE (core->prepared);
    EXPECT_EQ (core->decimation, p.decimation);
    EXPECT_DOUBLE_EQ (core->decimatedRate, p.rate / p.decimation);
    EXPECT_EQ (core->minLag, p.minLag);
    EXPECT_EQ (core->maxLag, p.maxLag);
    EXPECT_EQ (core->estimateHop, p.hop);
    EXPECT_EQ (core->crossfadeLength, p.crossfade);
    EXPECT_EQ (core->minReadDistance, p.crossfade + 4);
    EXPECT_EQ (core->ringMask + 1, p.ringSize);
    EXPECT_EQ (core->inputRing[0].size(), p.ringSize);
    EXPECT_EQ (core->inputRing[1].size(), p.ringSize) << "both rings exist also for one channel";
    EXPECT_EQ (core->crossfadeTable.size(), static_cast<std::size_t> (p.crossfade));
    EXPECT_DOUBLE_EQ (core->defaultPeriod, 0.024 * p.rate);
    EXPECT_DOUBLE_EQ (core->maxPeriod, 0.06 * p.rate);
    EXPECT_DOUBLE_EQ (core->period, core->defaultPeriod);
    EXPECT_TRUE (core->headsPending);
    // 99 lies outside the -12 to 12 that ratioTable covers, so it equals no valid setting and
    // stands for none applied yet.
    EXPECT_EQ (core->appliedSemitones, 99);
}

// The ring holds 0.16 s plus 256 samples, rounded up to a power of two: 48000 needs 7936 and gets
// 8192, 96000 needs 15616 and gets 16384. The rate becomes the test name, so two cases must not
// share one.
INSTANTIATE_TEST_SUITE_P (CommonRates, CorePreparation,
                          ::testing::Values (RateCase { 44100, 11, 9, 240, 64, 88, 8192 },
                                             RateCase { 48000, 12, 8, 240, 64, 96, 8192 },
                                             RateCase { 96000, 24, 8, 240, 64, 192, 16384 },
                                             RateCase { 192000, 48, 8, 240, 64, 384, 32768 },
                                             RateCase { 8000, 2, 8, 240, 64, 16, 2048 },
                                             RateCase { 768000, 192, 8, 240, 64, 1536, 131072 }),
                          [] (const auto& info) { return std::to_string (static_cast<int> (info.param.rate)); });

TEST (CorePreparation, InvariantsHoldAcrossTheWholeRateRange)
{
    // Odd rates give decimated rates away from 4 kHz; the fixed arrays of the
    // tracker must still hold every lag and every refinement.
    for (double rate = 8000.0; rate <= 768000.0; rate *= 1.037)
    {
        auto core = preparedCore (rate, 2);
        SCOPED_TRACE (rate);
        EXPECT_GE (core->decimation, 2);
        EXPECT_LE (core->decimation, halvex::pitch::detail::kMaxDecimation);
        EXPECT_LE (core->minLag, core->maxLag);
        EXPECT_LE (core->maxLag, halvex::pitch::detail::kMaxSearchLag);
        const auto size = core->ringMask + 1;
        EXPECT_EQ (size & core->ringMask, 0u) << "ring size is a power of two";
        // Together with the next check this says the ring is the smallest power of two that fits.
        // At 48 kHz 8192 holds the needed 7936 and half of it, 4096, does not. The 1.0 leaves room
        // for rounding.
        EXPECT_GE (static_cast<double> (size), 0.16 * core->sampleRate + 256.0 - 1.0);
        EXPECT_LT (static_cast<double> (size) / 2.0, 0.16 * core->sampleRate + 256.0);
    }
}

TEST (CorePreparation, InvalidRatesLeaveTheCoreUnprepared)
{
    // NaN fails every ordered comparison, so a check written as rate <= 0 would let it through,
    // and so would positive infinity.
    for (double rate : { 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity() })
    {
        PeriodicCore core;
        core.prepare (rate, 1);
        EXPECT_FALSE (core.prepared) << rate;

        // An earlier preparation keeps its sizes but is no longer valid.
        auto again = preparedCore (48000.0);
        again->prepare (rate, 1);
        EXPECT_FALSE (again->prepared) << rate;
        EXPECT_EQ (again->inputRing[0].size(), 8192u);
    }
}

TEST (CorePreparation, RatesOutsideTheRangeAreClampedAndChannelCountsLimited)
{
    // 4000 Hz must give the same core as 8000 Hz, so the sizes are compared with a real 8000 Hz
    // core and not with fixed numbers.
    auto low = preparedCore (4000.0);
    auto floor = preparedCore (8000.0);
    EXPECT_DOUBLE_EQ (low->sampleRate, 8000.0);
    EXPECT_EQ (low->decimation, floor->decimation);
    EXPECT_EQ (low->ringMask, floor->ringMask);
    EXPECT_DOUBLE_EQ (preparedCore (2.0e6)->sampleRate, 768000.0);

    // Requested and resulting channel counts: the limits are 1 and 2, so zero and negative
    // requests give mono and 5 gives stereo.
    const std::pair<int, int> counts[] = { { 0, 1 }, { -3, 1 }, { 1, 1 }, { 2, 2 }, { 5, 2 } };
    for (auto [asked, got] : counts)
        EXPECT_EQ (preparedCore (48000.0, asked)->channels, got) << asked;
}

TEST (CorePreparation, CrossfadeRisesFromZeroTowardsOneAndRatiosAreSemitones)
{
    auto core = preparedCore (48000.0);
    const auto& table = core->crossfadeTable;
    EXPECT_EQ (table.front(), 0.0f);
    for (std::size_t i = 1; i < table.size(); ++i)
        EXPECT_GT (table[i], table[i - 1]) << i;
    // The last of the 96 entries stops one step short of the full quarter wave: sin² at 95/96 of
    // it is about 0.9997, above 0.99 but below one.
    EXPECT_LT (table.back(), 1.0f);
    EXPECT_GT (table.back(), 0.99f);
    // The weights follow sin² of a quarter wave.
    for (std::size_t i = 0; i < table.size(); i += 7)
    {
        const double s = std::sin (0.5 * std::numbers::pi * static_cast<double> (i) / static_cast<double> (table.size()));
        EXPECT_NEAR (table[i], s * s, 1e-6) << i;
    }
    // ratioTable is indexed by semitones + 12, so -12 is entry 0 and +12 is entry 24.
    for (int k = -12; k <= 12; ++k)
        EXPECT_NEAR (core->ratioTable[k + 12], std::exp2 (k / 12.0), 1e-15) << k;
    // Unison and the octaves have exact binary values and are compared without tolerance, so a
    // setting of 0 cannot detune the signal.
    EXPECT_EQ (core->ratioTable[0], 0.5);
    EXPECT_EQ (core->ratioTable[12], 1.0);
    EXPECT_EQ (core->ratioTable[24], 2.0);
}

TEST (CoreReset, ClearsHistoryButKeepsSizesAndSetting)
{
    auto core = preparedCore (48000.0, 2, 5);
    feed (*core, pitchtest::makeTone (Tone::harmonic, 110.0, 48000.0, 0.5));
    // Without a lock here the reset would have less to clear, and the checks below could pass for
    // nothing.
    ASSERT_TRUE (core->locked);
    core->resetState();
    EXPECT_FALSE (core->locked);
    EXPECT_EQ (core->samplesSeen, 0u);
    EXPECT_EQ (core->onsetCount, 0u);
    EXPECT_EQ (core->decimatedCount, 0);
    EXPECT_EQ (core->period, core->defaultPeriod);
    EXPECT_EQ (core->pitchRatio, 1.0);
    // The applied value goes back to 99 while semitones stays 5, so the two differ and the setting
    // counts as not yet applied.
    EXPECT_EQ (core->appliedSemitones, 99);
    EXPECT_TRUE (core->headsPending);
    EXPECT_EQ (core->semitones, 5);
    EXPECT_TRUE (core->prepared);
    EXPECT_EQ (core->inputRing[1].size(), 8192u);
    for (float v : core->inputRing[0])
        ASSERT_EQ (v, 0.0f);
}

// ---------------------------------------------------------------------------
// Period tracking

TEST (PeriodTracking, SteadyTone110HzLocksNearTheTruePeriod)
{
    auto core = preparedCore (48000.0);
    const auto tone = pitchtest::makeTone (Tone::sine, 110.0, 48000.0, 1.0);

    // Watch the lock being taken: it needs a second full search agreeing
    // with the first.
    std::size_t lockedAt = 0;
    float y[2];
    for (std::size_t n = 0; n < tone.size(); ++n)
    {
        const float x[2] = { tone[n], 0.0f };
        // Comparing the flag around the call lets confirmCount be checked at the very sample that
        // takes the lock.
        const bool wasLocked = core->locked;
        core->processSample (x, y);
        if (! wasLocked && core->locked && lockedAt == 0)
        {
            lockedAt = n;
            EXPECT_EQ (core->confirmCount, 2);
        }
    }
    EXPECT_GT (lockedAt, 0u);
    EXPECT_LT (lockedAt, 9600u) << "locked within 200 ms";
    EXPECT_TRUE (core->locked);
    // The true period is 436.36 samples; half a sample is about 0.11 percent, or two cents.
    EXPECT_NEAR (core->period, 48000.0 / 110.0, 0.5);
}

struct TrackCase
{
    double rate;
    double frequency;
    Tone tone;
    int channels;
};

class PeriodTrackingTable : public ::testing::TestWithParam<TrackCase>
{
};

TEST_P (PeriodTrackingTable, LocksOnThePeriodWithinATenthOfAPercent)
{
    const auto& p = GetParam();
    auto core = preparedCore (p.rate, p.channels);
    const auto tone = pitchtest::makeTone (p.tone, p.frequency, p.rate, 0.6);
    float y[2];
    for (float v : tone)
    {
        // Stereo: the same signal on both channels, the right one at half level.
        const float x[2] = { v, 0.5f * v };
        core->processSample (x, y);
    }
    EXPECT_TRUE (core->locked);
    // A bright tone correlates as well at whole multiples of its period,
    // and the search can settle on one; a splice of a whole number of
    // periods keeps the pitch, so any multiple is a valid result. A sine
    // settles on the period itself.
    const double ratio = core->period / (p.rate / p.frequency);
    // 329.6 Hz has a period of 145.6 samples at 48 kHz. Settling on 291.3 gives ratio 2 and
    // passes, while a ratio of 1.5 rounds to 2 and leaves 0.75, which fails.
    const double multiple = std::round (ratio);
    // A ratio below 0.5 rounds to 0, so this rejects periods shorter than half the true one.
    EXPECT_GE (multiple, 1.0);
    EXPECT_NEAR (ratio / multiple, 1.0, 1e-3) << core->period << " vs " << p.rate / p.frequency;
    if (p.tone == Tone::sine)
    {
        EXPECT_EQ (multiple, 1.0);
    }
    EXPECT_LE (core->period, core->maxPeriod + 1.0);
}

INSTANTIATE_TEST_SUITE_P (
    Fundamentals, PeriodTrackingTable,
    ::testing::Values (TrackCase { 48000, 82.41, Tone::sine, 1 }, TrackCase { 48000, 82.41, Tone::harmonic, 1 },
                       TrackCase { 48000, 146.8, Tone::harmonic, 2 }, TrackCase { 48000, 246.9, Tone::sine, 2 },
                       TrackCase { 48000, 329.6, Tone::harmonic, 1 }, TrackCase { 44100, 110.0, Tone::harmonic, 2 },
                       TrackCase { 96000, 196.0, Tone::harmonic, 1 }, TrackCase { 8000, 110.0, Tone::sine, 1 },
                       TrackCase { 768000, 110.0, Tone::harmonic, 1 }));

TEST (PeriodTracking, ALockedPeriodIsHeldByNarrowRefinements)
{
    // Once locked on a steady tone, estimates take the quick path up to
    // seven times in a row; the full search forced after that agrees, so
    // the lock never drops.
    auto core = preparedCore (48000.0);
    const auto tone = pitchtest::makeTone (Tone::sine, 110.0, 48000.0, 2.0);
    // dropped is judged only after the first lock, because the core is unlocked anyway until then.
    bool lockedOnce = false, dropped = false;
    int longestRun = 0;
    float y[2];
    for (float v : tone)
    {
        const float x[2] = { v, 0.0f };
        core->processSample (x, y);
        if (lockedOnce && ! core->locked)
            dropped = true;
        lockedOnce = lockedOnce || core->locked;
        longestRun = std::max (longestRun, core->quickAccepts);
    }
    EXPECT_TRUE (lockedOnce);
    EXPECT_FALSE (dropped);
    // Equality checks both sides: a smaller number would mean the quick path ended early, a larger
    // one that the full search was not forced in time.
    EXPECT_EQ (longestRun, 7);
    EXPECT_NEAR (core->period, 48000.0 / 110.0, 0.5);
}

// A fresh core has seen no input. The two fields get values that would stand out if kept, so
// finding them unchanged shows that nothing was written. 436.25 is exact in binary and needs no
// tolerance.
TEST (PeriodTracking, ARefinementWithoutEnergyChangesNothing)
{
    auto core = preparedCore (48000.0);
    core->refineConfidence = 0.37;
    core->refineAtEdge = true;
    EXPECT_EQ (core->refineRawPeriod<1> (436.25, false), 436.25);
    EXPECT_EQ (core->refineConfidence, 0.37);
    EXPECT_TRUE (core->refineAtEdge);
}

TEST (PeriodTracking, RefinementFindsAFractionalPeriodFromANearbyGuess)
{
    auto core = preparedCore (48000.0);
    // Derives the frequency from the wanted period. 0.2 s are 9600 samples, enough to fill the
    // 8192-sample ring before the refinements start.
    const double f = 48000.0 / 301.3;
    feed (*core, pitchtest::makeTone (Tone::harmonic, f, 48000.0, 0.2));
    // The guesses lie on both sides, up to 5.3 samples off. None is within 0.15 of the answer, so
    // returning a guess unchanged would fail.
    for (double guess : { 296.0, 301.0, 306.0 })
    {
        const double refined = core->refineRawPeriod<1> (guess, false);
        EXPECT_NEAR (refined, 301.3, 0.15) << guess;
        EXPECT_GT (core->refineConfidence, 0.99);
        // A best match at the edge of the searched range could still improve beyond it, so the
        // flag has to be clear for a real peak.
        EXPECT_FALSE (core->refineAtEdge);
    }
}

TEST (PeriodTracking, NoiseGivesNoLockAndTheDefaultPeriod)
{
    auto core = preparedCore (48000.0);
    // A lock needs two full searches that agree, which noise without a repeating period does not
    // give; the period stays at its 24 ms default.
    feed (*core, pitchtest::makeNoise (48000, 0.5f, 7));
    EXPECT_FALSE (core->locked);
    EXPECT_EQ (core->period, core->defaultPeriod);
}

TEST (PeriodTracking, SilenceAfterAToneReturnsToTheDefaultPeriod)
{
    auto core = preparedCore (48000.0);
    auto signal = pitchtest::makeTone (Tone::sine, 110.0, 48000.0, 0.5);
    // The tone fills the first 24000 samples and resize adds as many zeros, so the split below
    // falls on the boundary and the lock can be checked before the silence.
    signal.resize (48000, 0.0f);
    feed (*core, signal, 0, 24000);
    ASSERT_TRUE (core->locked);
    feed (*core, signal, 24000);
    EXPECT_FALSE (core->locked);
    EXPECT_EQ (core->period, core->defaultPeriod);
}

TEST (PeriodTracking, FollowsANewNote)
{
    auto core = preparedCore (48000.0);
    auto a = pitchtest::makeTone (Tone::harmonic, 110.0, 48000.0, 0.4, 0.3f);
    const auto b = pitchtest::makeTone (Tone::harmonic, 164.8, 48000.0, 0.4, 0.6f);
    a.insert (a.end(), b.begin(), b.end());
    feed (*core, a);
    EXPECT_TRUE (core->locked);
    // Unlike the table above, this accepts the period of 291.3 samples alone and no multiple of
    // it.
    EXPECT_NEAR (core->period, 48000.0 / 164.8, 0.5);
}

// ---------------------------------------------------------------------------
// Onsets and attacks

TEST (Onsets, SilenceHasNoOnsetNoAttackAndNoEstimate)
{
    auto core = preparedCore (48000.0, 2, -5);
    feed (*core, std::vector<float> (48000, 0.0f));
    EXPECT_EQ (core->onsetCount, 0u);
    EXPECT_EQ (core->attackCount, 0u);
    EXPECT_EQ (core->period, core->defaultPeriod);
    // The candidate is checked besides the period because it would reveal an estimate that was not
    // confirmed.
    EXPECT_EQ (core->candidatePeriod, core->defaultPeriod);
    EXPECT_EQ (core->confirmCount, 0);
    EXPECT_FALSE (core->locked);
}

TEST (Onsets, AnAbruptStartIsOneOnsetMarkedAtItsBeginning)
{
    const double rate = 48000.0;
    const std::size_t start = 9600;
    auto core = preparedCore (rate);
    const auto signal = pitchtest::makeTone (Tone::harmonic, 110.0, rate, 1.0, 0.5f, start, 1.0);

    std::size_t onsetSample = 0;
    float y[2];
    for (std::size_t n = 0; n < signal.size(); ++n)
    {
        const float x[2] = { signal[n], 0.0f };
        const auto before = core->onsetCount;
        core->processSample (x, y);
        if (core->onsetCount != before && onsetSample == 0)
        {
            onsetSample = n;
            // An onset discards the old estimate within the same call, so the new note starts
            // unlocked and from the default period.
            EXPECT_EQ (core->period, core->defaultPeriod);
            EXPECT_FALSE (core->locked);
        }
    }
    EXPECT_EQ (core->onsetCount, 1u);
    EXPECT_GE (onsetSample, start);
    EXPECT_LT (onsetSample, start + 480) << "detected within 10 ms";
    // The attack is placed where the low-band power began to rise: the end
    // of the first decimation block after the start.
    EXPECT_EQ (core->attackCount, 1u);
    EXPECT_GE (core->lastAttack, start);
    // Blocks are 12 samples and 9600 is a multiple of 12, so the first block of the tone ends at
    // 9611. These bounds and the remainder check together leave 9611 or 9623.
    EXPECT_LT (core->lastAttack, start + 2 * static_cast<std::uint64_t> (core->decimation));
    EXPECT_EQ ((core->lastAttack + 1) % static_cast<std::uint64_t> (core->decimation), 0u);
}

TEST (Onsets, EveryNoteIsMarkedAtItsOwnStart)
{
    // Notes after 150 ms of silence each: every attack lands in the first
    // decimation block of its note.
    const double rate = 48000.0;
    std::vector<float> signal;
    std::vector<std::size_t> starts;
    for (int note = 0; note < 3; ++note)
    {
        auto part = pitchtest::makeTone (Tone::harmonic, 98.0 * (1 + 0.3 * note), rate, 0.4, 0.4f, 7200, 1.1);
        pitchtest::fadeOut (part, 1440);
        // Must run before the insert, while signal.size() is still the position where this part
        // begins; the tone follows 7200 samples later.
        starts.push_back (signal.size() + 7200);
        signal.insert (signal.end(), part.begin(), part.end());
    }
    auto core = preparedCore (rate);
    std::vector<std::uint64_t> marks;
    float y[2];
    for (float v : signal)
    {
        const float x[2] = { v, 0.0f };
        const auto before = core->attackCount;
        core->processSample (x, y);
        if (core->attackCount != before)
            marks.push_back (core->lastAttack);
    }
    ASSERT_EQ (marks.size(), starts.size());
    for (std::size_t i = 0; i < marks.size(); ++i)
    {
        EXPECT_GE (marks[i], starts[i]) << i;
        EXPECT_LT (marks[i], starts[i] + 12) << i;
    }
}

TEST (Onsets, APickAttackIsMarkedWhereTheHighBandBeganToRise)
{
    const double rate = 48000.0;
    auto core = preparedCore (rate);
    auto note = pitchtest::makeTone (Tone::sine, 110.0, rate, 0.3, 0.3f, 480);
    pitchtest::fadeOut (note, 1440);
    feed (*core, note);
    // High-band attacks count only once a note has begun, so the burst needs this onset before it.
    ASSERT_EQ (core->onsetCount, 1u);

    // A quiet 8 kHz burst starting inside a decimation block: the mark goes
    // to the first sample of that block.
    std::vector<float> burst (9600, 0.0f);
    // 4805 is 400 blocks of 12 plus 5. With whole blocks fed before it, the burst begins five
    // samples into a block and the mark must fall five samples earlier.
    const std::size_t offset = 4805;
    for (std::size_t n = 0; n < 480; ++n)
        burst[offset + n] = 0.003f * static_cast<float> (std::sin (2.0 * std::numbers::pi * 8000.0 * static_cast<double> (n) / rate + 0.5));
    const auto base = core->samplesSeen;
    const auto attacks = core->attackCount;
    feed (*core, burst);
    ASSERT_EQ (core->attackCount, attacks + 1);
    // lastAttack counts from the last reset, so the offset is moved by the samples already seen.
    const auto absolute = base + offset;
    // A low-band onset is marked at the last sample of its block, a high-band attack at the first.
    EXPECT_EQ (core->lastAttack, absolute - absolute % 12);
}

TEST (Onsets, ASecondOnsetInsideTheHoldOffIsIgnored)
{
    // A quiet note, then a much louder one 30 ms or 100 ms later. Only the
    // later jump lies outside the 50 ms hold-off.
    for (auto [gapMs, expected] : { std::pair { 30.0, 1u }, std::pair { 100.0, 2u } })
    {
        const double rate = 48000.0;
        const std::size_t start = 4800;
        // At 48 samples per millisecond the jump comes 1440 or 4800 samples after the start, on
        // either side of the 2400 of the hold-off.
        const auto jump = start + static_cast<std::size_t> (gapMs * 48.0);
        auto signal = pitchtest::makeTone (Tone::sine, 110.0, rate, 0.5, 0.01f, start);
        for (std::size_t n = jump; n < signal.size(); ++n)
            signal[n] *= 50.0f;

        auto core = preparedCore (rate);
        bool estimatedDuringHoldOff = false;
        float y[2];
        for (std::size_t n = 0; n < signal.size(); ++n)
        {
            const float x[2] = { signal[n], 0.0f };
            const int confirmBefore = core->confirmCount;
            const double candidateBefore = core->candidatePeriod;
            core->processSample (x, y);
            // An estimate shows as a higher confirmCount or a new candidate; a falling count is
            // not taken as one.
            if (core->lfHoldoff > 0 && (core->confirmCount > confirmBefore || core->candidatePeriod != candidateBefore))
                estimatedDuringHoldOff = true;
        }
        EXPECT_EQ (core->onsetCount, expected) << gapMs << " ms";
        EXPECT_FALSE (estimatedDuringHoldOff);
    }
}

TEST (Onsets, AttacksCloserThanTwentyMillisecondsAreIgnored)
{
    struct Case
    {
        std::size_t gap;
        std::uint64_t attacks;
    };
    // 20 ms at 48 kHz are 960 samples and the limit itself counts: 959 is ignored, 960 gives a
    // second attack.
    for (auto c : { Case { 959, 1 }, Case { 960, 2 }, Case { 2000, 2 } })
    {
        auto core = preparedCore (48000.0);
        // Silence adds no attacks of its own, so attackCount reflects the two direct calls alone.
        feed (*core, std::vector<float> (1000, 0.0f));
        core->markAttack (0);
        feed (*core, std::vector<float> (c.gap, 0.0f));
        core->markAttack (0);
        EXPECT_EQ (core->attackCount, c.attacks) << c.gap;
    }
}

TEST (Onsets, ResyncRequestsDependOnTheShiftDirection)
{
    // Three notes 300 ms apart; count the re-sync requests the analysis makes.
    struct Case
    {
        int semitones;
        int requests;
    };
    // For the same three notes, unison asks for no re-sync, the shift up for two and the shift
    // down for three.
    for (auto c : { Case { 0, 0 }, Case { 5, 2 }, Case { -5, 3 } })
    {
        const double rate = 48000.0;
        std::vector<float> signal;
        for (int note = 0; note < 3; ++note)
        {
            // 150 ms of silence, an abrupt start, a smooth 30 ms release.
            auto part = pitchtest::makeTone (Tone::harmonic, 110.0 * (1 + note * 0.25), rate, 0.45, 0.4f, 7200, 0.7);
            pitchtest::fadeOut (part, 1440);
            signal.insert (signal.end(), part.begin(), part.end());
        }
        auto core = preparedCore (rate, 1, c.semitones);
        int requests = 0;
        float y[2];
        for (float v : signal)
        {
            const float x[2] = { v, 0.0f };
            // Runs the stages one by one instead of processSample, so the flag can be read between
            // analysis and rendering. before is taken after applySemitones, which keeps a request
            // raised by the setting out of the count.
            core->applySemitones();
            const bool before = core->resyncPending;
            core->analyseSample (x);
            if (core->resyncPending && ! before)
                ++requests;
            core->renderSample (y);
        }
        EXPECT_EQ (core->onsetCount, 3u);
        EXPECT_EQ (core->attackCount, 3u);
        EXPECT_EQ (requests, c.requests) << c.semitones;
    }
}

TEST (Onsets, PickAttacksBeforeTheFirstNoteMarkNothing)
{
    // Short, quiet 8 kHz bursts: energy in the high band only.
    const double rate = 48000.0;
    std::vector<float> bursts (48000, 0.0f);
    // The bursts start 300 ms apart, far beyond the 20 ms minimum between attacks, so that rule
    // cannot hide one. 480 samples hold 80 whole cycles of 8 kHz.
    for (std::size_t start : { 4800u, 19200u, 33600u })
        for (std::size_t n = 0; n < 480; ++n)
            bursts[start + n] = 0.003f * static_cast<float> (std::sin (2.0 * std::numbers::pi * 8000.0 * n / rate));

    auto core = preparedCore (rate, 1, -3);
    feed (*core, bursts);
    EXPECT_EQ (core->onsetCount, 0u);
    EXPECT_EQ (core->attackCount, 0u);

    // After a note the same bursts are pick attacks.
    auto note = pitchtest::makeTone (Tone::sine, 110.0, rate, 0.3, 0.3f, 480);
    pitchtest::fadeOut (note, 1440);
    feed (*core, note);
    ASSERT_EQ (core->onsetCount, 1u);
    const auto attacks = core->attackCount;
    // The same input now gives three attacks and still no onset, since bursts in the high band do
    // not trigger the low-band detector.
    feed (*core, bursts);
    EXPECT_EQ (core->onsetCount, 1u);
    EXPECT_EQ (core->attackCount, attacks + 3);
}

TEST (Onsets, TheSecondChannelAloneIsAnalysedLikeTheFirst)
{
    const double rate = 48000.0;
    const auto signal = pitchtest::makeTone (Tone::harmonic, 98.0, rate, 0.8, 0.4f, 3000, 0.3);
    // Two cores with equal settings get the same signal on opposite channels, so a difference can
    // come from the channel handling alone.
    auto left = preparedCore (rate, 2, -7);
    auto right = preparedCore (rate, 2, -7);
    float y[2];
    for (float v : signal)
    {
        const float a[2] = { v, 0.0f };
        const float b[2] = { 0.0f, v };
        left->processSample (a, y);
        right->processSample (b, y);
    }
    EXPECT_EQ (left->onsetCount, 1u);
    EXPECT_EQ (right->onsetCount, left->onsetCount);
    EXPECT_EQ (right->attackCount, left->attackCount);
    EXPECT_EQ (right->lastAttack, left->lastAttack);
    EXPECT_TRUE (right->locked);
    EXPECT_NEAR (right->period, left->period, 1e-9);
}

// ---------------------------------------------------------------------------
// Robustness

TEST (CoreRobustness, AnInvalidInputSampleDoesNotStopTheTracking)
{
    const double rate = 48000.0;
    auto signal = pitchtest::makeTone (Tone::sine, 110.0, rate, 1.5);
    // The bad samples come half a second in, which leaves a full second to recover. A NaN that
    // reached a recursive filter state would stay there, since each new value is computed from the
    // old one.
    signal[24000] = std::numeric_limits<float>::quiet_NaN();
    signal[24001] = std::numeric_limits<float>::infinity();
    auto core = preparedCore (rate, 1, 4);
    feed (*core, signal);
    EXPECT_TRUE (std::isfinite (core->lfFast));
    EXPECT_TRUE (std::isfinite (core->hfSlow));
    EXPECT_TRUE (core->locked);
    EXPECT_NEAR (core->period, rate / 110.0, 0.5);
}

TEST (CoreRobustness, DetectorStatesSettleToZeroInSilence)
{
    // Decaying one-pole states must not linger as subnormal numbers.
    const double rate = 48000.0;
    auto signal = pitchtest::makeTone (Tone::harmonic, 110.0, rate, 0.3);
    signal.resize (static_cast<std::size_t> (3 * rate), 0.0f);
    auto core = preparedCore (rate, 2);
    feed (*core, signal);
    // The comparison has to be exact: a subnormal leftover would pass any usual tolerance.
    for (const auto& ch : core->antiAliasState)
        for (float v : ch)
            EXPECT_EQ (v, 0.0f);
    for (float v : { core->hfState[0], core->hfState[1], core->hfFast, core->hfSlow, core->lfFast, core->lfSlow })
        EXPECT_EQ (v, 0.0f);
}
} // namespace
