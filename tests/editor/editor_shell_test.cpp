// The window's frame: scale transform, strips, timer, teardown, screenshots.
#include "editor_fixture.h"

#include "FilmStripImageComponent.h"

namespace kelpwire::test
{
namespace
{
using Editor = KELPWIREAudioProcessorEditor;

// One window size with the transform it must give. The scale is the smaller of width / 2000 and
// height / 1348, and each offset is half of the space the scaled design leaves free, rounded.
struct ScaleCase
{
    int width, height;
    float scale;
    int offsetX, offsetY;
};

class EditorShellTest : public EditorFixture
{
};

TEST_F (EditorShellTest, ScaleTransformFollowsTheWindowSize)
{
    openEditor();
    // At 1200 x 690 the height decides: 690 / 1348 = 0.51187 against 0.6. The design becomes
    // 1023.7 wide, and half of the remaining 176.3 gives 88. At 1024 x 800 the width decides with
    // 0.512, and half of 800 - 690.2 gives 55.
    const ScaleCase cases[] = {
        { 1024, 690, 690.0f / 1348.0f, 0, 0 },
        { 1000, 674, 0.5f, 0, 0 },
        { 1200, 690, 690.0f / 1348.0f, 88, 0 }, // off the aspect ratio: black side bars
        { 1024, 800, 0.512f, 0, 55 },
        { 2000, 1348, 1.0f, 0, 0 },
    };
    for (const auto& c : cases)
    {
        editor->setSize (c.width, c.height);
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        EXPECT_FLOAT_EQ (editor->scale, c.scale);
        EXPECT_EQ (editor->offsetX, c.offsetX);
        EXPECT_EQ (editor->offsetY, c.offsetY);
    }
}

TEST_F (EditorShellTest, DesignRectanglesRoundEachTermHalvesAwayFromZero)
{
    openEditor (1024, 690);
    // 649, 13 and 148 times 0.51187 are 332.2, 6.65 and 75.76. The size is rounded by itself and
    // not taken from rounded edges: the bottom edge 161 scales to 82.4, and 82 - 7 would give a
    // height of 75.
    EXPECT_EQ (editor->toScaled ({ 649, 13, 148, 148 }), juce::Rectangle<int> (332, 7, 76, 76));

    // At scale 0.5 the halves decide: 649 -> 324.5 -> 325, 13 -> 6.5 -> 7.
    // The framework's round-to-even would give 324 and 6.
    editor->setSize (1000, 674);
    EXPECT_EQ (editor->toScaled ({ 649, 13, 3, 5 }), juce::Rectangle<int> (325, 7, 2, 3));

    // toDesign inverts it (letterbox offsets included).
    editor->setSize (1200, 690);
    EXPECT_EQ (editor->toDesign ({ 88, 0 }), juce::Point<int> (0, 0));
    EXPECT_EQ (editor->toDesign (editor->toScaled ({ 1000, 674, 0, 0 }).getPosition()), juce::Point<int> (1000, 674));
}

struct StripCase
{
    int frames;
    float level;
    bool rounded;
    int frame;
    float fraction;
};

TEST_F (EditorShellTest, StripUpdatesFollowTheFrameAndFractionRules)
{
    // The level is spread over frames - 1 steps. Gain 5.5 is level 0.5625, times 8 is 4.5: frame
    // 4, fraction 0.5. A level above 1 is held at the last frame, so 2.0 on 12 frames gives 11 and
    // not 22.
    const StripCase cases[] = {
        // Amp gain LED strip (9 frames): fraction (gain - 1) / 8.
        { 9, (5.0f - 1.0f) * 0.125f, false, 4, 0.0f },
        { 9, (5.5f - 1.0f) * 0.125f, false, 4, 0.5f },
        { 9, (9.0f - 1.0f) * 0.125f, false, 8, 0.0f },
        { 9, 0.0f, false, 0, 0.0f },
        // Meters (12 frames): input with fraction, output rounded.
        { 12, 1.0f, false, 11, 0.0f },
        { 12, 1.0f, true, 11, 0.0f },
        { 12, 0.5f, true, 6, 0.0f }, // 5.5 rounds away from zero
        { 12, 2.0f, false, 11, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.frames) + " frames, level " + juce::String (c.level));
        Editor::FilmStripImageComponent strip;
        strip.frameCount = c.frames;
        // No case expects -1, so even the row for frame 0 passes only if the update has written
        // the index.
        strip.frameIndex = -1;
        if (c.rounded)
            Editor::updateStripRounded (strip, c.level);
        else
            Editor::updateStripWithFraction (strip, c.level);
        EXPECT_EQ (strip.frameIndex, c.frame);
        EXPECT_NEAR (strip.crossfade, c.fraction, 1.0e-5f);
    }
}

TEST_F (EditorShellTest, SmallFractionChangesDoNotRepaint)
{
    Editor::FilmStripImageComponent strip;
    strip.frameCount = 12;
    EXPECT_TRUE (Editor::updateStripWithFraction (strip, 0.5f));
    // Each call is judged against the state the earlier ones left, so the order matters. On 12
    // frames 0.5 is position 5.5; dividing by 11 makes this a step of 0.01 frame, which is
    // ignored, while the next line reaches 5.53 and repaints.
    EXPECT_FALSE (Editor::updateStripWithFraction (strip, 0.5f + 0.01f / 11.0f));
    EXPECT_TRUE (Editor::updateStripWithFraction (strip, 0.5f + 0.03f / 11.0f));
    EXPECT_TRUE (Editor::updateStripRounded (strip, 0.5f));
    EXPECT_FALSE (Editor::updateStripRounded (strip, 0.52f));
}

TEST_F (EditorShellTest, ClosingCancelsALearnAndReportsAChangedBinding)
{
    struct ChangeCounter : juce::AudioProcessorListener
    {
        int nonParameterChanges = 0;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            if (details.nonParameterStateChanged)
                ++nonParameterChanges;
        }
    } counter;
    processor->addListener (&counter);

