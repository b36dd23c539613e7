// The tuner display: the rack's slide-in, the smoother's reading rules, real
// pitches through the processor's tuner, and what the mouse reaches while the
// tuner is shown.
#include "editor_fixture.h"

#include "TunerDisplay.h"

#include <cmath>

namespace kelpwire::test
{
namespace
{
double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

class TunerDisplayTest : public EditorFixture
{
protected:
    // Switches the tuner on and lets the slide end.
    void showRestingTuner()
    {
        processor->tunerEnabled = true;
        editor->refreshTunerVisibility();
        editor->tunerChangeTime = nowMs() - 1000.0;
        editor->refreshTunerVisibility();
        pumpMessages (30);
    }
};

struct SlideCase
{
    double elapsedMs;
    int windowY; // at scale 0.5, offsets 0
};

TEST_F (TunerDisplayTest, RackSlidesInFromAboveInTheSlideTime)
{
    openEditor (1000, 674);
    ASSERT_FLOAT_EQ (editor->scale, 0.5f);
    ASSERT_FALSE (editor->rackTuner->isVisible());
    ASSERT_FALSE (editor->tunerDimmer->isVisible());

    processor->tunerEnabled = true;
    editor->refreshTunerVisibility();
    EXPECT_TRUE (editor->rackTuner->isVisible());
    EXPECT_TRUE (editor->tunerDimmer->isVisible());
    EXPECT_TRUE (editor->tunerAnimating);
    EXPECT_EQ (editor->getTimerInterval(), 16);

    // Design y = (1 - (1 - d)^4) x 700 - 180 (ties to even), then scaled with
    // halves away from zero; the clock is set through tunerChangeTime.
    const SlideCase cases[] = {
        { 0.0, -90 },    // -180
        { 70.0, 150 },   // 298.52 -> 299 -> 149.5 -> 150
        { 140.0, 238 },  // 476.25 -> 476
        { 210.0, 259 },  // 517.27 -> 517 -> 258.5 -> 259
        { 280.0, 260 },  // resting at 520
        { 5000.0, 260 },
    };
    // The window's position for a time into the slide, from the pure slide
    // function; the table holds it at the cases' times.
    const auto windowY = [] (double elapsedMs) { return (int) std::lround (0.5 * tunerSlideDesignY (elapsedMs)); };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.elapsedMs);
        EXPECT_EQ (windowY (c.elapsedMs), c.windowY);
        // The editor reads the clock itself, after this thread has set the
        // start: a thread held up in between (a loaded machine) sees the
        // slide up to `late` milliseconds further on, never earlier.
        const double before = nowMs();
        editor->tunerChangeTime = before - c.elapsedMs;
        editor->refreshTunerVisibility();
        const double late = nowMs() - before;
        const auto bounds = editor->rackTuner->getBounds();
        EXPECT_EQ (bounds.withY (0), juce::Rectangle<int> (50, 0, 900, 90));
        EXPECT_GE (bounds.getY(), c.windowY);
        EXPECT_LE (bounds.getY(), windowY (c.elapsedMs + late));
        if (c.elapsedMs >= 280.0 || c.elapsedMs + late < 280.0)
            EXPECT_EQ (editor->tunerAnimating, c.elapsedMs < 280.0);
    }
    EXPECT_EQ (editor->getTimerInterval(), 33); // back to 30 Hz once resting

    // The same pure slide function, unscaled.
    EXPECT_EQ (tunerSlideDesignY (0.0), -180);
    EXPECT_EQ (tunerSlideDesignY (140.0), 476);
    EXPECT_EQ (tunerSlideDesignY (280.0), 520);

