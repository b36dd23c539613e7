// The main controls driven as a user does: synthesised mouse events at the
// positions of the layout through the scale transform.
#include "editor_fixture.h"

#include "shipped_layout.h"

namespace kelpwire::test
{
namespace
{
// Counts change gestures and host-visible writes per parameter index.
struct GestureCounter : juce::AudioProcessorListener
{
    // Totals over whatever parameters change, since the overrides ignore the index; a count for
    // one knob needs a fresh counter registered for that drag alone.
    int begins = 0, ends = 0, changes = 0;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++changes; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++begins; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++ends; }
};

// A short mono impulse response in a WAV file.
juce::File writeImpulseResponse (const juce::File& file)
{
    juce::AudioBuffer<float> ir (1, 2048);
    ir.clear();
    // Decaying samples of alternating sign: sample 0 is 0.5, sample 1 about -0.35, and the tail
    // has practically died out by sample 2047.
    for (int i = 0; i < ir.getNumSamples(); ++i)
        ir.setSample (0, i, 0.5f * std::exp (-0.01f * (float) i) * (i % 2 == 0 ? 1.0f : -0.7f));
    // A juce::FileOutputStream opens an existing file at its end, so an old file would stay in
    // front of the new data.
    file.deleteFile();
    std::unique_ptr<juce::FileOutputStream> out (file.createOutputStream());
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (out.get(), 48000.0, 1, 24, {}, 0));
    EXPECT_NE (writer, nullptr);
    // A successfully created writer owns the stream, so the unique_ptr must give it up or it would
    // be deleted twice. The writer's destructor completes the file when the function returns.
    out.release();
    writer->writeFromAudioSampleBuffer (ir, 0, ir.getNumSamples());
    return file;
}

class EditorControlsTest : public EditorFixture
{
protected:
    void SetUp() override
    {
        // Must come first: openEditor() builds the editor on the processor made here.
        EditorFixture::SetUp();
        openEditor (1024, 690);
        // Until the embedded artwork carries its layout file, the shipped
        // layout places the controls.
        if (editor->layoutElements.isEmpty())
        {
            editor->loadLayoutFromText (kShippedLayoutJson);
            editor->resized();
        }
        // Replaces the dialog with a stub that keeps the completion callback, so a test decides
        // when and with what file the chooser is answered. It belongs to this editor instance; a
        // reopened editor would need it set again.
        editor->launchIrChooser = [this] (juce::FileChooser&, std::function<void (const juce::File&)> done) {
            ++choosersOpened;
            pendingChooser = std::move (done);
        };
    }

    void TearDown() override
    {
        // Drops a callback left unanswered while the editor and processor it came from still
        // exist.
        pendingChooser = nullptr;
        irFile.deleteFile();
        EditorFixture::TearDown();
    }

    // The window point at the centre of a layout element.
    juce::Point<int> elementCentre (const char* name, const char* group = nullptr)
    {
        // A name alone yields the first match in the layout, and "in" occurs among both the pedal
        // and the amp knobs, so such names need the group. The start of the group path is enough:
        // "pedal knobs" matches "pedal knobs/knob01_129".
        const auto* e = group != nullptr ? editor->findElementInGroup (name, group) : editor->findElement (name);
        EXPECT_NE (e, nullptr) << name;
        return e != nullptr ? editor->toScaled (e->bounds()).getCentre() : juce::Point<int>();
    }

    void answerChooser (const juce::File& file)
    {
        ASSERT_TRUE (pendingChooser != nullptr);
        // Emptied before the call, so that a chooser opened from inside the callback could store
        // its own, and because a moved-from std::function is not guaranteed to compare equal to
        // nullptr.
        auto done = std::move (pendingChooser);
        pendingChooser = nullptr;
        done (file);
    }

    // GoogleTest builds a new fixture object per test, so this starts at 0 in each.
    int choosersOpened = 0;
    std::function<void (const juce::File&)> pendingChooser;
    // Unique per run: tests run in parallel processes.
    juce::File irFile = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("kelpwire_editor_ir_" + juce::Uuid().toString() + ".wav");
};

