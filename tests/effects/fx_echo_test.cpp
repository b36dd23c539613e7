/*
 * Sends impulses, noise and a sine burst through the echo and checks when the repeats arrive, on
 * which channel and how loud they are, next to checks of its division table and its setting rules.
 * The tests that process audio prepare the echo first, then set its knobs, switch it on and call
 * reset, so that the run starts from settled values. Audio is processed in place, so the buffer
 * that held the input afterwards holds dry signal plus repeats, and small window helpers search it
 * around multiples of the delay. A whole FxBoard is built where a test needs the channel mode,
 * because the board passes that on to its echo.
 */
#include "FxBoard.h"
#include "fx_measure.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using gravik::dsp::FxEcho;
using namespace fxtest;

namespace
{
// Index of the first sample after `from` whose magnitude exceeds `threshold`.
int firstAbove (const std::vector<float>& x, int from, float threshold = 1.0e-9f)
{
    // The search includes `from` itself. Callers looking for a repeat pass 1, so that the dry
    // impulse at index 0 is not taken for it.
    for (int i = from; i < static_cast<int> (x.size()); ++i)
        if (std::abs (x[static_cast<size_t> (i)]) > threshold)
            return i;
    // -1 means nothing exceeded the threshold; callers must check for it before using the result
    // as an index.
    return -1;
}

// Sum of squares over [from, to), with both ends limited to the signal. A window wholly outside it
// gives 0, so a "greater than" check then fails instead of reading out of range.
double energy (const std::vector<float>& x, int from, int to)
{
    double e = 0.0;
    for (int i = std::max (0, from); i < std::min (to, static_cast<int> (x.size())); ++i)
        e += static_cast<double> (x[static_cast<size_t> (i)]) * x[static_cast<size_t> (i)];
    return e;
}
} // namespace

TEST (FxEchoDivisions, NamesAndBeatsAscendAndClamp)
{
    // Indexed by division number, so a new division needs its name here at the same position. The
    // order is by length, not by denominator: 1/32T (0.0833 beats) comes before 1/64D (0.09375
    // beats).
    const char* names[] = { "1/64T", "1/64", "1/32T", "1/64D", "1/32", "1/16T", "1/32D", "1/16", "1/8T", "1/16D", "1/8",
                            "1/4T", "1/8D", "1/4", "1/2T", "1/4D", "1/2", "1/1T", "1/2D", "1/1", "1/1D" };
    for (int i = 0; i < FxEcho::kNumDivisions; ++i)
    {
        EXPECT_STREQ (FxEcho::divisionName (i), names[i]);
        if (i > 0)
        {
            EXPECT_GT (FxEcho::divisionBeats (i), FxEcho::divisionBeats (i - 1)) << i;
        }

        // The name describes the length: 1/N of a whole note (4 beats),
        // times 2/3 for a triplet and 3/2 for a dotted value.
        std::string name = names[i];
        // Worked example: "1/8D" ends in D, so the factor is 1.5 and "1/8" remains. Dropping the
        // leading "1/" leaves 8, and 4 / 8 * 1.5 = 0.75 beats.
        double factor = 1.0;
        if (name.back() == 'T')
        {
            factor = 2.0 / 3.0;
            name.pop_back();
        }
        else if (name.back() == 'D')
        {
            factor = 1.5;
            name.pop_back();
        }
        const double denominator = std::stod (name.substr (2));
        EXPECT_DOUBLE_EQ (FxEcho::divisionBeats (i), 4.0 / denominator * factor) << names[i];
    }
    // Indices outside the table give its nearest end: 21 is the first one past the last entry,
    // whose length is 4 * 1.5 = 6 beats.
    EXPECT_STREQ (FxEcho::divisionName (-5), "1/64T");
    EXPECT_STREQ (FxEcho::divisionName (21), "1/1D");
    EXPECT_DOUBLE_EQ (FxEcho::divisionBeats (99), 6.0);
    EXPECT_DOUBLE_EQ (FxEcho::divisionBeats (-1), 1.0 / 24.0);
}