    // Switching off mid-slide hides both at once.
    processor->tunerEnabled = false;
    editor->refreshTunerVisibility();
    processor->tunerEnabled = true;
    editor->refreshTunerVisibility();
    editor->tunerChangeTime = nowMs() - 100.0;
    processor->tunerEnabled = false;
    editor->refreshTunerVisibility();
    EXPECT_FALSE (editor->rackTuner->isVisible());
    EXPECT_FALSE (editor->tunerDimmer->isVisible());
    EXPECT_FALSE (editor->rackTuner->isTimerRunning());
}

TEST_F (TunerDisplayTest, RackSlidesOnTheEditorTimer)
{
    openEditor (2000, 1348);
    processor->tunerEnabled = true;
    // Samples the rack as the editor's own timer moves it, until it rests (a
    // busy machine gives fewer ticks, never a different path).
    std::vector<int> ys;
    pumpUntil ([&] {
        if (editor->rackTuner->isVisible())
            ys.push_back (editor->rackTuner->getY());
        return ! ys.empty() && ys.back() == 520;
    }, 5000);
    ASSERT_GE (ys.size(), 3u);
    EXPECT_LT (ys.front(), 400);
    EXPECT_EQ (ys.back(), 520);
    for (size_t i = 1; i < ys.size(); ++i)
        EXPECT_GE (ys[i], ys[i - 1]); // only ever falls into place
    // The position rounds to 520 a little before the 280 ms are over.
    EXPECT_TRUE (pumpUntil ([&] { return ! editor->tunerAnimating; }, 3000));
}

//==============================================================================
// Feeds a frequency at the given semitone offset from A4 (MIDI note m).
float frequencyOfNote (float m) { return 440.0f * std::pow (2.0f, (m - 69.0f) / 12.0f); }

TEST (TunerDisplaySmoother, ReadsNoteOctaveAndCents)
{
    TunerDisplaySmoother s;
    s.update (440.0f, 16.0f);
    EXPECT_EQ (s.note, 69);
    EXPECT_NEAR (s.cents, 0.0f, 1e-3f);
    EXPECT_TRUE (s.inTune);

    // From no note the cents are set directly, not smoothed.
    TunerDisplaySmoother t;
    t.update (443.0f, 16.0f);
    EXPECT_EQ (t.note, 69);
    EXPECT_NEAR (t.cents, 11.76f, 0.01f);
    EXPECT_FALSE (t.inTune);
}

TEST (TunerDisplaySmoother, InTuneLightHasHysteresis)
{
    // In tune, then held at +1.5 cents: stays in tune (2 cent window).
    TunerDisplaySmoother s;
    s.update (440.0f, 16.0f);
    for (int i = 0; i < 100; ++i)
        s.update (frequencyOfNote (69.015f), 16.0f);
    EXPECT_NEAR (s.cents, 1.5f, 0.01f);
    EXPECT_TRUE (s.inTune);

    // Reached from +3 cents: never within 1 cent, so not in tune.
    TunerDisplaySmoother t;
    t.update (frequencyOfNote (69.03f), 16.0f);
    EXPECT_FALSE (t.inTune);
    for (int i = 0; i < 100; ++i)
    {
        t.update (frequencyOfNote (69.015f), 16.0f);
        ASSERT_FALSE (t.inTune) << i;
    }
    // Down to +0.5: in tune once the smoothed cents pass 1.
    int updates = 0;
    while (! t.inTune && updates < 100)
    {
        t.update (frequencyOfNote (69.005f), 16.0f);
        ++updates;
        if (! t.inTune)
        {
            EXPECT_GT (t.cents, 1.0f);
        }
    }
    EXPECT_TRUE (t.inTune);
    EXPECT_LE (t.cents, 1.0f);
}

TEST (TunerDisplaySmoother, NeedleSmoothsWithA100msTimeConstant)
{
    TunerDisplaySmoother s;
    s.update (440.0f, 16.0f);
    s.update (frequencyOfNote (69.2f), 100.0f); // +20 cents, one time constant
    EXPECT_NEAR (s.cents, 20.0f * (1.0f - std::exp (-1.0f)), 0.01f);
    s.update (frequencyOfNote (69.2f), 5000.0f); // elapsed time counts at most 100 ms
    EXPECT_NEAR (s.cents, 20.0f * (1.0f - std::exp (-2.0f)), 0.01f);
}