TEST_F (EditorControlsTest, DraggingAKnobOnItsDrawnPositionChangesItsParameter)
{
    struct KnobCase
    {
        const char* element;
        const char* group;
        const char* parameter;
    };
    const KnobCase knobs[] = { { "low", nullptr, "eq_low" },
                               { "ampSelect", nullptr, "ampProfile" },
                               { "in", "pedal knobs", "input" },
                               { "out", "pedal knobs", "output" } };
    for (const auto& k : knobs)
    {
        SCOPED_TRACE (k.parameter);
        const auto point = elementCentre (k.element, k.group);
        // Looks the knob up by position instead of by member, so a component covering it makes the
        // cast below fail.
        auto* target = editor->getComponentAt (point);
        ASSERT_NE (dynamic_cast<juce::Slider*> (target), nullptr);

        GestureCounter gestures;
        processor->addListener (&gestures);
        const float before = paramValue (k.parameter);
        // Screen y grows downwards, so -60 drags upwards, which must raise the value.
        dragComponent (*target, 0, -60);
        // Unregistered before the checks, because the counter is a local of this loop pass.
        processor->removeListener (&gestures);

        EXPECT_GT (paramValue (k.parameter), before);
        // The drag sends ten moves while the button is held, yet they must form a single gesture
        // for the host.
        EXPECT_EQ (gestures.begins, 1);
        EXPECT_EQ (gestures.ends, 1);
    }
}

TEST_F (EditorControlsTest, AHostChangeMovesTheKnob)
{
    setParamValue ("eq_mid", 0.8f);
    pumpMessages (30);
    // 0.8f widened to double is about 0.80000001, hence a tolerance instead of equality.
    EXPECT_NEAR (editor->eqMidKnob->getValue(), 0.8, 1.0e-6);
    setParamValue ("ampProfile", 7.0f);
    pumpMessages (30);
    EXPECT_NEAR (editor->ampProfileKnob->getValue(), 7.0, 1.0e-6);
}

TEST_F (EditorControlsTest, DoubleClickReturnsToTheDefaultAndTransposeToZero)
{
    // Both values are moved off their defaults and pumped through to the knobs first; a knob
    // already at its default would have nothing to change on the double click.
    setParamValue ("transpose", 5.0f);
    setParamValue ("gate", -20.0f);
    pumpMessages (20);

    doubleClickComponent (*editor->getComponentAt (elementCentre ("transpose")));
    EXPECT_EQ (paramValue ("transpose"), 0.0f);

    doubleClickComponent (*editor->getComponentAt (elementCentre ("gate", "pedal knobs")));
    EXPECT_NEAR (paramValue ("gate"), -66.6f, 1.0e-3f);
}

TEST_F (EditorControlsTest, TransposerSwitchShowsTheBypassInverted)
{
    setParamValue ("transposeon", 0.0f);
    // Set without notification, so that only the picture changes and the parameter stays at 0
    // until the first click.
    editor->transposeSwitch.setToggleState (true, juce::dontSendNotification); // off shows as on
    const auto point = elementCentre ("transpose bypass");
    ASSERT_EQ (editor->getComponentAt (point), &editor->transposeSwitch);

    clickAt (point);
    EXPECT_EQ (paramValue ("transposeon"), 1.0f);
    EXPECT_FALSE (editor->transposeSwitch.getToggleState());

    clickAt (point);
    EXPECT_EQ (paramValue ("transposeon"), 0.0f);
    EXPECT_TRUE (editor->transposeSwitch.getToggleState());
}

TEST_F (EditorControlsTest, SwitchClicksWriteInsideAChangeGesture)
{
    GestureCounter gestures;
    processor->addListener (&gestures);

    // Only a change is expected, so the test does not depend on which bank is the starting one.
    const auto bankBefore = paramValue ("ampBank");
    clickAt (elementCentre ("amp bank switch"));
    EXPECT_NE (paramValue ("ampBank"), bankBefore);
    clickAt (elementCentre ("gate bypass"));
    EXPECT_EQ (paramValue ("gatebypass"), 1.0f);

    processor->removeListener (&gestures);
    // Two clicks on two different switches, one gesture each.
    EXPECT_EQ (gestures.begins, 2);
    EXPECT_EQ (gestures.ends, 2);
}

TEST_F (EditorControlsTest, CabButtonsChooseTheCabinetAndOffKeepsTheChoice)
{
    // Uses the button's own bounds, already in window pixels, because the row is re-spaced: in
    // design pixels CABB's element starts at x 827 but its button at 777.
    clickAt (editor->cabBButton.getBounds().getCentre());
    EXPECT_EQ (paramValue ("irChoice"), 2.0f);
    EXPECT_EQ (paramValue ("irenable"), 1.0f);

    clickAt (editor->cabOffButton.getBounds().getCentre());
    EXPECT_EQ (paramValue ("irenable"), 0.0f);
    // Off clears only irenable. Keeping irChoice at 2 lets the cabinet be switched on again with
    // the earlier choice.
    EXPECT_EQ (paramValue ("irChoice"), 2.0f);

    clickAt (editor->cabCButton.getBounds().getCentre());
    EXPECT_EQ (paramValue ("irChoice"), 3.0f);
    // Picking a cabinet also switches the section back on, here from the off state left above.
    EXPECT_EQ (paramValue ("irenable"), 1.0f);
}

