// The plain pitch-shifting voice (the chamber's shimmer voice).

#include "pitch/periodic_core.h"
#include "pitch/sample_engine.h"
#include "pitch/voice.h"
#include "pitch_test_support.h"

#include "alloc_counter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using halvex::pitch::Voice;
using pitchtest::Tone;

namespace
{
Voice preparedVoice (int semitones, double rate = 48000.0, int channels = 1)
{
    Voice v;
    v.setSemitones (semitones);
    v.prepare (rate, 512, channels);
    return v;
}

// Runs a mono signal through the voice in blocks of `block` samples.
std::vector<float> run (Voice& voice, std::vector<float> signal, int block = 64)
{
    for (std::size_t n = 0; n < signal.size(); n += static_cast<std::size_t> (block))
        voice.process (signal.data() + n, static_cast<int> (std::min<std::size_t> (static_cast<std::size_t> (block), signal.size() - n)));
    return signal;
}

TEST (Voice, AtZeroSemitonesTheOutputIsTheInputDelayedByTheHeadStart)
{
    // The heads start minReadDistance + defaultPeriod behind the input and
    // never jump at unity: 100 + 1152 samples at 48 kHz.
    auto voice = preparedVoice (0);
    auto input = pitchtest::makeNoise (24000, 0.9f, 3);
    // An isolated impulse as well, to see the delay at a glance.
    std::fill (input.begin(), input.begin() + 2000, 0.0f);
    input[1000] = 1.0f;
    const auto out = run (voice, input, 100);

    constexpr std::size_t delay = 1252;
    for (std::size_t n = 0; n < delay; ++n)
        ASSERT_EQ (out[n], 0.0f) << n;
    EXPECT_EQ (out[1000 + delay], 1.0f);
    for (std::size_t n = delay; n < out.size(); ++n)
        ASSERT_EQ (out[n], input[n - delay]) << n;
}

TEST (Voice, AtZeroSemitonesAFractionalHeadStartInterpolates)
{
    // At 44.1 kHz: 88 + 4 samples plus a default period of 1058.4.
    auto voice = preparedVoice (0, 44100.0);
    auto input = pitchtest::makeTone (Tone::sine, 200.0, 44100.0, 0.5);
    const auto out = run (voice, input);
    const double delay = 92.0 + 1058.4;
    // Linear interpolation of a 200 Hz sine at 44.1 kHz is exact to 1e-4.
    for (std::size_t n = 2000; n < out.size(); n += 37)
    {
        const double t = (static_cast<double> (n) - delay) / 44100.0;
        EXPECT_NEAR (out[n], 0.5 * std::sin (2.0 * std::numbers::pi * 200.0 * t), 1e-4) << n;
    }
}

TEST (Voice, OctaveUpOnASteadyToneGivesTwiceTheFrequency)
{
    for (double f : { 82.41, 110.0, 220.0 })
    {
        auto voice = preparedVoice (12);
        const auto out = run (voice, pitchtest::makeTone (Tone::harmonic, f, 48000.0, 1.5, 0.5f));
        const double measured = pitchtest::estimateFrequency (out, 48000.0, 24000, out.size());
        EXPECT_NEAR (pitchtest::cents (measured, 2.0 * f), 0.0, 5.0) << f;
    }
}

TEST (Voice, ReadHeadsKeepTheirDistanceFromTheInput)
{
    // Upward the active head never comes closer than the minimum distance;
    // downward it never lags more than the minimum plus one period; jumps
    // move by one tracked period.
    for (int semitones : { 12, 7, -5, -12 })
    {
        auto core = std::make_unique<halvex::pitch::detail::PeriodicCore>();
        core->semitones = semitones;
        core->prepare (48000.0, 1);
        const auto tone = pitchtest::makeTone (Tone::sine, 110.0, 48000.0, 1.0, 0.5f);
        const double g = core->minReadDistance;
        int jumps = 0;
        double closest = 1e9, farthest = 0.0;
        float y[2];
        for (std::size_t n = 0; n < tone.size(); ++n)
        {
            const float x[2] = { tone[n], 0.0f };
            const bool before = core->crossfading;
            core->processSample (x, y);
            if (n < 9600)
                continue; // locked by now
            if (! before && core->crossfading)
            {
                ++jumps;
                // Both heads moved alike since the jump was decided, so
                // their distances still differ by the jump length.
                const double fresh = core->headDistance (1 - core->activeHead);
                const double old = core->headDistance (core->activeHead);
                EXPECT_NEAR (std::abs (fresh - old), 48000.0 / 110.0, 1.0) << semitones << " at " << n;
            }
            const double d = core->headDistance (core->activeHead);
            closest = std::min (closest, d);
            farthest = std::max (farthest, d);
        }
        EXPECT_GT (jumps, 10) << semitones;
        EXPECT_GE (closest, g - 1.0) << semitones;
        EXPECT_LE (farthest, g + 48000.0 / 110.0 + core->crossfadeLength + 1.0) << semitones;
    }
}

TEST (Voice, ASemitoneChangeWaitsForTheCrossfadeToEnd)
{
    auto core = std::make_unique<halvex::pitch::detail::PeriodicCore>();
    core->semitones = 12;
    core->prepare (48000.0, 1);
    const auto tone = pitchtest::makeTone (Tone::sine, 110.0, 48000.0, 1.0, 0.5f);
    float y[2];
    std::size_t n = 0;
    for (; n < tone.size() && ! core->crossfading; ++n)
    {
        const float x[2] = { tone[n], 0.0f };
        core->processSample (x, y);
    }
    ASSERT_TRUE (core->crossfading);
    core->semitones = 5;
    int samplesInFade = 0;
    for (; core->crossfading; ++n)
    {
        const float x[2] = { tone[n], 0.0f };
        core->processSample (x, y);
        EXPECT_EQ (core->pitchRatio, 2.0);
        ++samplesInFade;
    }
    EXPECT_LT (samplesInFade, core->crossfadeLength);
    const float x[2] = { tone[n], 0.0f };
    core->processSample (x, y);
    EXPECT_NEAR (core->pitchRatio, std::exp2 (5.0 / 12.0), 1e-15);
}

TEST (Voice, AnAttackOnADownwardShiftIsHeardEightAndAHalfMillisecondsLater)
{
    // After silence a note starts; the voice re-places its head so that the
    // attack sounds 408 samples (8.5 ms at 48 kHz) after the position where
    // the analysis placed it, instead of when the slow head would reach it.
    for (int semitones : { -12, -7 })
    {
        auto core = std::make_unique<halvex::pitch::detail::PeriodicCore>();
        core->semitones = semitones;
        core->prepare (48000.0, 1);
        const std::size_t start = 20000;
        const auto note = pitchtest::makeTone (Tone::harmonic, 110.0, 48000.0, 0.6, 0.5f, start, 1.3);
        std::vector<float> out (note.size());
        float y[2];
        for (std::size_t n = 0; n < note.size(); ++n)
        {
            const float x[2] = { note[n], 0.0f };
            core->processSample (x, y);
            out[n] = y[0];
        }
        ASSERT_EQ (core->attackCount, 1u) << semitones;
        // The analysis places the attack at the end of the decimation block
        // in which the note began.
        const auto marked = static_cast<double> (core->lastAttack);
        EXPECT_GE (marked, static_cast<double> (start));
        EXPECT_LT (marked, static_cast<double> (start + 12));
        // The new head reaches the marked position 408 samples after it; it
        // reads the true start, (marked - start) samples earlier in the
        // input, that many samples divided by the ratio sooner. Linear
        // interpolation shows it one sample before.
        const double ratio = std::exp2 (semitones / 12.0);
        const double expected = marked + 408.0 - (marked - static_cast<double> (start)) / ratio - 1.0;
        std::size_t first = 0;
        while (first < out.size() && out[first] == 0.0f)
            ++first;
        EXPECT_NEAR (static_cast<double> (first), expected, 1.0) << semitones;
    }
}

TEST (Voice, AnUpwardShiftDoesNotJumpBackIntoTheSilenceBeforeANote)
{
    // Going up, the head jumps back one period at a time; right after a
    // note that follows silence, a full jump would land in that silence.
    // The head is re-placed at the attack and later jumps are shortened so
    // that they read no earlier than 6 ms after it: the note sounds on
    // without a gap. (The first attack after a reset is left to the heads
    // as they are, so the test plays a second note.)
    for (int semitones : { 12, 7, 3 })
    {
        auto voice = preparedVoice (semitones);
        auto signal = pitchtest::makeTone (Tone::sine, 110.0, 48000.0, 0.5, 0.5f, 4800, 1.0);
        pitchtest::fadeOut (signal, 1440);
        const std::size_t start = signal.size() + 7200;
        const auto second = pitchtest::makeTone (Tone::sine, 146.8, 48000.0, 0.6, 0.5f, 7200, 1.0);
        signal.insert (signal.end(), second.begin(), second.end());
        const auto out = run (voice, signal);

        std::size_t first = start - 200;
        while (out[first] == 0.0f)
            ++first;
        ASSERT_LT (first, start + 1000) << semitones;
        // Every 2 ms from the first sound on holds a clear signal.
        const auto peaks = pitchtest::windowPeaks (out, first, first + 9600, 96);
        for (std::size_t w = 0; w < peaks.size(); ++w)
            EXPECT_GT (peaks[w], 0.1f) << semitones << ": gap " << w * 2 << " ms after the first sound";
    }
}

TEST (Voice, SemitonesAreClamped)
{
    const std::pair<int, int> cases[] = { { 20, 12 }, { 13, 12 }, { 12, 12 }, { 7, 7 }, { 0, 0 }, { -12, -12 }, { -40, -12 } };
    for (auto [asked, stored] : cases)
    {
        Voice v;
        v.setSemitones (asked);
        EXPECT_EQ (v.getSemitones(), stored) << asked;
        v.prepare (48000.0, 64, 1);
        EXPECT_EQ (v.getSemitones(), stored) << "preparation keeps the shift";
        v.reset();
        EXPECT_EQ (v.getSemitones(), stored) << "reset keeps the shift";
    }
}

TEST (Voice, LatencyAndPreparedState)
{
    Voice v;
    EXPECT_FALSE (v.isPrepared());
    EXPECT_EQ (v.getTransportLatencySamples(), 0);
    v.prepare (48000.0, 64, 1);
    EXPECT_TRUE (v.isPrepared());
    EXPECT_EQ (v.getTransportLatencySamples(), 4);
    v.prepare (0.0, 64, 1);
    EXPECT_FALSE (v.isPrepared());
    EXPECT_EQ (v.getTransportLatencySamples(), 0);
    v.prepare (std::numeric_limits<double>::quiet_NaN(), 64, 1);
    EXPECT_FALSE (v.isPrepared());
    v.prepare (96000.0, 64, 2);
    EXPECT_EQ (v.getTransportLatencySamples(), 4);

    Voice taken (std::move (v));
    EXPECT_TRUE (taken.isPrepared());
    EXPECT_FALSE (v.isPrepared()); // NOLINT(bugprone-use-after-move): moved-from behaviour is specified
    EXPECT_EQ (v.getTransportLatencySamples(), 0);
    v.setSemitones (5);
    EXPECT_EQ (v.getSemitones(), 0);
    v.reset();
    std::vector<float> buffer (64, 0.5f);
    v.process (buffer.data(), 64);
    for (float s : buffer)
        ASSERT_EQ (s, 0.0f) << "a voice without a state outputs silence";
    v.prepare (48000.0, 64, 1);
    EXPECT_TRUE (v.isPrepared()) << "prepare creates a new state";

    Voice other = preparedVoice (3);
    other = std::move (taken);
    EXPECT_TRUE (other.isPrepared());
    EXPECT_EQ (other.getSemitones(), 0);
}

TEST (Voice, UnpreparedVoiceWritesSilenceIntoTheFirstTwoChannels)
{
    Voice v;
    std::vector<float> a (32, 1.0f), b (32, 1.0f), c (32, 1.0f);
    float* channels[3] = { a.data(), b.data(), c.data() };
    v.process (channels, 3, 32);
    for (std::size_t i = 0; i < 32; ++i)
    {
        ASSERT_EQ (a[i], 0.0f);
        ASSERT_EQ (b[i], 0.0f);
        ASSERT_EQ (c[i], 1.0f) << "channels beyond the second are not touched";
    }
    // Degenerate calls do nothing.
    v.process (channels, 0, 32);
    v.process (nullptr, 2, 32);
    v.process (channels, 2, 0);
    EXPECT_EQ (c[0], 1.0f);
}

TEST (Voice, AOneChannelVoiceGivenTwoChannelsShiftsTheFirstAndSilencesTheSecond)
{
    auto stereo = preparedVoice (7);
    auto mono = preparedVoice (7);
    auto left = pitchtest::makeTone (Tone::harmonic, 110.0, 48000.0, 0.5);
    auto right = pitchtest::makeTone (Tone::sine, 300.0, 48000.0, 0.5);
    auto reference = left;
    float* channels[2] = { left.data(), right.data() };
    stereo.process (channels, 2, static_cast<int> (left.size()));
    mono.process (reference.data(), static_cast<int> (reference.size()));
    EXPECT_EQ (left, reference);
    for (float s : right)
        ASSERT_EQ (s, 0.0f);
}

TEST (Voice, TwoChannelsShareOneAnalysis)
{
    // Both channels are read by the same heads: a stereo voice fed the same
    // tone at two levels gives outputs in the same ratio.
    auto voice = preparedVoice (-7, 48000.0, 2);
    auto left = pitchtest::makeTone (Tone::harmonic, 130.8, 48000.0, 0.6, 0.5f);
    auto right = left;
    for (auto& s : right)
        s *= 0.25f;
    float* channels[2] = { left.data(), right.data() };
    for (int n = 0; n < static_cast<int> (left.size()); n += 128)
    {
        float* block[2] = { channels[0] + n, channels[1] + n };
        voice.process (block, 2, std::min (128, static_cast<int> (left.size()) - n));
    }
    for (std::size_t i = 0; i < left.size(); ++i)
        ASSERT_NEAR (right[i], 0.25f * left[i], 1e-6f) << i;
}

TEST (Voice, ProcessingAllocatesNothing)
{
    KELPWIRE_REQUIRE_ALLOCATION_COUNTER();
    auto voice = preparedVoice (12, 48000.0, 2);
    auto left = pitchtest::makeTone (Tone::harmonic, 110.0, 48000.0, 1.0, 0.5f, 4800);
    auto right = pitchtest::makeNoise (left.size(), 0.1f, 11);
    {
        kelpwire::test::AllocationScope scope;
        for (std::size_t n = 0; n + 64 <= left.size(); n += 64)
        {
            float* block[2] = { left.data() + n, right.data() + n };
            voice.process (block, 2, 64);
            if (n == 24000)
            {
                voice.setSemitones (-5);
                voice.reset();
            }
        }
        EXPECT_EQ (scope.count(), 0u);
    }
}
} // namespace
