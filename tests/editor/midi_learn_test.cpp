// MIDI learn from the window: secondary presses, the per-control menu and the
// overview, a learn completed by a controller through processBlock, and the
// Mono/Stereo pickers.
#include "editor_fixture.h"

#include "EditorPages.h"
#include "MidiLearnMenus.h"

namespace kelpwire::test
{
namespace
{
using namespace kelpwire::editor;

// The open popup menu window (a top-level component of its own), if any.
juce::Component* openMenuWindow (juce::Component* except)
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* c = desktop.getComponent (i); c != except && c->isShowing())
            return c;
    return nullptr;
}

struct MenuLine
{
    int id;
    juce::String text;
    bool enabled;
    juce::String submenu; // the submenu's title, empty at the top level
};

std::vector<MenuLine> flatten (const juce::PopupMenu& menu, const juce::String& submenu = {})
{
    std::vector<MenuLine> lines;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        if (item.subMenu != nullptr)
        {
            lines.push_back ({ 0, item.text, item.isEnabled, submenu });
            for (auto& l : flatten (*item.subMenu, item.text))
                lines.push_back (l);
        }
        else if (! item.isSeparator)
        {
            lines.push_back ({ item.itemID, item.text, item.isEnabled, submenu });
        }
    }
    return lines;
}

const MenuLine* findLine (const std::vector<MenuLine>& lines, const juce::String& textStart)
{
    for (const auto& l : lines)
        if (l.text.startsWith (textStart))
            return &l;
    return nullptr;
}

struct ChangeCounter : juce::AudioProcessorListener
{
    int nonParameterChanges = 0;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.nonParameterStateChanged)
            ++nonParameterChanges;
    }
};

class MidiLearnTest : public EditorFixture
{
protected:
    MidiControlMap& map() { return processor->midiControlMap; }

    void sendCC (int controller, int value, int channel = 1)
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::controllerEvent (channel, controller, value), 0);
        juce::AudioBuffer<float> buffer (2, 256);
        buffer.clear();
        processor->processBlock (buffer, midi);
    }

    // A press with the given buttons and modifiers on a component's centre,
    // dragged by dy before release.
    void pressAndDrag (juce::Component& c, juce::ModifierKeys mods, int dy)
    {
        auto* peer = editor->getPeer();
        ASSERT_NE (peer, nullptr);
        const auto pos = editor->getLocalPoint (&c, c.getLocalBounds().getCentre()).toFloat();
        auto t = juce::Time::currentTimeMillis();
        const auto send = [&] (juce::Point<float> p, juce::ModifierKeys m) {
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, p, m,
                                    juce::MouseInputSource::defaultPressure,
                                    juce::MouseInputSource::defaultOrientation, t += 10);
        };
        // Keyboard modifiers reach mouse events through the current modifiers.
        juce::ModifierKeys::currentModifiers = mods.withoutMouseButtons();
        send (pos, mods.withoutMouseButtons());
        send (pos, mods);
        for (int i = 1; i <= 5; ++i)
            send (pos + juce::Point<float> (0.0f, (float) dy * (float) i / 5.0f), mods);
        send (pos + juce::Point<float> (0.0f, (float) dy), mods.withoutMouseButtons());
        juce::ModifierKeys::currentModifiers = {};
        pumpMessages (30);
    }

    // Chooses the n-th enabled item of the open menu with the keyboard.
    void chooseFromOpenMenu (int n)
    {
        auto* menu = openMenuWindow (editor.get());
        ASSERT_NE (menu, nullptr) << "no menu open";
        for (int i = 0; i < n; ++i)
            menu->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
        menu->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        pumpMessages (60);
    }
};