TEST (TunerDisplaySmoother, AnotherNoteMustLeadFor50ms)
{
    TunerDisplaySmoother s;
    s.update (440.0f, 16.0f);
    const float aSharp = frequencyOfNote (70.0f);
    s.update (aSharp, 16.0f);
    s.update (aSharp, 16.0f);
    s.update (aSharp, 16.0f); // 48 ms
    EXPECT_EQ (s.note, 69);
    EXPECT_NEAR (s.cents, 0.0f, 1e-3f);
    s.update (aSharp, 16.0f); // 64 ms
    EXPECT_EQ (s.note, 70);
    EXPECT_NEAR (s.cents, 0.0f, 0.01f); // jumps, unsmoothed
    EXPECT_EQ (s.pendingNote, -1);

    // An elapsed time below 1 ms counts as 1.
    TunerDisplaySmoother t;
    t.update (440.0f, 16.0f);
    for (int i = 0; i < 49; ++i)
        t.update (aSharp, 0.0f);
    EXPECT_EQ (t.note, 69);
    t.update (aSharp, 0.0f);
    EXPECT_EQ (t.note, 70);
}

TEST (TunerDisplaySmoother, CurrentNoteHoldsUpTo055Semitone)
{
    TunerDisplaySmoother s;
    s.update (440.0f, 16.0f);
    s.update (frequencyOfNote (69.54f), 16.0f);
    EXPECT_EQ (s.note, 69);
    EXPECT_EQ (s.pendingNote, -1);
    s.update (frequencyOfNote (69.56f), 16.0f);
    EXPECT_EQ (s.note, 69);
    EXPECT_EQ (s.pendingNote, 70);
    EXPECT_FLOAT_EQ (s.pendingMs, 16.0f);
}

TEST (TunerDisplaySmoother, UnusableInputClearsAfter100ms)
{
    const float unusable[] = { 37.0f, 1001.0f, 0.0f, std::numeric_limits<float>::quiet_NaN(),
                               std::numeric_limits<float>::infinity() };
    for (const float f : unusable)
    {
        SCOPED_TRACE (f);
        TunerDisplaySmoother s;
        s.update (440.0f, 16.0f);
        s.update (f, 10.0f); // a single gap keeps the reading
        EXPECT_EQ (s.note, 69);
        s.update (440.0f, 16.0f);
        EXPECT_EQ (s.invalidMs, 0.0f);
        for (int i = 0; i < 9; ++i)
            s.update (f, 10.0f);
        EXPECT_EQ (s.note, 69);
        s.update (f, 10.0f); // 100 ms
        EXPECT_EQ (s.note, -1);
        EXPECT_EQ (s.cents, 0.0f);
        EXPECT_FALSE (s.inTune);
    }
    // 38 Hz and 1000 Hz are still readings.
    TunerDisplaySmoother low, high;
    low.update (38.0f, 16.0f);
    high.update (1000.0f, 16.0f);
    EXPECT_EQ (low.note, 27);
    EXPECT_EQ (high.note, 83);
}

//==============================================================================
struct PitchCase
{
    const char* name;
    double hz;
    int note;
    float cents;
    bool inTune;
};

// Plays a sine into the processor with the tuner on while the window runs,
// so the rack reads what the tuner publishes.
void playTone (KELPWIREAudioProcessor& p, double hz, int milliseconds)
{
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer (2, 256);
    static double phase = 0.0;
    const double start = nowMs();
    double played = 0.0; // milliseconds of audio
    while (nowMs() - start < milliseconds)
    {
        while (played < nowMs() - start + 20.0)
        {
            for (int i = 0; i < 256; ++i)
            {
                const float x = 0.5f * (float) std::sin (phase);
                phase += juce::MathConstants<double>::twoPi * hz / 48000.0;
                buffer.setSample (0, i, x);
                buffer.setSample (1, i, x);
            }
            p.processBlock (buffer, midi);
            played += 256.0 * 1000.0 / 48000.0;
        }
        pumpMessages (5);
    }
}