TEST (FxEchoSettings, FeedbackMixAndTempoRules)
{
    FxEcho echo;
    echo.prepare (48000.0, 512);

    // One knob value goes to both setters. Feedback is 0.99 times the knob limited to 0..1, so it
    // stays below unity. The mix rises 1.25 times as fast and is full from 0.8 on: 0.4 gives 0.396
    // feedback but 0.5 wet.
    struct Row
    {
        float knob, feedback, wet;
    };
    for (const auto& r : { Row { 1.0f, 0.99f, 1.0f }, Row { 0.4f, 0.396f, 0.5f }, Row { 0.8f, 0.792f, 1.0f },
                           Row { -0.2f, 0.0f, 0.0f }, Row { 2.0f, 0.99f, 1.0f }, Row { 0.0f, 0.0f, 0.0f } })
    {
        echo.setFeedback (r.knob);
        echo.setMix (r.knob);
        EXPECT_NEAR (echo.feedbackTarget, r.feedback, 1e-6f) << r.knob;
        EXPECT_NEAR (echo.wetTarget, r.wet, 1e-6f) << r.knob;
    }

    echo.setTempo (500.0);
    EXPECT_EQ (echo.tempo, 400.0);
    echo.setTempo (10.0);
    EXPECT_EQ (echo.tempo, 20.0);
    echo.setTempo (std::nan (""));
    echo.setTempo (1.0);
    echo.setTempo (-3.0);
    EXPECT_EQ (echo.tempo, 20.0); // unusable tempos keep the last one
}

// The first repeat of an impulse arrives at the expected delay: a table of
// sync, tempo and time cases, including tempo clamping and the longest line.
struct DelayCase
{
    // Also becomes the test's name once its punctuation is replaced, so labels must still differ
    // after that.
    const char* label;
    double rate;
    bool sync;
    double hostTempo;
    float time;
    double expectedSeconds; // before the line limit
};

class FxEchoDelay : public ::testing::TestWithParam<DelayCase>
{
};

TEST_P (FxEchoDelay, FirstRepeatOfAnImpulse)
{
    const auto c = GetParam();
    FxEcho echo;
    echo.prepare (c.rate, 512);
    echo.setTempo (c.hostTempo);
    echo.sync = c.sync;
    echo.setTime (c.time);
    // Without feedback and with full wet level, the output is the dry impulse plus one repeat,
    // which leaves a single arrival to find.
    echo.setFeedback (0.0f);
    echo.setMix (1.0f);
    echo.updateTone (1.0f);
    echo.on = true;
    echo.reset(); // the delay time starts at its target

    // The longest delay the line can give, in samples. At 48 kHz it is 288000 + 8 - 4 = 288004, so
    // the 18 s case, which asks for 864000 samples, is expected at 288004.
    const double lineLimit = static_cast<double> (static_cast<int> (6.0 * c.rate) + 8 - 4);
    const double expected = std::min (c.expectedSeconds * c.rate, lineLimit);

    // The extra 2048 samples leave room for the repeat to appear after the expected position.
    const int total = static_cast<int> (expected) + 2048;
    std::vector<std::vector<float>> x (1, std::vector<float> (static_cast<size_t> (total), 0.0f));
    x[0][0] = 1.0f;
    runBlocks (x, 512, [&] (auto& b) { echo.process (b); });

    EXPECT_EQ (x[0][0], 1.0f); // the dry signal passes at unity
    const int first = firstAbove (x[0], 1);
    ASSERT_GE (first, 0) << c.label;
    // A synced delay of a whole number of samples must arrive exactly, such as 0.25 s at 48 kHz =
    // sample 12000. Other delays may fall between two samples, so one sample of tolerance is
    // allowed.
    if (c.sync && expected == std::floor (expected))
        EXPECT_EQ (first, static_cast<int> (expected)) << c.label;
    else
        EXPECT_NEAR (first, expected, 1.0) << c.label;
}