TEST_F (MidiLearnTest, SecondaryPressOpensTheMenuAndNeitherMovesNorClicks)
{
    openEditor();
    int actions = 0;
    editor->gateKnob->secondaryAction = [&] { ++actions; };
    editor->gateSwitch.secondaryAction = [&] { ++actions; };
    const float gate = paramValue ("gate");
    const float bypass = paramValue ("gatebypass");

    const juce::ModifierKeys presses[] = {
        juce::ModifierKeys::rightButtonModifier,
        juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier),
    };
    for (const auto& mods : presses)
    {
        pressAndDrag (*editor->gateKnob, mods, -80);
        pressAndDrag (editor->gateSwitch, mods, 0);
    }
    EXPECT_EQ (actions, 4);
    EXPECT_EQ (paramValue ("gate"), gate);
    EXPECT_EQ (paramValue ("gatebypass"), bypass);
    EXPECT_FALSE (editor->gateKnob->secondaryPress);

    // A plain drag still turns the knob and a plain click toggles.
    pressAndDrag (*editor->gateKnob, juce::ModifierKeys::leftButtonModifier, -80);
    EXPECT_NE (paramValue ("gate"), gate);
    pressAndDrag (editor->gateSwitch, juce::ModifierKeys::leftButtonModifier, 0);
    EXPECT_NE (paramValue ("gatebypass"), bypass);
    EXPECT_EQ (actions, 4);
}

TEST_F (MidiLearnTest, PerControlMenuItems)
{
    const int gate = map().targetIndex ("gate");
    const int bypass = map().targetIndex ("gatebypass");
    ASSERT_GE (gate, 0);

    auto lines = flatten (buildMidiMenu (map(), gate));
    ASSERT_EQ (lines.size(), 4u); // header, learn, clear, cancel
    EXPECT_EQ (lines[0].text, "Gate - Unassigned");
    EXPECT_EQ (findLine (lines, "MIDI Learn: toggle"), nullptr); // a continuous knob
    EXPECT_FALSE (findLine (lines, "Cancel MIDI Learn")->enabled);

    map().learnTarget = gate;
    lines = flatten (buildMidiMenu (map(), bypass));
    ASSERT_NE (findLine (lines, "MIDI Learn: toggle footswitch"), nullptr);
    EXPECT_EQ (findLine (lines, "MIDI Learn: toggle footswitch")->id, midiLearnToggle);
    EXPECT_TRUE (findLine (lines, "Cancel MIDI Learn")->enabled);

    // Results: learn (toggle with bit 13), cancel, clear.
    applyMidiMenuResult (map(), bypass, midiLearnToggle);
    EXPECT_EQ (map().learnTarget.load(), bypass | 0x2000);
    applyMidiMenuResult (map(), gate, midiLearnAbsolute);
    EXPECT_EQ (map().learnTarget.load(), gate);
    applyMidiMenuResult (map(), gate, 0);
    EXPECT_EQ (map().learnTarget.load(), gate);
    applyMidiMenuResult (map(), gate, midiCancelLearn);
    EXPECT_EQ (map().learnTarget.load(), -1);
    applyMidiMenuResult (map(), 9999, midiLearnAbsolute);
    EXPECT_EQ (map().learnTarget.load(), -1);

    // Clearing an unbound target still marks the mappings and ends a learn.
    map().learnTarget = gate;
    applyMidiMenuResult (map(), bypass, midiClearAssignment);
    EXPECT_TRUE (map().mappingsDirty.load());
    EXPECT_EQ (map().learnTarget.load(), -1);

    // Slot targets: On and the switches toggle, whatever the pedal.
    const int block1 = map().parameterCount;
    EXPECT_NE (findLine (flatten (buildMidiMenu (map(), block1)), "MIDI Learn: toggle"), nullptr);
    EXPECT_EQ (findLine (flatten (buildMidiMenu (map(), block1 + 1)), "MIDI Learn: toggle"), nullptr);
    EXPECT_NE (findLine (flatten (buildMidiMenu (map(), block1 + 6)), "MIDI Learn: toggle"), nullptr);
}