TEST_F (TunerDisplayTest, ReadsPitchesThroughTheProcessorsTuner)
{
    processor->prepareToPlay (48000.0, 256);
    const PitchCase cases[] = {
        { "low_e", 82.41, 40, -0.1f, true },
        { "a2", 110.0, 45, 0.0f, true },
        { "in_tune", 440.0, 69, 0.0f, true },
        { "flat", 432.0, 69, -31.77f, false },
        { "sharp", 452.0, 69, 46.58f, false },
    };
    for (const int width : { 1000, 2000 })
    {
        openEditor (width, width == 1000 ? 674 : 1348);
        showRestingTuner();
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            playTone (*processor, c.hz, 900);
            const auto& s = editor->rackTuner->smoother;
            EXPECT_EQ (s.note, c.note);
            EXPECT_NEAR (s.cents, c.cents, 1.0f);
            EXPECT_EQ (s.inTune, c.inTune);
            saveScreenshot (*editor, juce::String ("tuner_") + c.name + "_" + juce::String (width) + "x"
                                         + juce::String (editor->getHeight()));
        }

        // Silence: the reading clears to "--".
        playTone (*processor, 0.0, 400);
        EXPECT_EQ (editor->rackTuner->smoother.note, -1);
        if (width == 1000)
            saveScreenshot (*editor, "tuner_no_signal_1000x674");
    }
    processor->releaseResources();
}

TEST_F (TunerDisplayTest, DimmerPassesClicksWhileTheRackBlocksThem)
{
    openEditor (1000, 674);
    showRestingTuner();
    ASSERT_TRUE (editor->rackTuner->isVisible());

    // Everything below the top bar is dimmed; the rack and dimmer are above
    // the page's controls.
    EXPECT_GT (editor->getIndexOfChildComponent (editor->rackTuner.get()),
               editor->getIndexOfChildComponent (&editor->cabBButton));
    EXPECT_EQ (editor->getIndexOfChildComponent (editor->tunerDimmer.get()) + 1,
               editor->getIndexOfChildComponent (editor->rackTuner.get()));

    // A cabinet button under the dimmer still works.
    setParamValue ("irChoice", 1.0f);
    const auto cabB = editor->toScaled ({ 827, 1194, 148, 148 }).getCentre();
    EXPECT_EQ (editor->getComponentAt (cabB), &editor->cabBButton);
    clickAt (cabB);
    EXPECT_EQ (paramValue ("irChoice"), 2.0f);

    // A click on the rack ends there: no parameter moves.
    const auto rackCentre = editor->rackTuner->getBounds().getCentre();
    EXPECT_EQ (editor->getComponentAt (rackCentre), editor->rackTuner.get());
    juce::Array<float> before;
    for (auto* p : processor->getParameters())
        before.add (p->getValue());
    clickAt (rackCentre);
    dragComponent (*editor->rackTuner, 0, -100);
    for (int i = 0; i < before.size(); ++i)
        EXPECT_EQ (processor->getParameters()[i]->getValue(), before[i]) << i;
}

TEST_F (TunerDisplayTest, ReopenedWindowShowsTheTunerStillOn)
{
    openEditor();
    showRestingTuner();
    closeEditor();
    EXPECT_TRUE (processor->tunerEnabled.load()); // the processor keeps muting
    openEditor();
    pumpMessages (400);
    EXPECT_TRUE (editor->rackTuner->isVisible());
    EXPECT_EQ (editor->rackTuner->getBounds(), editor->toScaled ({ 100, 520, 1800, 180 }));
}
} // namespace
} // namespace kelpwire::test