// With sync on, the time knob picks one of 21 divisions: 0.65 * 20 = 13, which is "1/4", or 0.5 s
// at 120 BPM. With sync off it is linear from 0.04 s to 1.2 s: 0.35 gives 0.04 + 0.35 * 1.16 =
// 0.446 s.
INSTANTIATE_TEST_SUITE_P (
    Cases, FxEchoDelay,
    ::testing::Values (DelayCase { "quarter at 120", 48000.0, true, 120.0, 0.65f, 0.5 },
                       DelayCase { "eighth at 120", 48000.0, true, 120.0, 0.5f, 0.25 },
                       DelayCase { "dotted eighth at 90", 48000.0, true, 90.0, 0.6f, 0.75 * 60.0 / 90.0 },
                       DelayCase { "triplet quarter at 150", 44100.0, true, 150.0, 0.55f, (2.0 / 3.0) * 60.0 / 150.0 },
                       DelayCase { "tempo 500 clamps to 400", 48000.0, true, 500.0, 0.65f, 60.0 / 400.0 },
                       DelayCase { "tempo 10 clamps to 20", 48000.0, true, 10.0, 0.5f, 0.5 * 60.0 / 20.0 },
                       DelayCase { "1/1D at 20 hits the line end", 48000.0, true, 20.0, 1.0f, 18.0 },
                       DelayCase { "1/1D at 20, 44.1 kHz", 44100.0, true, 20.0, 1.0f, 18.0 },
                       DelayCase { "shortest division", 48000.0, true, 400.0, 0.0f, (1.0 / 24.0) * 60.0 / 400.0 },
                       DelayCase { "free, shortest", 48000.0, false, 120.0, 0.0f, 0.04 },
                       DelayCase { "free, longest", 48000.0, false, 120.0, 1.0f, 1.2 },
                       DelayCase { "free, default knob", 48000.0, false, 120.0, 0.35f, 0.446 },
                       DelayCase { "free ignores tempo", 96000.0, false, 60.0, 0.5f, 0.62 }),
    [] (const auto& info)
    {
        // GoogleTest accepts only letters, digits and underscores in a parameter name, so "free,
        // longest" becomes "free__longest". The cast matters because isalnum is undefined for
        // negative char values.
        std::string s = info.param.label;
        for (auto& ch : s)
            if (! std::isalnum (static_cast<unsigned char> (ch)))
                ch = '_';
        return s;
    });

TEST (FxEchoStereo, PingPongAlternatesBetweenChannels)
{
    gravik::dsp::FxBoard board;
    auto& echo = board.echo;
    const double rate = 48000.0;
    echo.prepare (rate, 512);
    echo.sync = false;
    echo.setTime (0.05f); // 0.098 s
    echo.setFeedback (0.6f);
    echo.setMix (0.8f);
    echo.on = true;
    echo.reset();
    board.setChannelMode (2, true, true);
    // Read before any audio has run, so the channel mode must take effect on the current value at
    // once and not only on its target.
    EXPECT_EQ (echo.currentPingPong(), 1.0f);

    // The target is in samples. The fraction is cut off, so a window starting at k * d opens no
    // later than the k-th repeat.
    const int d = static_cast<int> (echo.delayTarget);
    std::vector<std::vector<float>> x (2, std::vector<float> (static_cast<size_t> (d * 6 + 100), 0.0f));
    x[0][0] = 0.25f; // left only
    runBlocks (x, 256, [&] (auto& b) { echo.process (b); });

    for (int k = 1; k <= 5; ++k)
    {
        // Windows half a delay long hold one repeat each and end before the next. The factor of
        // 100 in energy asks for at least 20 dB between the channels.
        const double eL = energy (x[0], k * d, k * d + d / 2);
        const double eR = energy (x[1], k * d, k * d + d / 2);
        if (k % 2 == 1)
            EXPECT_GT (eL, 100.0 * eR) << "repeat " << k << " should be on the left";
        else
            EXPECT_GT (eR, 100.0 * eL) << "repeat " << k << " should be on the right";
        EXPECT_GT (eL + eR, 1e-8) << "repeat " << k;
    }
}

TEST (FxEchoStereo, StereoOffFeedsBothLinesTheSameMonoSignal)
{
    gravik::dsp::FxBoard board;
    auto& echo = board.echo;
    echo.prepare (48000.0, 512);
    echo.setTime (0.1f);
    echo.setFeedback (0.5f);
    echo.setMix (0.5f);
    echo.on = true;
    echo.reset();
    board.setChannelMode (2, false, true);
    EXPECT_FALSE (echo.stereo);
    EXPECT_EQ (echo.pingPongTarget, 0.0f);

    std::vector<std::vector<float>> x (2, std::vector<float> (48000, 0.0f));
    auto burst = whiteNoise (200, 0.5f, 9);
    std::copy (burst.begin(), burst.end(), x[0].begin()); // left only
    runBlocks (x, 512, [&] (auto& b) { echo.process (b); });
    // The dry burst, which is on the left only, ends at sample 200. After that only repeats
    // remain, and they must match exactly because both lines were fed the same signal.
    for (size_t i = 200; i < x[0].size(); ++i)
        ASSERT_EQ (x[0][i], x[1][i]) << i;
    // Guards against passing on silence: two empty channels would be equal as well.
    EXPECT_GT (energy (x[1], 200, 48000), 1e-4);
}