TEST_F (MidiLearnTest, OverviewGroupsTheTargets)
{
    const auto lines = flatten (buildMidiOverview (map()));
    EXPECT_EQ (lines[0].text, "Right-click a knob or switch to learn MIDI");
    EXPECT_EQ (lines[1].text, "Cancel MIDI Learn");
    EXPECT_FALSE (lines[1].enabled);

    juce::StringArray submenus;
    for (const auto& l : lines)
        if (l.id == 0 && l.submenu.isEmpty() && l.text != lines[0].text)
            submenus.add (l.text);
    EXPECT_EQ (submenus.joinIntoString ("|"), "Amp / Global|Block 1|Block 2|Block 3|Block 4|FX");

    for (const auto& l : lines)
    {
        if (l.id < kOverviewFirstTargetItem)
            continue;
        const int i = l.id - kOverviewFirstTargetItem;
        const auto& id = map().entries[(size_t) i].id;
        SCOPED_TRACE (id);
        EXPECT_FALSE (map().hiddenPedal (i));
        EXPECT_FALSE (juce::StringArray ({ "stereo", "pedalOrder", "pedalSlots", "pedalBoard", "pedalChain" }).contains (id));
        const juce::String expected = i >= map().parameterCount
                                          ? "Block " + juce::String ((i - map().parameterCount) / 8 + 1)
                                          : (id.startsWith ("fx") ? "FX" : "Amp / Global");
        EXPECT_EQ (l.submenu, expected);
        EXPECT_EQ (l.text, map().targetName (i) + " - " + map().description (i));
    }
    const auto* echo = findLine (lines, map().targetName (map().targetIndex ("fxEchoStereo")));
    ASSERT_NE (echo, nullptr);
    EXPECT_EQ (echo->submenu, "FX");
    EXPECT_NE (findLine (lines, "Block 3 Knob 2"), nullptr);
}

TEST_F (MidiLearnTest, LearnFromTheKnobMenuEndToEnd)
{
    ChangeCounter counter;
    processor->addListener (&counter);
    processor->prepareToPlay (48000.0, 256);
    openEditor();
    const int gate = map().targetIndex ("gate");

    // Right-click the gate knob, choose the first item: learn armed.
    pressAndDrag (*editor->gateKnob, juce::ModifierKeys::rightButtonModifier, 0);
    saveScreenshot (*openMenuWindow (editor.get()), "midi_menu_gate");
    chooseFromOpenMenu (1);
    EXPECT_EQ (map().learnTarget.load(), gate);

    // A controller through processBlock completes it.
    sendCC (7, 0);
    EXPECT_EQ (map().learnTarget.load(), -1);
    EXPECT_EQ (map().description (gate), "Ch 1 CC 7 (absolute)");
    pumpMessages (100); // the editor's timer tells the host
    EXPECT_EQ (counter.nonParameterChanges, 1);

    // The binding shows in both menus.
    EXPECT_EQ (flatten (buildMidiMenu (map(), gate))[0].text, "Gate - Ch 1 CC 7 (absolute)");
    EXPECT_NE (findLine (flatten (buildMidiOverview (map())), "Gate - Ch 1 CC 7 (absolute)"), nullptr);

    // The controller moves the parameter.
    sendCC (7, 127);
    EXPECT_FLOAT_EQ (paramValue ("gate"), 0.0f);
    sendCC (7, 0);
    EXPECT_FLOAT_EQ (paramValue ("gate"), -100.0f);

    // It survives a state save and load into a fresh processor.
    juce::MemoryBlock state;
    processor->getStateInformation (state);
    {
        KELPWIREAudioProcessor other;
        other.setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_EQ (other.midiControlMap.description (other.midiControlMap.targetIndex ("gate")), "Ch 1 CC 7 (absolute)");
    }

    // Clear it from the overview: the overview item opens the knob's menu.
    editor->showMidiOverview (nullptr);
    pumpMessages (30);
    ASSERT_NE (openMenuWindow (editor.get()), nullptr);
    saveScreenshot (*openMenuWindow (editor.get()), "midi_overview");
    juce::PopupMenu::dismissAllActiveMenus();
    pumpMessages (30);
    editor->showMidiMenu ("gate");
    pumpMessages (30);
    chooseFromOpenMenu (2); // Clear assignment
    EXPECT_EQ (map().description (gate), "Unassigned");
    pumpMessages (100);
    EXPECT_EQ (counter.nonParameterChanges, 2);
    sendCC (7, 127);
    EXPECT_FLOAT_EQ (paramValue ("gate"), -100.0f);

    processor->removeListener (&counter);
    processor->releaseResources();
}