    openEditor();
    processor->midiControlMap.learnTarget.store (3);
    // Nothing is pumped here before the close, so the close has to end the learn and report the
    // binding rather than leave it to a timer tick.
    processor->midiControlMap.mappingsDirty.store (true);
    closeEditor();

    EXPECT_EQ (processor->midiControlMap.learnTarget.load(), -1);
    EXPECT_FALSE (processor->midiControlMap.mappingsDirty.load());
    EXPECT_EQ (counter.nonParameterChanges, 1);
    // The counter is local to this test and the processor outlives it, so it has to be
    // unregistered first.
    processor->removeListener (&counter);
}

TEST_F (EditorShellTest, TimerReportsAChangedBindingToTheHost)
{
    struct ChangeCounter : juce::AudioProcessorListener
    {
        int nonParameterChanges = 0;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            if (details.nonParameterStateChanged)
                ++nonParameterChanges;
        }
    } counter;
    processor->addListener (&counter);
    openEditor();
    processor->midiControlMap.mappingsDirty.store (true);
    EXPECT_TRUE (pumpUntil ([&] { return counter.nonParameterChanges == 1; }, 2000));
    // The flag is cleared with the report, otherwise later ticks would tell the host again.
    EXPECT_FALSE (processor->midiControlMap.mappingsDirty.load());
    closeEditor();
    processor->removeListener (&counter);
}

TEST_F (EditorShellTest, ScreenshotsAtTheSmallestDefaultOffRatioAndLargestSizes)
{
    openEditor();
    const std::pair<int, int> sizes[] = { { 1000, 674 }, { 1024, 690 }, { 1200, 690 }, { 2000, 1348 } };
    for (auto [w, h] : sizes)
    {
        editor->setSize (w, h);
        pumpMessages (100);
        const auto file = saveScreenshot (*editor, "window_" + juce::String (w) + "x" + juce::String (h));
        EXPECT_TRUE (file.existsAsFile());
    }
}

TEST_F (EditorShellTest, OpensAndClosesRepeatedlyWithTheTimerRunning)
{
    // The page changes in every fifth round, with i % 3 giving 0, 2, 1 in turn, and every tenth
    // round gets the long pause. Rounds such as 5 and 15 therefore close the window shortly after
    // a page change.
    for (int i = 0; i < 50; ++i)
    {
        openEditor();
        if (i % 5 == 0)
            editor->setPage (i % 3);
        pumpMessages (i % 10 == 0 ? 80 : 5); // let timer ticks run now and then
        closeEditor();
    }
    openEditor();
    EXPECT_TRUE (editor->isShowing());
}
} // namespace
} // namespace kelpwire::test

#include "alloc_counter.h"

namespace kelpwire::test
{
namespace
{
TEST_F (EditorShellTest, TimerTickAllocatesNothingWhenNothingChanged)
{
    KELPWIRE_REQUIRE_ALLOCATION_COUNTER();
    openEditor();
    processor->inputMeterL.store (0.3f);
    processor->outputMeterR.store (0.6f);
    // These two ticks take up the new meter levels and may allocate, so they run before the
    // counting scope starts. Calling the callback directly keeps the message loop's own
    // allocations out of the count.
    editor->timerCallback();
    editor->timerCallback();

    AllocationScope scope;
    for (int i = 0; i < 20; ++i)
        editor->timerCallback();
    EXPECT_EQ (scope.count(), 0u);
}
} // namespace
} // namespace kelpwire::test