TEST (FxEchoChannels, MonoAndExtraChannelsAreLeftAlone)
{
    FxEcho echo;
    echo.prepare (48000.0, 512);
    echo.setTime (0.0f);
    echo.setFeedback (0.7f);
    echo.setMix (1.0f);
    echo.on = true;
    echo.reset();
    echo.setPingPongTarget (1.0f); // a mono block must not use it

    const auto noise = whiteNoise (9000, 0.5f, 11);
    std::vector<float> a = noise, b = noise, c = noise;
    // The buffers below are views of these arrays, so the channel count given to each view decides
    // what the echo may touch. The arrays beyond it reveal a stray write.
    float* ptrs[3] = { a.data(), b.data(), c.data() };
    {
        juce::AudioBuffer<float> mono (ptrs, 1, 9000);
        echo.process (mono);
    }
    EXPECT_NE (a, noise);
    EXPECT_EQ (b, noise);

    // Mono output: dry plus the band-limited first channel's repeats, no
    // ping-pong crossing: the repeats keep coming on channel 0.
    echo.reset();
    // 1920 samples is the shortest free delay, 0.04 s at 48 kHz. The 500 extra samples hold the
    // 400-sample window of the third repeat.
    std::vector<std::vector<float>> imp (1, std::vector<float> (3 * 1920 + 500, 0.0f));
    imp[0][0] = 0.5f;
    runBlocks (imp, 512, [&] (auto& buf) { echo.process (buf); });
    for (int k = 1; k <= 3; ++k)
        EXPECT_GT (energy (imp[0], k * 1920, k * 1920 + 400), 1e-7) << k;

    // The mono run changed `a`, so it is restored before the three-channel run is compared with
    // the same noise.
    a = noise;
    b = noise;
    juce::AudioBuffer<float> three (ptrs, 3, 9000);
    echo.process (three);
    EXPECT_NE (a, noise);
    EXPECT_NE (b, noise);
    EXPECT_EQ (c, noise);
}

TEST (FxEchoOnOff, OffAndFadedIsBitExactAndTheTailResumes)
{
    FxEcho echo;
    echo.prepare (48000.0, 512);
    echo.setTime (0.3f);
    echo.setFeedback (0.8f);
    echo.setMix (0.6f);
    echo.on = true;
    echo.reset();

    std::vector<std::vector<float>> x (2, whiteNoise (24000, 0.5f, 13));
    runBlocks (x, 512, [&] (auto& b) { echo.process (b); });

    echo.on = false;
    std::vector<std::vector<float>> fade (2, std::vector<float> (9600, 0.0f)); // 200 ms
    runBlocks (fade, 512, [&] (auto& b) { echo.process (b); });
    // The fade must reach exactly 0, not merely a small value, because the bit comparison below
    // allows no trace of the effect.
    EXPECT_EQ (echo.currentFade(), 0.0f);

    const auto probe = whiteNoise (4096, 0.5f, 17);
    std::vector<std::vector<float>> io { probe, probe };
    runBlocks (io, 512, [&] (auto& b) { echo.process (b); });
    // memcmp compares bit patterns and so is stricter than ==, which treats 0.0 and -0.0 as equal.
    EXPECT_EQ (0, std::memcmp (io[0].data(), probe.data(), probe.size() * sizeof (float)));
    EXPECT_EQ (0, std::memcmp (io[1].data(), probe.data(), probe.size() * sizeof (float)));

    // Switched on again, the old repeats come back out of silence.
    echo.on = true;
    // The input is silent, so any energy found here must come from what the delay lines kept while
    // the echo was off.
    std::vector<std::vector<float>> silent (2, std::vector<float> (48000, 0.0f));
    runBlocks (silent, 512, [&] (auto& b) { echo.process (b); });
    EXPECT_GT (energy (silent[0], 0, 48000), 1e-3);
}