TEST_F (EditorControlsTest, ImpulseResponseButtonOpensTheChooserOrSelectsTheLoadedResponse)
{
    const auto irPoint = editor->irButton.getBounds().getCentre();
    ASSERT_EQ (editor->getComponentAt (irPoint), &editor->irButton);
    writeImpulseResponse (irFile);

    // No response loaded: the chooser opens; cancelling changes nothing.
    setParamValue ("irChoice", 1.0f);
    clickAt (irPoint);
    EXPECT_EQ (choosersOpened, 1);
    // An empty File is what a cancelled dialog reports.
    answerChooser ({});
    EXPECT_EQ (paramValue ("irChoice"), 1.0f);

    // A file that is not an impulse response changes nothing either.
    clickAt (irPoint);
    // Gives a name ending in ".junk.wav" beside irFile: still unique per run and still a .wav by
    // name, so it is the content that gets it refused.
    const auto junk = irFile.withFileExtension ("junk.wav");
    junk.replaceWithText ("not audio");
    answerChooser (junk);
    // TearDown() deletes only irFile, so this one is removed here.
    junk.deleteFile();
    EXPECT_EQ (paramValue ("irChoice"), 1.0f);
    EXPECT_EQ (processor->cabinet.getCustomIr(), nullptr);

    // A good file is loaded and selected.
    clickAt (irPoint);
    // The third opening: one cancelled, one answered with junk, and this one.
    EXPECT_EQ (choosersOpened, 3);
    answerChooser (irFile);
    EXPECT_NE (processor->cabinet.getCustomIr(), nullptr);
    // 4 is the choice for the loaded response; the cabinet buttons B and C give 2 and 3.
    EXPECT_EQ (paramValue ("irChoice"), 4.0f);
    EXPECT_EQ (paramValue ("irenable"), 1.0f);

    // Loaded but another cabinet selected: selected at once, no chooser.
    clickAt (editor->cabAButton.getBounds().getCentre());
    EXPECT_EQ (paramValue ("irChoice"), 1.0f);
    clickAt (irPoint);
    // Still 3: the click took the loaded response without opening a dialog.
    EXPECT_EQ (choosersOpened, 3);
    EXPECT_EQ (paramValue ("irChoice"), 4.0f);

    // Loaded, selected and enabled: the chooser opens again.
    clickAt (irPoint);
    EXPECT_EQ (choosersOpened, 4);
    answerChooser ({});
    EXPECT_EQ (paramValue ("irChoice"), 4.0f);

    // Loaded and selected but the cabinet off: re-enabled without a dialog.
    clickAt (editor->cabOffButton.getBounds().getCentre());
    EXPECT_EQ (paramValue ("irenable"), 0.0f);
    clickAt (irPoint);
    EXPECT_EQ (choosersOpened, 4);
    EXPECT_EQ (paramValue ("irenable"), 1.0f);
    EXPECT_EQ (paramValue ("irChoice"), 4.0f);
}

TEST_F (EditorControlsTest, AChooserAnsweredAfterTheWindowClosedDoesNothing)
{
    clickAt (editor->irButton.getBounds().getCentre());
    ASSERT_EQ (choosersOpened, 1);
    // Moved to a local so the callback outlives the editor it was made by.
    auto done = std::move (pendingChooser);
    pendingChooser = nullptr;
    writeImpulseResponse (irFile);
    closeEditor();
    done (irFile);
    // The file is a good one and the processor still exists, so a null response shows that the
    // callback noticed the closed editor, not that the file was refused.
    EXPECT_EQ (processor->cabinet.getCustomIr(), nullptr);
}

TEST_F (EditorControlsTest, KnobsUseTheirFilmStripsAndIntegerKnobsKeepTheirRange)
{
    // Compares addresses: the knob must use this very look-and-feel object, not merely one of the
    // same type.
    EXPECT_EQ (&editor->eqLowKnob->getLookAndFeel(), &editor->knob04LookAndFeel);
    EXPECT_EQ (editor->ampProfileKnob->getMinimum(), 1.0);
    EXPECT_EQ (editor->ampProfileKnob->getMaximum(), 9.0);
    EXPECT_EQ (editor->transposeKnob->getDoubleClickReturnValue(), 0.0);
}
} // namespace
} // namespace kelpwire::test