TEST_F (MidiLearnTest, PedalInNoSlotHasNoMenu)
{
    openEditor();
    setParamValue ("pedalChain", 1.0f); // Dariva alone in slot 1
    pumpMessages (20);
    editor->showMidiMenu ("p2Dist");
    pumpMessages (30);
    EXPECT_EQ (openMenuWindow (editor.get()), nullptr);

    setParamValue ("pedalChain", (float) 0x21); // Rivuv in slot 2
    // The window decodes the chain on its timer.
    ASSERT_TRUE (pumpUntil ([this] { return editor->slots[1] == 1; }, 3000));
    EXPECT_EQ (map().targetIndex ("p2Dist"), map().parameterCount + 8 + 1);
    editor->showMidiMenu ("p2Dist");
    pumpUntil ([this] { return openMenuWindow (editor.get()) != nullptr; }, 3000);
    EXPECT_NE (openMenuWindow (editor.get()), nullptr);
    chooseFromOpenMenu (1);
    EXPECT_EQ (map().learnTarget.load(), map().parameterCount + 9);
}

TEST_F (MidiLearnTest, MonoPickerWritesInOneGesture)
{
    struct GestureCounter : juce::AudioProcessorParameter::Listener
    {
        int begins = 0, ends = 0;
        void parameterValueChanged (int, float) override {}
        void parameterGestureChanged (int, bool starting) override { ++(starting ? begins : ends); }
    } gestures;
    auto* param = processor->apvts.getParameter ("fxEchoStereo");
    param->addListener (&gestures);
    setParamValue ("fxEchoStereo", 1.0f);
    openEditor();
    editor->echoMonoButton.setBounds (10, 300, 80, 30); // wherever the effects page puts it
    editor->echoMonoButton.setVisible (true);
    editor->echoMonoButton.toFront (false);
    EXPECT_EQ (editor->echoMonoButton.getButtonText(), "Mono");
    EXPECT_TRUE (editor->echoStereoButton.getToggleState());

    clickAt (editor->echoMonoButton.getBounds().getCentre());
    EXPECT_EQ (paramValue ("fxEchoStereo"), 0.0f);
    EXPECT_TRUE (editor->echoMonoButton.getToggleState());
    EXPECT_FALSE (editor->echoStereoButton.getToggleState());
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_EQ (gestures.ends, 1);
    param->removeListener (&gestures);
}

