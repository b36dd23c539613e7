// Tuner pitch detection with sines: accuracy, the searched range, silence, the
// geometry per host rate, a fresh window after switching on, and the
// processor's silent output while the tuner is on.
#include "alloc_counter.h"
#include "amp_test_support.h"
#include "TunerDetector.h"

#include "layout_defaults_processor.h"

#include <gtest/gtest.h>

#include <cmath>

using kelpwire::TunerDetector;

namespace
{
// Drives a TunerDetector, and at the end a whole processor, with generated sines and checks the
// pitch that comes back. Detector tests call prepare for a host rate, then pass short chunks to
// process, mostly through feedSine. The results stay distinct: -1 means no detection ran, 0 means
// one ran and found no pitch, and a positive value is in Hz.
constexpr double pi = 3.14159265358979323846;

// Feeds `seconds` of a sine in chunks of 128 and returns the last detection
// (or -1 when none ran).
float feedSine (TunerDetector& t, double rate, double f, double amplitude, double seconds, int channels = 1,
                double* phase = nullptr)
{
    double local = 0.0;
    // A caller's phase carries on across calls, so a change of frequency makes no jump in the
    // waveform.
    double& ph = phase != nullptr ? *phase : local;
    float last = -1.0f;
    const int total = static_cast<int> (seconds * rate);
    juce::AudioBuffer<float> chunk (channels, 128);
    // Whole chunks only, so the length rounds up: 0.05 s at 48 kHz is 2400 samples, fed as 19
    // chunks or 2432 samples.
    for (int done = 0; done < total; done += 128)
    {
        for (int i = 0; i < 128; ++i)
        {
            const float x = static_cast<float> (amplitude * std::sin (ph));
            ph += 2 * pi * f / rate;
            for (int ch = 0; ch < channels; ++ch)
                chunk.setSample (ch, i, x);
        }
        float frequency = 0.0f;
        if (t.process (chunk, channels, frequency))
            last = frequency;
    }
    return last;
}

struct GeometryCase
{
    double rate;
    // Counted in samples after decimation: 48000 / 4 gives 12 kHz, where a window of 720 is 60 ms,
    // a hop of 240 is 20 ms and lags 12 to 315 span 1000 Hz down to about 38 Hz.
    int decimation, minLag, maxLag, window, hop;
};

class TunerGeometry : public ::testing::TestWithParam<GeometryCase>
{
};

TEST_P (TunerGeometry, FollowsTheHostRate)
{
    const auto& c = GetParam();
    TunerDetector t;
    t.prepare (c.rate);
    EXPECT_EQ (t.decimation, c.decimation);
    EXPECT_EQ (t.minLag, c.minLag);
    EXPECT_EQ (t.maxLag, c.maxLag);
    EXPECT_EQ (t.windowSize, c.window);
    EXPECT_EQ (t.hopSize, c.hop);
    // Indices run from 0 to maxLag + 1, one past the longest lag.
    EXPECT_EQ ((int) t.nsdf.size(), c.maxLag + 2);
}

INSTANTIATE_TEST_SUITE_P (Rates, TunerGeometry,
                          ::testing::Values (GeometryCase { 44100, 3, 14, 386, 882, 294 }, GeometryCase { 48000, 4, 12, 315, 720, 240 },
                                             GeometryCase { 96000, 8, 12, 315, 720, 240 },
                                             GeometryCase { 22050, 1, 22, 580, 1323, 441 }));

struct ToneCase
{
    double rate;
    double frequency;
};

class TunerAccuracy : public ::testing::TestWithParam<ToneCase>
{
};

TEST_P (TunerAccuracy, ReadsGuitarTonesWithinATenthOfAHertz)
{
    const auto& c = GetParam();
    TunerDetector t;
    t.prepare (c.rate);
    // Needs a period finer than a whole lag: 440 Hz is 27.27 samples at 12 kHz, and lag 27 alone
    // would read 444.4 Hz.
    EXPECT_NEAR (feedSine (t, c.rate, c.frequency, 0.5, 0.3), c.frequency, 0.1) << c.rate;
}

INSTANTIATE_TEST_SUITE_P (Tones, TunerAccuracy,
                          ::testing::Values (ToneCase { 48000, 82.41 }, ToneCase { 48000, 110.0 }, ToneCase { 48000, 440.0 },
                                             ToneCase { 44100, 82.41 }, ToneCase { 44100, 110.0 }, ToneCase { 44100, 440.0 },
                                             ToneCase { 96000, 110.0 }, ToneCase { 22050, 440.0 }));

TEST (TunerRange, EdgesBehaveAsDocumented)
{
    TunerDetector t;
    t.prepare (48000.0);
    // Quieter than an RMS of 0.003: no pitch.
    EXPECT_EQ (feedSine (t, 48000.0, 110.0, 0.004, 0.3), 0.0f);
    t.prepare (48000.0);
    // The RMS of a sine is its amplitude over the square root of 2: 0.0045 gives 0.0032, just
    // above the threshold, while 0.004 gives 0.0028.
    EXPECT_NEAR (feedSine (t, 48000.0, 110.0, 0.0045, 0.3), 110.0, 0.2);
    // Below the searched lags: nothing.
    t.prepare (48000.0);
    // One period is 400 decimated samples, past the longest lag of 315.
    EXPECT_EQ (feedSine (t, 48000.0, 30.0, 0.5, 0.4), 0.0f);
    // Above them: reported at half the frequency.
    t.prepare (48000.0);
    // The period of 12.1 decimated samples sits at the edge of the shortest lag, 12; two periods,
    // 24.2, give 495 Hz.
    EXPECT_NEAR (feedSine (t, 48000.0, 990.0, 0.5, 0.3), 495.0, 2.0);
}

TEST (TunerTiming, FirstValueOnlyAfterAWholeWindowSinceSwitchingOn)
{
    TunerDetector t;
    t.prepare (48000.0);
    double phase = 0.0;
    // A long 440 Hz note, then the tuner is switched off and on again.
    feedSine (t, 48000.0, 440.0, 0.5, 0.2, 1, &phase);
    t.markInactive();
    // 50 ms of a new note: less than the 60 ms window, no detection yet.
    EXPECT_EQ (feedSine (t, 48000.0, 110.0, 0.5, 0.05, 1, &phase), -1.0f);
    EXPECT_NEAR (feedSine (t, 48000.0, 110.0, 0.5, 0.1, 1, &phase), 110.0, 0.1);
}

TEST (TunerInput, StereoIsAveragedAndDetectionAllocatesNothing)
{
    KELPWIRE_REQUIRE_ALLOCATION_COUNTER();
    TunerDetector t;
    t.prepare (48000.0);
    // Opposite channels cancel: silence.
    juce::AudioBuffer<float> chunk (2, 128);
    // Starts at -1 so that the final 0 proves a detection ran and found silence.
    float frequency = -1.0f, last = -1.0f;
    kelpwire::test::AllocationScope scope;
    for (int k = 0; k < 200; ++k)
    {
        for (int i = 0; i < 128; ++i)
        {
            const float x = 0.5f * static_cast<float> (std::sin (2 * pi * 220.0 * (k * 128 + i) / 48000.0));
            chunk.setSample (0, i, x);
            chunk.setSample (1, i, -x);
        }
        if (t.process (chunk, 2, frequency))
            last = frequency;
    }
    EXPECT_EQ (scope.count(), 0u);
    EXPECT_EQ (last, 0.0f);
}

TEST (TunerProcessor, OutputIsSilentAndPitchPublishedOnlyWhileOn)
{
    KELPWIRE_REQUIRE_ALLOCATION_COUNTER();
    kelpwire::test::ServeTestModels models;
    LayoutDefaultsProcessor p;
    p.prepareToPlay (48000.0, 256);
    p.tunerEnabled = true;

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer (2, 256);
    double phase = 0.0;
    float peak = 0.0f;
    {
        // Opened after the buffers exist and preparation is done, so only the block loop is
        // counted.
        kelpwire::test::AllocationScope scope;
        for (int k = 0; k < 60; ++k)
        {
            for (int i = 0; i < 256; ++i)
            {
                const float x = 0.5f * static_cast<float> (std::sin (phase));
                phase += 2 * pi * 110.0 / 48000.0;
                buffer.setSample (0, i, x);
                buffer.setSample (1, i, x);
            }
            p.processBlock (buffer, midi);
            // The output fades out over its first 21.3 ms (four chunks).
            if (k >= 4)
                peak = std::max (peak, buffer.getMagnitude (0, 256));
        }
        EXPECT_EQ (scope.count(), 0u);
    }
    EXPECT_EQ (peak, 0.0f);
    EXPECT_NEAR (p.tunerFrequency.load(), 110.0f, 0.1f);
    // The input is still metered while the output is muted.
    EXPECT_GT (p.inputMeterL.load(), 0.0f);

    p.tunerEnabled = false;
    // A single block with the tuner off is enough to clear the published pitch.
    p.processBlock (buffer, midi);
    EXPECT_EQ (p.tunerFrequency.load(), 0.0f);
}
} // namespace