namespace
{
// Largest magnitude in [from, to), limited to the signal like energy; an empty window gives 0.
float peakIn (const std::vector<float>& x, int from, int to)
{
    float p = 0.0f;
    for (int i = std::max (0, from); i < std::min (to, static_cast<int> (x.size())); ++i)
        p = std::max (p, std::abs (x[static_cast<size_t> (i)]));
    return p;
}
} // namespace

TEST (FxEchoStereo, PingPongCrossingCarriesNoFeedbackGain)
{
    // Full ping-pong: the right repeat is the left repeat passed across
    // without the feedback gain (and unfiltered); only the way back to the
    // left applies g. So the right/left ratio does not depend on the feedback,
    // while the third repeat (left again) scales with it.
    std::vector<float> crossRatio, returnRatio;
    // The knobs give gains of 0.297 and 0.594. The factor of 2 between them is what the return
    // ratio must show, while the crossing ratio stays the same.
    for (float knob : { 0.3f, 0.6f })
    {
        gravik::dsp::FxBoard board;
        auto& echo = board.echo;
        echo.prepare (48000.0, 512);
        echo.setTime (0.1f);
        echo.setFeedback (knob);
        echo.setMix (0.8f);
        echo.on = true;
        echo.reset();
        board.setChannelMode (2, true, true);

        const int d = static_cast<int> (echo.delayTarget);
        std::vector<std::vector<float>> x (2, std::vector<float> (static_cast<size_t> (d * 4), 0.0f));
        x[0][0] = 0.02f; // small: the saturation stays linear
        runBlocks (x, 512, [&] (auto& b) { echo.process (b); });

        // Repeats 1 and 3 are read on the left and repeat 2 on the right, following the ping-pong
        // path. Dividing neighbouring peaks cancels the input level and the wet level.
        const float left1 = peakIn (x[0], d, d + d / 2);
        const float right2 = peakIn (x[1], 2 * d, 2 * d + d / 2);
        const float left3 = peakIn (x[0], 3 * d, 3 * d + d / 2);
        crossRatio.push_back (right2 / left1);
        returnRatio.push_back (left3 / right2);
    }
    EXPECT_NEAR (crossRatio[0], crossRatio[1], 0.01f * crossRatio[0]);
    EXPECT_GT (crossRatio[0], 0.8f);
    EXPECT_NEAR (returnRatio[1] / returnRatio[0], 2.0f, 0.1f);
}

TEST (FxEchoFeedback, RepeatsSaturateAtTwo)
{
    // A loud 1 kHz burst: its first repeat is the filtered burst, every later
    // one has passed the feedback saturation, which cannot exceed 2.
    FxEcho echo;
    echo.prepare (48000.0, 512);
    echo.setTime (0.1f); // 0.156 s
    // A full knob gives a gain of 0.99, so without saturation the second repeat of this 4.0 burst
    // would peak near 3.96.
    echo.setFeedback (1.0f);
    echo.setMix (0.8f);
    echo.updateTone (1.0f);
    echo.on = true;
    echo.reset();

    const int d = static_cast<int> (echo.delayTarget);
    // The burst lasts 2400 samples and the delay is about 7488, so successive repeats do not
    // overlap and each can be measured alone.
    std::vector<std::vector<float>> x (1, std::vector<float> (static_cast<size_t> (d * 3 + 2400), 0.0f));
    for (int i = 0; i < 2400; ++i)
        x[0][static_cast<size_t> (i)] = 4.0f * static_cast<float> (std::sin (2.0 * kPi * 1000.0 * i / 48000.0));
    runBlocks (x, 512, [&] (auto& b) { echo.process (b); });

    // Both windows skip the first 200 samples, where the filters are still responding to the start
    // of the burst.
    const float first = peakIn (x[0], d + 200, d + 2400);
    const float second = peakIn (x[0], 2 * d + 200, 2 * d + 2400);
    EXPECT_GT (first, 3.0f);
    EXPECT_LT (second, 2.5f); // 2 plus the repeat filters' overshoot; unsaturated it would be near 4
    EXPECT_GT (second, 1.5f); // saturated, not lost
}