// Resting the mouse on a picker shows its tooltip inside the window, beside
// the picker and within the window's edges, at the smallest and a large
// window size; the tooltip goes with the window.
TEST_F (MidiLearnTest, HoveringAPickerShowsItsTooltip)
{
    struct TipCase
    {
        HalvexReadoutButton KELPWIREAudioProcessorEditor::*picker;
        const char* name;
        const char* tip;
    };
    const TipCase cases[] = {
        { &KELPWIREAudioProcessorEditor::echoMonoButton, "echo_mono", "Mono ECHO, the original single-channel delay." },
        { &KELPWIREAudioProcessorEditor::echoStereoButton, "echo_stereo",
          "Stereo ping-pong ECHO. Needs two output channels." },
        { &KELPWIREAudioProcessorEditor::chamberMonoButton, "chamber_mono", "Mono CHAMBER, the original reverb." },
        { &KELPWIREAudioProcessorEditor::chamberStereoButton, "chamber_stereo",
          "Wide stereo CHAMBER. Needs two output channels." },
    };
    // What the window's tooltip look draws for a text, at a size.
    const auto drawnTip = [this] (const juce::String& text, int w, int h) {
        juce::Image image (juce::Image::RGB, w, h, true); // the tooltip window is opaque
        juce::Graphics g (image);
        editor->tooltipLookAndFeel.drawTooltip (g, text, w, h);
        return image;
    };
    const auto sameImage = [] (const juce::Image& a, const juce::Image& b) {
        if (a.getBounds() != b.getBounds())
            return false;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;
        return true;
    };

    const std::pair<int, int> sizes[] = { { 1000, 674 }, { 2000, 1348 } };
    for (auto [w, h] : sizes)
    {
        const auto size = juce::String (w) + "x" + juce::String (h);
        SCOPED_TRACE (size);
        openEditor (w, h);
        editor->setPage (2);
        ASSERT_TRUE (pumpUntil ([this] { return ! editor->pageSlide->isVisible(); }, 3000));
        // Tooltips show only while the application is active, as after the
        // user's first click into the window.
        editor->getPeer()->grabFocus();
        ASSERT_TRUE (pumpUntil ([] { return juce::Process::isForegroundProcess(); }, 3000));

        auto& tipWindow = editor->tooltipWindow;
        EXPECT_EQ (tipWindow.getParentComponent(), editor.get());
        EXPECT_FALSE (tipWindow.isOnDesktop());
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            auto& picker = (*editor).*(c.picker);
            ASSERT_TRUE (picker.isShowing());
            EXPECT_EQ (picker.getTooltip(), c.tip);
            // The display's own pointer moves there (the tooltip stands by the
            // pointer, wherever the last event was), and the window gets the move.
            const auto hover = editor->getLocalPoint (&picker, picker.getLocalBounds().getCentre());
            juce::Desktop::setMousePosition (editor->localPointToGlobal (hover));
            editor->getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, hover.toFloat(), {},
                                                 juce::MouseInputSource::defaultPressure,
                                                 juce::MouseInputSource::defaultOrientation,
                                                 juce::Time::currentTimeMillis());

            const auto tipBounds = [&] { return tipWindow.getBounds(); };
            const auto showsTheTip = [&] {
                return tipWindow.isVisible()
                       && sameImage (tipWindow.createComponentSnapshot (tipWindow.getLocalBounds()),
                                     drawnTip (c.tip, tipWindow.getWidth(), tipWindow.getHeight()));
            };
            ASSERT_TRUE (pumpUntil (showsTheTip, 5000)) << "no tooltip, or another text";
            EXPECT_TRUE (editor->getLocalBounds().contains (tipBounds()));
            // Beside the pointer, not over the picker.
            EXPECT_FALSE (tipBounds().intersects (picker.getBounds()));
            EXPECT_LT (tipBounds().getConstrainedPoint (hover).getDistanceFrom (hover), 3 * tipBounds().getHeight());
            // Legible at every size: the text height follows the window, 13 pixels at the least.
            EXPECT_GE (tipBounds().getHeight(), juce::jmax (13, juce::roundToInt (26.0f * editor->scale)));
            saveScreenshot (*editor, juce::String ("tooltip_") + c.name + "_" + size);
        }
        // Another text draws differently: the comparison above tells texts apart.
        EXPECT_FALSE (sameImage (drawnTip (cases[0].tip, 400, 40), drawnTip (cases[2].tip, 400, 40)));
    }
    closeEditor();
    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), 0);
}

// The host may close the window while a menu is open: choosing from the menu
// afterwards does nothing.
TEST_F (MidiLearnTest, ClosingTheWindowWithAMenuOpen)
{
    for (int round = 0; round < 50; ++round)
    {
        openEditor();
        if (round % 2 == 0)
            editor->showMidiMenu ("gate");
        else
            editor->showMidiOverview (nullptr);
        pumpMessages (5);
        auto* menu = openMenuWindow (editor.get());
        closeEditor();
        if (menu != nullptr && openMenuWindow (nullptr) == menu)
        {
            menu->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
            menu->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        }
        juce::PopupMenu::dismissAllActiveMenus();
        pumpMessages (10);
        EXPECT_EQ (map().learnTarget.load(), -1);
    }
}
} // namespace
} // namespace kelpwire::test