#include <thread>

namespace kelpwire::test
{
namespace
{
juce::Image snapshotOf (juce::Component& c) { return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f); }

// Samples every seventh pixel in both directions, 147 x 99 points for a 1024 x 690 window. Images
// of different sizes never match.
bool samePixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight())
        return false;
    for (int y = 0; y < a.getHeight(); y += 7)
        for (int x = 0; x < a.getWidth(); x += 7)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

TEST_F (EditorShellTest, BackgroundIsRescaledOnlyWhenTheSizeOrThePageChanges)
{
    openEditor (1024, 690);
    if (! editor->backgroundImage.isValid())
        GTEST_SKIP() << "no page background in the embedded artwork";

    snapshotOf (*editor);
    // A copy shares the pixel data, and == compares that identity, not the pixels. Holding the
    // copy also keeps the old data alive, so a new image cannot turn up at the same address and
    // pass for it.
    const auto first = editor->scaledBackground;
    ASSERT_TRUE (first.isValid());
    EXPECT_EQ (first.getWidth(), 1024);
    EXPECT_EQ (first.getHeight(), 690);
    snapshotOf (*editor);
    EXPECT_EQ (editor->scaledBackground, first); // the same image object: no rescale

    // Pages 0 and 2 share the board background, but each page change rescales.
    for (int page : { 0, 2, 1 })
    {
        const auto before = editor->scaledBackground;
        // Set directly and not through setPage, so only the paint in the snapshot can notice the
        // change. The first step relies on the window not opening on page 0.
        editor->currentPage = page;
        snapshotOf (*editor);
        EXPECT_NE (editor->scaledBackground, before) << page;
        EXPECT_EQ (editor->scaledBackgroundPage, page);
    }

    const auto before = editor->scaledBackground;
    editor->setSize (1200, 690); // same scale, new size of window: same target size
    snapshotOf (*editor);
    EXPECT_EQ (editor->scaledBackground, before);
    editor->setSize (2000, 1348);
    snapshotOf (*editor);
    EXPECT_EQ (editor->scaledBackground.getWidth(), 2000);
}

TEST_F (EditorShellTest, WithoutBackgroundArtworkTheWindowPaintsTheFallback)
{
    openEditor (1024, 690);
    editor->backgroundImage = {};
    editor->boardBackgroundImage = {};
    // The cached copy has to go too, or the paint could still use it for the unchanged page and
    // size.
    editor->scaledBackground = {};
    editor->repaint();
    const auto shot = snapshotOf (*editor);
    // At 1024 x 690 both offsets are 0, so this pixel near the corner is fallback and not a black
    // bar.
    EXPECT_EQ (shot.getPixelAt (2, 2), juce::Colours::darkgrey.darker (0.4f));
    saveScreenshot (*editor, "fallback_1024x690");
}

// The window once what it posted when it opened (its start-up call) has run
// and its timer has refreshed it from the parameters: a pause of some
// milliseconds does not promise either on a loaded machine.
juce::Image settledSnapshotOf (KELPWIREAudioProcessorEditor& e)
{
    runPendingMessages();
    e.timerCallback();
    runPendingMessages();
    return snapshotOf (e);
}

TEST_F (EditorShellTest, AReopenedWindowShowsTheSameArtwork)
{
    openEditor (1024, 690);
    const auto first = settledSnapshotOf (*editor);
    closeEditor();
    openEditor (1024, 690);
    EXPECT_TRUE (samePixels (first, settledSnapshotOf (*editor)));
}

TEST_F (EditorShellTest, OpensAndClosesWhileAudioRunsOnAnotherThread)
{
    processor->setPlayConfigDetails (2, 2, 48000.0, 256);
    processor->prepareToPlay (48000.0, 256);
    std::atomic<bool> stop { false };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        while (! stop.load())
        {
            // processBlock writes its output into the same buffer, so the sine is filled in again
            // for each block instead of feeding the output back.
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (ch, i, 0.2f * std::sin (0.05f * (float) i));
            processor->processBlock (buffer, midi);
        }
    });

    for (int i = 0; i < 10; ++i)
    {
        openEditor (i % 2 == 0 ? 1024 : 2000, i % 2 == 0 ? 690 : 1348);
        pumpMessages (40);
        closeEditor();
    }
    // The thread uses the local stop flag and the processor, so it is joined before the resources
    // are released and before the locals go out of scope.
    stop.store (true);
    audio.join();
    processor->releaseResources();
}
} // namespace
} // namespace kelpwire::test
