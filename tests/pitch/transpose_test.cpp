// The user's transposer: pitch accuracy, switching timeline, edge cases.

#include "pitch/transpose.h"
#include "pitch/voice.h"
#include "pitch_test_support.h"

#include "alloc_counter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

using halvex::pitch::Transpose;
using halvex::pitch::Voice;
using pitchtest::Tone;

namespace
{
// size() reads the left channel only, so both vectors must have the same length; the tests use it
// as the end index for both.
struct Stereo
{
    std::vector<float> left, right;
    std::size_t size() const { return left.size(); }
};

// Right is a scaled copy of left. A gain other than 1 makes the channels differ, so swapped or
// shared channel state shows up; a gain of -1 gives two channels that sum to zero.
Stereo stereoOf (const std::vector<float>& mono, float rightGain = 1.0f)
{
    Stereo s { mono, mono };
    for (auto& v : s.right)
        v *= rightGain;
    return s;
}

// Processes [begin, end) of a stereo signal in place, in blocks.
template <typename Shifter>
void run (Shifter& shifter, Stereo& s, std::size_t begin, std::size_t end, std::size_t block = 64)
{
    // Indices are absolute, so calls over adjoining ranges feed one continuous signal through the
    // same shifter. The last block is cut to what is left: 100 samples at the default size give
    // blocks of 64 and 36.
    for (std::size_t n = begin; n < end; n += block)
    {
        float* channels[2] = { s.left.data() + n, s.right.data() + n };
        shifter.process (channels, 2, static_cast<int> (std::min (block, end - n)));
    }
}

// The order matters: the switch is set before prepare(), so enabled = true gives an engine that
// shifts from the first sample. To go through warm-up and ramp instead, a test passes false and
// calls setEnabled (true) afterwards.
Transpose transposer (double rate, int semitones, bool enabled, int channels = 2)
{
    Transpose t;
    t.setSemitones (semitones);
    t.setEnabled (enabled);
    t.prepare (rate, 512, channels);
    return t;
}

// ---------------------------------------------------------------------------
// The measuring tool itself

TEST (PitchEstimator, MeasuresKnownTonesWithinHalfACent)
{
    for (Tone tone : { Tone::sine, Tone::harmonic })
        for (double f : { 41.2, 82.41, 110.0, 233.1, 329.6, 659.3 })
        {
            // The phase of 0.4 is multiplied by the harmonic number inside makeTone, so the
            // partials do not line up as plain sines starting at zero.
            const auto x = pitchtest::makeTone (tone, f, 48000.0, 1.0, 0.5f, 0, 0.4);
            EXPECT_NEAR (pitchtest::cents (pitchtest::estimateFrequency (x, 48000.0, 0, x.size()), f), 0.0, 0.5)
                << pitchtest::toneName (tone) << " " << f;
        }
    // A weak fundamental under a strong second harmonic is still found.
    std::vector<float> x (48000);
    // The fundamental has 0.2 / 0.35 = 0.57 of the second harmonic's amplitude. The estimator
    // first picks 200 Hz and steps down an octave only if the lower peak reaches half of the
    // higher one, so 0.57 just lets it move to 100 Hz.
    for (std::size_t n = 0; n < x.size(); ++n)
    {
        const double t = static_cast<double> (n) / 48000.0;
        x[n] = static_cast<float> (0.2 * std::sin (2 * std::numbers::pi * 100 * t) + 0.35 * std::sin (2 * std::numbers::pi * 200 * t));
    }
    EXPECT_NEAR (pitchtest::cents (pitchtest::estimateFrequency (x, 48000.0, 0, x.size()), 100.0), 0.0, 0.5);
}

// ---------------------------------------------------------------------------
// Pitch accuracy

struct ShiftCase
{
    int semitones;
    Tone tone;
    double frequency;
};

// Test names may hold only letters, digits and underscores, so the sign becomes a word and the
// frequency loses its decimals: -7, sine, 164.8 gives "down7_sine_164". Names must stay unique, so
// two frequencies in shiftCases() must not share their whole-number part.
std::string shiftCaseName (const ::testing::TestParamInfo<ShiftCase>& info)
{
    const auto& p = info.param;
    return std::string (p.semitones < 0 ? "down" : "up") + std::to_string (std::abs (p.semitones)) + "_"
           + pitchtest::toneName (p.tone) + "_" + std::to_string (static_cast<int> (p.frequency));
}

class TransposerPitch : public ::testing::TestWithParam<ShiftCase>
{
};

TEST_P (TransposerPitch, ShiftsByTheRatioWithoutDropouts)
{
    // The measurements come in two steps: the pitch of both channels over the last second, then
    // the evenness of the left channel's level, which a pitch reading averaged over a second could
    // hide.
    const auto& p = GetParam();
    const double rate = 48000.0;
    // Switched on before the note, as a player would: warm-up and ramp run
    // on silence, then the note starts abruptly.
    auto t = transposer (rate, p.semitones, false);
    t.setEnabled (true);
    // 4800 samples are 100 ms of silence. The timeline test below expects 1923 samples of warm-up
    // plus 960 of ramp at +5, 2883 in all, so the switch is complete before the note begins.
    const std::size_t start = 4800;
    auto s = stereoOf (pitchtest::makeTone (p.tone, p.frequency, rate, 1.5, 0.5f, start, 0.9), 0.8f);
    // run() works in place, so the input has to be copied before it for the level comparison
    // further down.
    const auto input = s.left;
    run (t, s, 0, s.size());

    // Equal temperament: each semitone multiplies the frequency by 2^(1/12), so 110 Hz at +12
    // becomes 220 Hz and at -12 becomes 55 Hz. The measurement starts at sample 24000, 400 ms
    // after the onset, which keeps the attack out of it.
    const double expected = p.frequency * std::exp2 (p.semitones / 12.0);
    const double measured = pitchtest::estimateFrequency (s.left, rate, 24000, s.size());
    EXPECT_NEAR (pitchtest::cents (measured, expected), 0.0, 5.0) << measured << " Hz, expected " << expected;
    const double right = pitchtest::estimateFrequency (s.right, rate, 24000, s.size());
    EXPECT_NEAR (pitchtest::cents (right, expected), 0.0, 5.0);

    // No dropout: the level over every window of at least 10 ms (a whole
    // number of output periods, so that the waveform's shape does not
    // matter), taken every 5 ms, stays near the steady level, which is
    // that of the input.
    const auto outPeriod = static_cast<std::size_t> (std::lround (rate / expected));
    // Rounds 480 samples up to whole output periods. For 110 Hz at +12 the period is 48000 / 220,
    // rounded to 218, and three periods give 654 samples. For 82.41 Hz at -12 a single period of
    // 1165 samples is already longer than 10 ms.
    const std::size_t window = outPeriod * ((480 + outPeriod - 1) / outPeriod);
    const auto levels = pitchtest::windowRms (s.left, 14400, s.size(), window, 240);
    // The median stands for the steady level because a few low windows barely move it; a mean
    // would sink with the very dropouts the loop below looks for.
    const float steady = pitchtest::median (levels);
    const float inputLevel = pitchtest::median (pitchtest::windowRms (input, 14400, input.size(), window, 240));
    EXPECT_GT (steady, 0.7f * inputLevel);
    EXPECT_LT (steady, 1.3f * inputLevel);
    // Window w starts at sample 14400 + 240 * w, and dividing by 48 turns that into milliseconds:
    // w = 10 is reported as 350 ms. The first window lies 200 ms after the onset.
    for (std::size_t w = 0; w < levels.size(); ++w)
        EXPECT_GT (levels[w], 0.6f * steady) << "dropout in the window at " << (14400 + 240 * w) / 48.0 << " ms";
}

// Builds the full product of 6 shifts, 2 tones and 5 frequencies, 60 cases. The shifts cover both
// ends of the range that the clamping test expects, -12 and 12.
std::vector<ShiftCase> shiftCases()
{
    std::vector<ShiftCase> cases;
    for (int s : { -12, -7, -1, 1, 5, 12 })
        for (Tone tone : { Tone::sine, Tone::harmonic })
            for (double f : { 82.41, 110.0, 164.8, 246.9, 329.6 })
                cases.push_back ({ s, tone, f });
    return cases;
}

INSTANTIATE_TEST_SUITE_P (Shifts, TransposerPitch, ::testing::ValuesIn (shiftCases()), shiftCaseName);

TEST (TransposerPitch, HoldsAtEveryRate)
{
    for (double rate : { 8000.0, 44100.0, 96000.0, 192000.0, 768000.0 })
    {
        // Prepared switched on and with one channel. The whole signal then goes through a single
        // mono call, far longer than the 512 passed to prepare(): at 768 kHz it holds 921600
        // samples.
        auto t = transposer (rate, 7, true, 1);
        auto s = pitchtest::makeTone (Tone::harmonic, 110.0, rate, 1.2, 0.5f);
        t.process (s.data(), static_cast<int> (s.size()));
        // Skips the first 400 ms so that the engine's start from an empty history does not enter
        // the measurement. The estimator averages blocks of 16 samples at 768 kHz, which brings
        // the signal back to 48 kHz.
        const auto begin = static_cast<std::size_t> (0.4 * rate);
        const double measured = pitchtest::estimateFrequency (s, rate, begin, s.size());
        EXPECT_NEAR (pitchtest::cents (measured, 110.0 * std::exp2 (7.0 / 12.0)), 0.0, 5.0) << rate;
    }
}

// ---------------------------------------------------------------------------
// Timeline of the switch

TEST (TransposerTimeline, SwitchedOffPassesUntouched)
{
    // The comparison is exact, not within a tolerance: while switched off, even a gain of 1 that
    // rounded a sample would fail. Noise is used so that a delay by a single sample cannot go
    // unnoticed.
    auto t = transposer (48000.0, 5, false);
    auto s = stereoOf (pitchtest::makeNoise (4800, 0.8f, 5));
    const auto before = s;
    run (t, s, 0, s.size());
    EXPECT_EQ (s.left, before.left);
    EXPECT_EQ (s.right, before.right);
    EXPECT_FALSE (t.isProcessing());
}

// Switches on (+5 at 48 kHz) after a while switched off and follows the
// output against a voice started at the same moment from the same input.
TEST (TransposerTimeline, SwitchingOnWarmsUpThenRampsOverTwentyMilliseconds)
{
    const double rate = 48000.0;
    auto t = transposer (rate, 5, false);
    auto s = stereoOf (pitchtest::makeTone (Tone::harmonic, 110.0, rate, 1.0, 0.5f), 0.5f);
    run (t, s, 0, 4800);
    ASSERT_FALSE (t.isProcessing());

    // The reference voice sees the input from sample 4800 on and nothing earlier. The outputs can
    // match only if the transposer's engine also starts without the samples that passed while it
    // was off.
    Voice reference;
    reference.setSemitones (5);
    reference.prepare (rate, 512, 2);
    Stereo shifted { { s.left.begin() + 4800, s.left.end() }, { s.right.begin() + 4800, s.right.end() } };
    run (reference, shifted, 0, shifted.size());
    // Copying shifted only sets the sizes; the next two lines overwrite the contents. Both copies
    // must be taken before the transposer runs on, since it writes its output into s.
    Stereo dry = shifted;
    std::copy (s.left.begin() + 4800, s.left.end(), dry.left.begin());
    std::copy (s.right.begin() + 4800, s.right.end(), dry.right.begin());

    t.setEnabled (true);
    float* first[2] = { s.left.data() + 4800, s.right.data() + 4800 };
    // The first block after the switch is passed alone to show that isProcessing() turns true at
    // once, although the output is still the untouched input during warm-up.
    t.process (first, 2, 64);
    EXPECT_TRUE (t.isProcessing());
    run (t, s, 4864, s.size());

    // The ramp must begin inside a block: 30 blocks of 64 make 1920 samples, so sample 1923 is the
    // fourth of block 31. A switch that acted only at block borders would fail the exact
    // comparisons.
    const std::size_t warmup = 1923, ramp = 960;
    for (std::size_t i = 0; i < warmup; ++i)
    {
        ASSERT_EQ (s.left[4800 + i], dry.left[i]) << i;
        ASSERT_EQ (s.right[4800 + i], dry.right[i]) << i;
    }
    // During the ramp the output lies between input and shifted signal, at
    // a share rising by 1/960 per sample.
    for (std::size_t i = warmup; i < warmup + ramp; ++i)
    {
        // With out = x + share * (y - x), the share is (out - x) / (y - x). Where y and x nearly
        // meet, the division would magnify rounding errors, so those samples are left out. The
        // first ramp sample expects 1/960, the last one 960/960.
        const double out = s.left[4800 + i], x = dry.left[i], y = shifted.left[i];
        if (std::abs (y - x) > 0.05)
        {
            EXPECT_NEAR ((out - x) / (y - x), static_cast<double> (i - warmup + 1) / 960.0, 1e-4) << i;
        }
    }
    // From here the comparison is exact, so the output must be the voice's own samples, with no
    // leftover blending arithmetic that could change the last bit.
    for (std::size_t i = warmup + ramp; i < dry.size(); ++i)
    {
        ASSERT_EQ (s.left[4800 + i], shifted.left[i]) << i;
        ASSERT_EQ (s.right[4800 + i], shifted.right[i]) << i;
    }
}

TEST (TransposerTimeline, SwitchingOffFadesOutThenPassesUntouched)
{
    const double rate = 48000.0;
    auto t = transposer (rate, 7, true);
    auto s = stereoOf (pitchtest::makeTone (Tone::harmonic, 110.0, rate, 1.0, 0.5f), 0.7f);
    const auto dry = s;
    run (t, s, 0, 24000);
    // Guards against an empty pass: if the engine were not shifting here, the output would equal
    // the input and there would be no fade to observe.
    ASSERT_NE (s.left[23999], dry.left[23999]);

    t.setEnabled (false);
    // One long block holds the whole fade and what follows it.
    float* channels[2] = { s.left.data() + 24000, s.right.data() + 24000 };
    t.process (channels, 2, 4800);
    EXPECT_FALSE (t.isProcessing()) << "disengaged after the block in which the fade ended";

    // Falling by 1/960 per sample, the share is 1/960 at offset 958 and 0 at offset 959. The lower
    // bound leaves room for late samples that happen to round to the input. If nothing differed, 0
    // - 24000 would wrap to a huge unsigned value and fail the upper bound.
    std::size_t lastTouched = 0;
    for (std::size_t i = 24000; i < 28800; ++i)
        if (s.left[i] != dry.left[i])
            lastTouched = i;
    EXPECT_GE (lastTouched - 24000, 955u);
    EXPECT_LE (lastTouched - 24000, 960u) << "the sample where the share reaches 0 is the input";
    // The shifted share falls linearly: estimate it against the samples a
    // fully shifted transposer gives for the same input.
    auto full = transposer (rate, 7, true);
    // Starts from the dry signal at sample 0, so this engine has the same history as the faded
    // one. Its samples are then the y of the blend, even though the two runs use different block
    // lengths.
    auto all = dry;
    run (full, all, 0, 28800);
    for (std::size_t i = 24000; i < 24000 + 950; ++i)
    {
        const double out = s.left[i], x = dry.left[i], y = all.left[i];
        if (std::abs (y - x) > 0.05)
        {
            EXPECT_NEAR ((out - x) / (y - x), 1.0 - static_cast<double> (i - 24000 + 1) / 960.0, 1e-4) << i;
        }
    }

    run (t, s, 28800, s.size());
    for (std::size_t i = 28800; i < s.size(); ++i)
        ASSERT_EQ (s.left[i], dry.left[i]);
    EXPECT_FALSE (t.isProcessing());
}

TEST (TransposerTimeline, AtZeroSemitonesTheInputPassesWhileTheEngineRuns)
{
    // Switched on after prepare(), so the run spans the warm-up and the time after it. The output
    // must equal the input bit for bit in both, while isProcessing() shows that the engine has not
    // been bypassed.
    auto t = transposer (48000.0, 0, false);
    t.setEnabled (true);
    auto s = stereoOf (pitchtest::makeTone (Tone::harmonic, 110.0, 48000.0, 0.5, 0.5f));
    const auto dry = s;
    run (t, s, 0, s.size());
    EXPECT_EQ (s.left, dry.left);
    EXPECT_EQ (s.right, dry.right);
    EXPECT_TRUE (t.isProcessing());
}

TEST (TransposerTimeline, AShiftToZeroIsImmediateAndBackRampsWithoutWarmUp)
{
    const double rate = 48000.0;
    auto t = transposer (rate, 7, true);
    auto s = stereoOf (pitchtest::makeTone (Tone::harmonic, 110.0, rate, 1.0, 0.5f));
    const auto dry = s;
    run (t, s, 0, 19200);
    ASSERT_NE (s.left[19199], dry.left[19199]);

    // The engine is expected to keep running at a shift of 0, which is why the later change back
    // to 7 needs no warm-up.
    t.setSemitones (0);
    run (t, s, 19200, 28800);
    for (std::size_t i = 19200; i < 28800; ++i)
        ASSERT_EQ (s.left[i], dry.left[i]) << "no ramp down at a shift of 0";

    t.setSemitones (7);
    run (t, s, 28800, s.size());
    // Blended from the very next sample, fully shifted 20 ms later.
    EXPECT_NE (s.left[28800], dry.left[28800]);
    // The first ramp sample carries a share of 1/960. Input and shifted signal both stay within
    // 0.5, so they differ by at most 1 and the step is at most about 0.001, well under the limit.
    EXPECT_NEAR (s.left[28800], dry.left[28800], 0.01f);
    std::size_t blended = 0;
    auto reference = transposer (rate, 7, true);
    auto ref = dry;
    run (reference, ref, 0, 19200);
    reference.setSemitones (0);
    run (reference, ref, 19200, 28800);
    reference.setSemitones (7);
    // The reference changes its shift at the same samples but takes the last stretch in blocks of
    // 4096 instead of 64, so the ramp falls within one block here and spreads over 15 there.
    run (reference, ref, 28800, ref.size(), 4096);
    EXPECT_EQ (s.left, ref.left) << "block sizes do not change the result";
    for (std::size_t i = 28800; i < s.size(); ++i)
        if (s.left[i] != dry.left[i])
            blended = i;
    // blended holds the last index where output and input differ. It must be the final sample,
    // which shows that the shift is still in effect at the end.
    EXPECT_EQ (blended, s.size() - 1);
}

TEST (TransposerTimeline, PreparedWhileSwitchedOnIsShiftedAtOnce)
{
    const double rate = 48000.0;
    auto t = transposer (rate, -3, true);
    EXPECT_TRUE (t.isProcessing());
    // The phase of 0.5 makes the input non-zero from its first sample, so the zeros checked at the
    // end come from the engine and not from a tone that starts at zero.
    auto s = stereoOf (pitchtest::makeTone (Tone::harmonic, 110.0, rate, 0.5, 0.5f, 0, 0.5));

    Voice reference;
    reference.setSemitones (-3);
    reference.prepare (rate, 512, 2);
    auto expected = s;
    run (reference, expected, 0, expected.size());

    run (t, s, 0, s.size());
    EXPECT_EQ (s.left, expected.left) << "no warm-up and no ramp";
    EXPECT_EQ (s.right, expected.right);
    for (std::size_t i = 0; i < 100; ++i)
        ASSERT_EQ (s.left[i], 0.0f) << "the heads start in the empty history";
}

TEST (TransposerTimeline, ReEnablingDuringTheFadeOutRampsBackWithoutReset)
{
    const double rate = 48000.0;
    auto t = transposer (rate, 5, true);
    auto s = stereoOf (pitchtest::makeTone (Tone::harmonic, 110.0, rate, 1.0, 0.5f));
    const auto dry = s;
    run (t, s, 0, 24000);
    t.setEnabled (false);
    // 320 of the 960 fade samples pass, so the share is 2/3 when the switch goes back on. Climbing
    // at the same rate it reaches 1 after another 320 samples; the exact comparison starts after
    // 400.
    run (t, s, 24000, 24320);
    EXPECT_TRUE (t.isProcessing()) << "still fading";
    t.setEnabled (true);
    run (t, s, 24320, s.size());

    auto reference = transposer (rate, 5, true);
    auto ref = dry;
    run (reference, ref, 0, ref.size());
    // The engine kept running, so 20 ms after the share is back at 1 the
    // output equals an uninterrupted transposer's.
    for (std::size_t i = 24320 + 400; i < s.size(); ++i)
        ASSERT_EQ (s.left[i], ref.left[i]) << i;
}

// ---------------------------------------------------------------------------
// Edge cases

TEST (TransposerEdges, InvalidRatesLeaveItUnpreparedAndTheAudioUntouched)
{
    // NaN fails every ordered comparison, so a plain "rate <= 0" test would let it through, and
    // infinity would pass it as well. That is why both are listed beside zero and a negative rate.
    for (double rate : { 0.0, -44100.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
    {
        auto t = transposer (rate, 7, true);
        EXPECT_EQ (t.getLatencySamples(), 0) << rate;
        EXPECT_FALSE (t.isProcessing()) << rate;
        auto s = stereoOf (pitchtest::makeNoise (1024, 0.5f, 9));
        const auto dry = s;
        run (t, s, 0, s.size());
        EXPECT_EQ (s.left, dry.left) << rate;
        EXPECT_EQ (s.right, dry.right) << rate;

        // A valid preparation afterwards works again.
        t.prepare (48000.0, 512, 2);
        EXPECT_EQ (t.getLatencySamples(), 4);
        // setEnabled() is not called again: the switch set before the failed preparation has to
        // survive it and take effect now.
        EXPECT_TRUE (t.isProcessing());
    }
}

TEST (TransposerEdges, AOneChannelTransposerSilencesASecondChannel)
{
    const double rate = 48000.0;
    auto t = transposer (rate, 4, false, 1);
    t.setEnabled (true);
    auto s = stereoOf (pitchtest::makeTone (Tone::sine, 110.0, rate, 0.5, 0.5f));
    const auto dry = s;
    run (t, s, 0, s.size());
    // Warm-up: untouched; ramp: the right channel falls as dry * (1 - share).
    for (std::size_t i = 0; i < 1923; ++i)
        ASSERT_EQ (s.right[i], dry.right[i]);
    // The second channel has no shifted signal, which leaves only the dry part of the blend.
    // Sample 1923 expects 1 - 1/960 and sample 2882 expects 0. Values near zero are skipped
    // because the ratio would be dominated by rounding.
    for (std::size_t i = 1923; i < 1923 + 960; i += 10)
        if (std::abs (dry.right[i]) > 0.05f)
        {
            EXPECT_NEAR (s.right[i] / dry.right[i], 1.0 - static_cast<double> (i - 1922) / 960.0, 1e-4) << i;
        }
    for (std::size_t i = 1923 + 960; i < s.size(); ++i)
        ASSERT_EQ (s.right[i], 0.0f);
    EXPECT_NE (s.left[s.size() - 1], dry.left[s.size() - 1]);
}

TEST (TransposerEdges, NullChannelsAreSkippedAndExtraChannelsUntouched)
{
    const double rate = 48000.0;
    auto mono = pitchtest::makeTone (Tone::harmonic, 110.0, rate, 0.5, 0.5f);
    auto reference = mono;
    auto t1 = transposer (rate, -5, true);
    auto t2 = transposer (rate, -5, true);
    std::vector<float> third (mono.size(), 0.25f);
    // Both transposers are prepared for two channels; one gets a null pointer in second place, the
    // other a channel count of 1. The third channel lies beyond the prepared count and must keep
    // its constant 0.25.
    float* withNull[3] = { mono.data(), nullptr, third.data() };
    t1.process (withNull, 3, static_cast<int> (mono.size()));
    float* single[1] = { reference.data() };
    t2.process (single, 1, static_cast<int> (reference.size()));
    EXPECT_EQ (mono, reference) << "a null second channel reads as 0, like a missing one";
    for (float v : third)
        ASSERT_EQ (v, 0.25f);

    // Degenerate calls return at once.
    t1.process (nullptr, 2, 64);
    t1.process (withNull, 0, 64);
    t1.process (withNull, 2, -1);
    EXPECT_TRUE (t1.isProcessing());
}

TEST (TransposerEdges, SettingsAreClampedAndMovedFromHandlesDoNothing)
{
    Transpose t;
    EXPECT_FALSE (t.isEnabled());
    EXPECT_FALSE (t.isProcessing());
    EXPECT_EQ (t.getLatencySamples(), 0);
    // The last pair leaves -2 stored, and the move further down relies on that value to show that
    // the settings travel with the state.
    for (auto [asked, stored] : { std::pair { 13, 12 }, std::pair { 99, 12 }, std::pair { -13, -12 }, std::pair { -2, -2 } })
    {
        t.setSemitones (asked);
        EXPECT_EQ (t.getSemitones(), stored);
    }
    t.setEnabled (true);
    EXPECT_TRUE (t.isEnabled());
    // Unprepared: untouched.
    std::vector<float> block (64, 0.3f);
    t.process (block.data(), 64);
    for (float v : block)
        ASSERT_EQ (v, 0.3f);

    Transpose taken = std::move (t);
    EXPECT_TRUE (taken.isEnabled());
    EXPECT_EQ (taken.getSemitones(), -2);
    // On a moved-from object the setters have no state to write to, so the getters must go on
    // reporting off and 0.
    t.setEnabled (true); // NOLINT(bugprone-use-after-move): moved-from behaviour is specified
    t.setSemitones (4);
    t.reset();
    EXPECT_FALSE (t.isEnabled());
    EXPECT_EQ (t.getSemitones(), 0);
    EXPECT_EQ (t.getLatencySamples(), 0);
    t.process (block.data(), 64);
    for (float v : block)
        ASSERT_EQ (v, 0.3f);
    t.prepare (48000.0, 64, 2);
    EXPECT_EQ (t.getLatencySamples(), 4) << "prepare creates a new state";
    // Also shows that the setEnabled (true) on the moved-from object was not remembered: the new
    // state starts switched off.
    EXPECT_FALSE (t.isProcessing());

    Transpose other;
    other = std::move (taken);
    EXPECT_TRUE (other.isEnabled());
}

struct HardSignal
{
    const char* name;
    std::vector<float> samples;
};

TEST (TransposerEdges, HardSignalsGiveFiniteBoundedOutput)
{
    const std::size_t n = 48000;
    std::vector<HardSignal> signals;
    signals.push_back ({ "silence", std::vector<float> (n, 0.0f) });
    signals.push_back ({ "dc", std::vector<float> (n, 1.0f) });
    signals.push_back ({ "negative dc", std::vector<float> (n, -1.0f) });
    signals.push_back ({ "full-scale noise", pitchtest::makeNoise (n, 1.0f, 21) });
    std::vector<float> nyquist (n), square (n), tiny (n);
    for (std::size_t i = 0; i < n; ++i)
    {
        nyquist[i] = (i & 1) ? -1.0f : 1.0f;
        // A half period of 218 samples gives 48000 / 436, about 110 Hz, with full-scale jumps at
        // each edge.
        square[i] = ((i / 218) & 1) ? -1.0f : 1.0f;
        // 1e-30 is still a normal float, but the product of two such samples, 1e-60, lies below
        // the float range and becomes 0. Level or similarity sums formed in float would therefore
        // vanish although the signal is not silent.
        tiny[i] = ((i / 100) & 1) ? -1e-30f : 1e-30f;
    }
    signals.push_back ({ "nyquist", nyquist });
    signals.push_back ({ "square", square });
    signals.push_back ({ "subnormal-range square", tiny });

    for (const auto& sig : signals)
        for (int semitones : { -12, 7, 12 })
        {
            auto t = transposer (48000.0, semitones, true);
            // Inverting the right channel makes the pair cancel when summed, so an engine that
            // analysed a plain sum of the channels would see silence.
            auto s = stereoOf (sig.samples, -1.0f);
            run (t, s, 0, s.size());
            for (std::size_t i = 0; i < n; ++i)
            {
                ASSERT_TRUE (std::isfinite (s.left[i]) && std::isfinite (s.right[i])) << sig.name << " " << semitones << " at " << i;
                // The slack of 1e-6 allows for rounding when samples of magnitude 1 are blended.
                ASSERT_LE (std::abs (s.left[i]), 1.0f + 1e-6f) << sig.name;
            }
        }
}

TEST (TransposerEdges, RecoversFromInvalidInputSamples)
{
    const double rate = 48000.0;
    auto t = transposer (rate, -5, true);
    auto s = stereoOf (pitchtest::makeTone (Tone::harmonic, 110.0, rate, 1.5, 0.5f));
    // Each channel gets one invalid value, a sample apart. The finite check starts 12000 samples
    // later and the pitch measurement another 12000 after that, so the estimator never reads a
    // NaN.
    s.left[12000] = std::numeric_limits<float>::quiet_NaN();
    s.right[12001] = -std::numeric_limits<float>::infinity();
    run (t, s, 0, s.size());
    // Once the ring has been overwritten the output is clean and in tune.
    for (std::size_t i = 24000; i < s.size(); ++i)
        ASSERT_TRUE (std::isfinite (s.left[i]) && std::isfinite (s.right[i])) << i;
    const double measured = pitchtest::estimateFrequency (s.left, rate, 36000, s.size());
    EXPECT_NEAR (pitchtest::cents (measured, 110.0 * std::exp2 (-5.0 / 12.0)), 0.0, 5.0);
}

TEST (TransposerRealtime, RandomisedUseStaysBoundedAndAllocationFree)
{
    // Random block lengths, shifts, switch changes, a missing right channel
    // now and then, and a mix of tones, noise and silence at up to full
    // scale. The output is a blend of input samples, so it never exceeds
    // the input's largest magnitude.
    KELPWIRE_REQUIRE_ALLOCATION_COUNTER();
    // The generator is created once with a fixed seed, so the second rate continues the sequence
    // with other choices, and a failure repeats on the next run.
    std::mt19937 rng (1234);
    for (double rate : { 44100.0, 96000.0 })
    {
        auto t = transposer (rate, 3, true);
        const auto length = static_cast<std::size_t> (4.0 * rate);
        auto tone = pitchtest::makeTone (Tone::harmonic, 123.0, rate, 4.0, 1.0f);
        const auto noise = pitchtest::makeNoise (length, 1.0f, 77);
        Stereo s { std::vector<float> (length), std::vector<float> (length) };
        for (std::size_t n = 0; n < length; ++n)
        {
            // Splits the signal into eight equal sections that run twice through tone, noise,
            // silence and an equal mix. Each source stays within 1 and the mix weights add up to
            // 1, so the input does too.
            const std::size_t section = (n * 8) / length;
            const float v = section % 4 == 0 ? tone[n] : section % 4 == 1 ? noise[n] : section % 4 == 2 ? 0.0f : 0.5f * tone[n] + 0.5f * noise[n];
            s.left[n] = v;
            s.right[n] = -v;
        }

        // Opened only after the vectors are filled, so that their allocations are not counted. The
        // setters called in the loop are counted along with process().
        kelpwire::test::AllocationScope scope;
        std::size_t n = 0;
        while (n < length)
        {
            // Lengths run from 1 to 700, so some calls exceed the 512 given to prepare(). The
            // minimum keeps the last block inside the buffers.
            const auto block = std::min<std::size_t> (length - n, 1 + rng() % 700);
            if (rng() % 8 == 0)
                t.setSemitones (static_cast<int> (rng() % 31) - 15);
            if (rng() % 16 == 0)
                t.setEnabled (! t.isEnabled());
            // With a null right channel that stretch of s.right keeps its input, which is within 1
            // as well, so the bound below still applies to it.
            float* channels[2] = { s.left.data() + n, rng() % 10 == 0 ? nullptr : s.right.data() + n };
            t.process (channels, 2, static_cast<int> (block));
            n += block;
        }
        EXPECT_EQ (scope.count(), 0u) << rate;
        for (std::size_t i = 0; i < length; ++i)
        {
            // A NaN makes the comparison false, so this line also catches output that is not a
            // number.
            ASSERT_TRUE (std::abs (s.left[i]) <= 1.0f) << rate << " at " << i;
            ASSERT_TRUE (std::abs (s.right[i]) <= 1.0f) << rate << " at " << i;
        }
    }
}

TEST (TransposerRealtime, ProcessingAllocatesNothing)
{
    KELPWIRE_REQUIRE_ALLOCATION_COUNTER();
    const double rate = 48000.0;
    auto t = transposer (rate, 5, false);
    auto s = stereoOf (pitchtest::makeTone (Tone::harmonic, 110.0, rate, 3.0, 0.5f, 2400), 0.6f);
    kelpwire::test::AllocationScope scope;
    for (std::size_t n = 0; n + 64 <= s.size(); n += 64)
    {
        // Switch on, change the shift, switch off and on again (each
        // switch-on resets the engine inside the block).
        const std::size_t block = n / 64;
        // Off for blocks 450 to 599 of each 600: 9600 samples, ten times the 960-sample fade, so
        // the engine has disengaged before the next switch-on. The 2250 blocks contain four
        // switch-ons, at 0, 600, 1200 and 1800.
        t.setEnabled (block % 600 < 450);
        // Changes the shift every 150 blocks. At block 450 this falls together with switching off,
        // so a new shift also arrives as the fade begins.
        t.setSemitones (block % 300 < 150 ? 5 : -12);
        float* channels[2] = { s.left.data() + n, s.right.data() + n };
        t.process (channels, 2, 64);
    }
    EXPECT_EQ (scope.count(), 0u);
}
} // namespace
