// The pedal and effects pages: board units, pedal-slot editing driven by
// synthesised mouse events, the codes written to the processor, and painting.
#include "editor_fixture.h"

#include "BoardUnits.h"
#include "EditorPages.h"
#include "PedalSlotEditing.h"

#include "effects/FxEcho.h"

#include <cmath>
#include <vector>

namespace kelpwire::test
{
namespace
{
using Slots = std::array<int, 4>;

int chainCodeOf (const Slots& s)
{
    int code = 0;
    for (int k = 0; k < 4; ++k)
        if (s[(size_t) k] >= 0)
            code += (s[(size_t) k] + 1) << (4 * k);
    return code;
}

class BoardTest : public EditorFixture
{
protected:
    // Opens the window on the pedal page with the given slots, set as a host would.
    void openBoard (const Slots& slots, int width = 1024, int height = 690)
    {
        setParamValue ("pedalChain", (float) chainCodeOf (slots));
        openEditor (width, height);
        editor->setPage (0);
        ASSERT_TRUE (pumpUntil ([&] { return editor->slots == slots; }, 2000));
        waitForSlide();
        // The mouse source remembers the last position of an earlier window;
        // a move to a neutral corner makes the next move a real one.
        move ({ 1.0f, 1.0f });
    }

    void waitForSlide() { pumpUntil ([&] { return ! editor->pageSlide->isVisible(); }, 2000); }

    // Window position of a design point.
    juce::Point<float> at (int designX, int designY) const
    {
        return editor->toScaled ({ designX, designY, 0, 0 }).getPosition().toFloat();
    }

    void mouse (juce::Point<float> pos, juce::ModifierKeys mods)
    {
        auto* peer = editor->getPeer();
        ASSERT_NE (peer, nullptr);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, pos, mods,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                nextTime());
    }
    void move (juce::Point<float> pos) { mouse (pos, {}); }
    void press (juce::Point<float> pos, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        mouse (pos, {});
        mouse (pos, mods);
    }
    void dragTo (juce::Point<float> pos) { mouse (pos, juce::ModifierKeys::leftButtonModifier); }
    void release (juce::Point<float> pos)
    {
        mouse (pos, {});
        pumpMessages (10);
    }

    // The menus the board opens: their texts, and their callbacks to answer later.
    struct OpenedMenu
    {
        juce::StringArray texts;
        std::function<void (int)> answer;
    };
    std::vector<OpenedMenu> menus;
    void captureMenus()
    {
        editor->launchPedalMenu = [this] (juce::PopupMenu& menu, std::function<void (int)> onResult) {
            OpenedMenu opened;
            for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
                opened.texts.add (it.getItem().text);
            opened.answer = std::move (onResult);
            menus.push_back (std::move (opened));
        };
    }

    // Event times never go back, whatever the display delivered meanwhile.
    juce::int64 nextTime()
    {
        time = juce::jmax (time + 20, juce::Time::currentTimeMillis());
        return time;
    }
    juce::int64 time = 0;
};

//==============================================================================
struct CodeCase
{
    Slots slots;
    int chain, board, slotsCode, order;
};

TEST_F (BoardTest, SlotsWriteTheFourCodesInsideGestures)
{
    const CodeCase cases[] = {
        { { 6, 2, -1, 0 }, 4151, 364, 140, 12 },
        { { 0, -1, -1, -1 }, 1, 1, 1, 0 },
        { { -1, -1, -1, -1 }, 0, 0, 0, 0 },
    };
    struct GestureCounter : juce::AudioProcessorListener
    {
        int begun = 0, ended = 0;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++begun; }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++ended; }
    } gestures;

    openEditor();
    processor->addListener (&gestures);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.chain));
        const auto codes = kelpwire::editor::pedalCodesFor (c.slots);
        EXPECT_EQ (codes.chain, c.chain);
        EXPECT_EQ (codes.board, c.board);
        EXPECT_EQ (codes.slots, c.slotsCode);
        EXPECT_EQ (codes.order, c.order);

        gestures.begun = gestures.ended = 0;
        editor->slots = c.slots;
        editor->writePedalSlotsParam();
        EXPECT_EQ (paramValue ("pedalChain"), (float) c.chain);
        EXPECT_EQ (paramValue ("pedalBoard"), (float) c.board);
        EXPECT_EQ (paramValue ("pedalSlots"), (float) c.slotsCode);
        EXPECT_EQ (paramValue ("pedalOrder"), (float) c.order);
        EXPECT_EQ (gestures.begun, 4);
        EXPECT_EQ (gestures.ended, 4);
        EXPECT_EQ (editor->lastChainCode, c.chain);
    }
    processor->removeListener (&gestures);
}

TEST_F (BoardTest, ChainCodesFromOutsideAreDecodedOnTheTimer)
{
    const std::pair<int, Slots> cases[] = {
        { 4369, { 0, -1, -1, -1 } }, // pedal 1 four times: only the first stays
        { 4151, { 6, 2, -1, 0 } },
        { 0xF9F8, { -1, -1, -1, -1 } }, // digits of 8 and more are empty slots
        { 0, { -1, -1, -1, -1 } },
    };
    openEditor();
    for (const auto& [code, expected] : cases)
    {
        SCOPED_TRACE (code);
        setParamValue ("pedalChain", (float) code);
        EXPECT_TRUE (pumpUntil ([&, e = expected] { return editor->slots == e; }, 2000));
    }
}

TEST_F (BoardTest, APressBecomesADragAtSixPixels)
{
    openBoard ({ 0, -1, -1, -1 });
    auto& unit = editor->pedalUnits[0];
    const auto start = at (275, 700);
    press (start);
    EXPECT_EQ (editor->dragPedal, 0);

    dragTo (start + juce::Point<float> (5.0f, 0.0f));
    EXPECT_FALSE (editor->dragMoved);
    EXPECT_TRUE (unit.knobs.front()->isVisible());

    dragTo (start + juce::Point<float> (6.0f, 0.0f));
    EXPECT_TRUE (editor->dragMoved);
    EXPECT_FALSE (unit.knobs.front()->isVisible());
    EXPECT_FALSE (unit.led->isVisible());

    // Released near the start: the same order, written once.
    release (start + juce::Point<float> (6.0f, 0.0f));
    EXPECT_EQ (editor->dragPedal, -1);
    EXPECT_TRUE (unit.knobs.front()->isVisible());
    EXPECT_EQ (paramValue ("pedalChain"), 1.0f);

    // A 5-pixel press and release writes nothing and keeps the controls.
    setParamValue ("pedalOrder", 7.0f);
    press (start);
    dragTo (start + juce::Point<float> (0.0f, 5.0f));
    release (start + juce::Point<float> (0.0f, 5.0f));
    EXPECT_EQ (paramValue ("pedalOrder"), 7.0f);
    EXPECT_TRUE (unit.knobs.front()->isVisible());
}

TEST_F (BoardTest, NearestTileDecidesTheSlotAndTiesGoLow)
{
    openEditor();
    const std::pair<int, int> cases[] = { { 767, 1 }, { 768, 2 }, { 275, 0 }, { 30, 0 }, { 1510, 3 }, { 1262, 2 },
                                          { 1263, 3 } };
    for (auto [x, slot] : cases)
        EXPECT_EQ (editor->pedalSlotFromDesignX (x), slot) << x;

    // The same through a drag at scale 1: the tile's left edge at 767, then 768.
    editor->setSize (2000, 1348);
    editor->setPage (0);
    waitForSlide();
    setParamValue ("pedalChain", (float) chainCodeOf ({ 0, -1, -1, -1 }));
    ASSERT_TRUE (pumpUntil ([&] { return editor->slots == Slots { 0, -1, -1, -1 }; }, 2000));
    press (at (130, 1120)); // grabbed 100 pixels right of the tile's edge, below the controls
    dragTo (at (867, 1120));
    EXPECT_EQ (editor->dragX, 767);
    EXPECT_EQ (editor->slots, (Slots { -1, 0, -1, -1 }));
    dragTo (at (868, 1120));
    EXPECT_EQ (editor->slots, (Slots { -1, -1, 0, -1 }));
    release (at (868, 1120));
    EXPECT_EQ (paramValue ("pedalChain"), (float) chainCodeOf ({ -1, -1, 0, -1 }));
}

TEST_F (BoardTest, DraggingShiftsThePedalsLiveAndWritesOnRelease)
{
    openBoard ({ 2, -1, -1, 4 });
    std::vector<Slots> seen { editor->slots };
    press (at (275, 700));
    for (int x = 275; x <= 1900; x += 25)
    {
        dragTo (at (x, 700));
        if (editor->slots != seen.back())
            seen.push_back (editor->slots);
        // Nothing reaches the processor while the pedal moves.
        EXPECT_EQ (paramValue ("pedalChain"), (float) chainCodeOf ({ 2, -1, -1, 4 }));
    }
    const std::vector<Slots> expected { { 2, -1, -1, 4 }, { -1, 2, -1, 4 }, { -1, -1, 2, 4 }, { -1, -1, 4, 2 } };
    EXPECT_EQ (seen, expected);

    saveScreenshot (*editor, "board_drag_in_progress_1024x690");
    release (at (1900, 700));
    EXPECT_EQ (paramValue ("pedalChain"), (float) chainCodeOf ({ -1, -1, 4, 2 }));

    // The moved unit sits on its new tile.
    const auto& unit = editor->pedalUnits[2];
    EXPECT_EQ (unit.bounds.getX(), 1510 + editor->pedalXOffset[2]);
    EXPECT_TRUE (unit.footswitch->isVisible());
}

TEST_F (BoardTest, OutsideChangesWaitWhileAPedalIsHeld)
{
    openBoard ({ 0, -1, -1, -1 });
    press (at (275, 700));
    setParamValue ("pedalChain", (float) chainCodeOf ({ 1, -1, -1, -1 }));
    pumpMessages (150);
    EXPECT_EQ (editor->slots, (Slots { 0, -1, -1, -1 }));
    release (at (275, 700));
    EXPECT_TRUE (pumpUntil ([&] { return editor->slots == Slots { 1, -1, -1, -1 }; }, 2000));
}

//==============================================================================
// The processor plays what the window arranged: a drag renders the same as
// the same order set through the parameters, and differently from before.
TEST_F (BoardTest, TheProcessorPlaysTheDraggedOrder)
{
    const auto configure = [] (KELPWIREAudioProcessor& p, const Slots* slots) {
        const auto set = [&p] (const char* id, float plain) {
            auto* param = p.apvts.getParameter (id);
            param->setValueNotifyingHost (param->convertTo0to1 (plain));
        };
        set ("ampbypass", 1.0f);
        set ("irenable", 0.0f);
        set ("gatebypass", 1.0f);
        set ("p1On", 1.0f);
        set ("p3On", 1.0f);
        set ("p3Fuzz", 0.9f);
        set ("p1Drive", 0.8f);
        if (slots != nullptr)
            set ("pedalChain", (float) chainCodeOf (*slots));
    };
    const auto render = [] (KELPWIREAudioProcessor& p) {
        p.prepareToPlay (48000.0, 512);
        juce::AudioBuffer<float> all (2, 512 * 16);
        juce::Random random (7);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < all.getNumSamples(); ++i)
                all.setSample (ch, i, 0.25f * std::sin ((float) i * 0.031f) + 0.05f * (random.nextFloat() - 0.5f));
        for (int b = 0; b < 16; ++b)
        {
            juce::AudioBuffer<float> block (all.getArrayOfWritePointers(), 2, b * 512, 512);
            juce::MidiBuffer midi;
            p.processBlock (block, midi);
        }
        p.releaseResources();
        return all;
    };
    const auto difference = [] (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b) {
        float worst = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < a.getNumSamples(); ++i)
                worst = juce::jmax (worst, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
        return worst;
    };

    const Slots before { 0, 2, -1, -1 }, after { 2, 0, -1, -1 };
    configure (*processor, &before);
    openBoard (before);
    press (at (275, 700));
    for (int x = 275; x <= 800; x += 50)
        dragTo (at (x, 700));
    release (at (800, 700));
    ASSERT_EQ (editor->slots, after);
    closeEditor();

    KELPWIREAudioProcessor byParameters, original;
    configure (byParameters, &after);
    configure (original, &before);
    const auto dragged = render (*processor);
    EXPECT_LE (difference (dragged, render (byParameters)), 1.0e-6f);
    EXPECT_GT (difference (dragged, render (original)), 1.0e-3f);
}

//==============================================================================
TEST_F (BoardTest, BadgesActOnlyWhenReleasedOnThemselves)
{
    openBoard ({ 0, 1, -1, -1 });
    captureMenus();
    const int right = 30 + editor->pedalXOffset[0] + editor->pedalWidth[0];
    const auto replaceBadge = at (right - 80 + 17, 344 + 17);
    const auto removeBadge = at (right - 34 + 17, 344 + 17);

    // Hovering a badge highlights it.
    move (replaceBadge);
    EXPECT_EQ (editor->hoverSlot, 0);
    EXPECT_EQ (editor->hoverBadge, 0);
    saveScreenshot (*editor, "board_badge_hover_1024x690");

    press (replaceBadge);
    release (at (right - 200, 344 + 17));
    EXPECT_TRUE (menus.empty());

    press (replaceBadge);
    release (replaceBadge);
    ASSERT_EQ (menus.size(), 1u);
    EXPECT_EQ (menus[0].texts[0], "REPLACE SCREAM WITH");
    EXPECT_TRUE (menus[0].texts.contains ("HYPER   (orange fuzz)"));
    EXPECT_FALSE (menus[0].texts.contains ("SNARL   (yellow distortion)")); // already on the board
    EXPECT_TRUE (menus[0].texts.contains ("Remove SCREAM from the board"));

    // The remove badge: the codes first, then the pedal's switch off.
    setParamValue ("p1On", 1.0f);
    std::vector<juce::String> writes;
    struct Recorder : juce::AudioProcessorParameter::Listener
    {
        std::vector<juce::String>* writes;
        juce::AudioProcessor* owner;
        void parameterValueChanged (int index, float) override
        {
            if (auto* p = dynamic_cast<juce::AudioProcessorParameterWithID*> (owner->getParameters()[index]))
                writes->push_back (p->paramID);
        }
        void parameterGestureChanged (int, bool) override {}
    } recorder;
    recorder.writes = &writes;
    recorder.owner = processor.get();
    for (auto* p : processor->getParameters())
        p->addListener (&recorder);
    press (removeBadge);
    release (removeBadge);
    for (auto* p : processor->getParameters())
        p->removeListener (&recorder);

    EXPECT_EQ (editor->slots, (Slots { -1, 1, -1, -1 }));
    EXPECT_EQ (paramValue ("p1On"), 0.0f);
    const std::vector<juce::String> expected { "pedalChain", "pedalBoard", "pedalSlots", "pedalOrder", "p1On" };
    EXPECT_EQ (writes, expected);
}

TEST_F (BoardTest, MenusAddReplaceAndIgnoreStaleChoices)
{
    openBoard ({ 0, -1, -1, -1 });
    captureMenus();

    // A left click on an empty bay opens the add menu; choosing places the pedal, switched on.
    press (at (765, 700));
    release (at (765, 700));
    ASSERT_EQ (menus.size(), 1u);
    EXPECT_EQ (menus[0].texts[0], "ADD A PEDAL TO SLOT 2");
    EXPECT_EQ (menus[0].texts.size(), 7); // header and the six free pedals
    menus[0].answer (100 + 6);
    EXPECT_EQ (editor->slots, (Slots { 0, 6, -1, -1 }));
    EXPECT_EQ (paramValue ("p7On"), 1.0f);
    EXPECT_EQ (paramValue ("pedalChain"), (float) chainCodeOf ({ 0, 6, -1, -1 }));

    // A right click on a pedal opens its slot menu; a preset then changes the
    // slot before the choice: ignored.
    press (at (275, 1120), juce::ModifierKeys::rightButtonModifier);
    release (at (275, 1120));
    ASSERT_EQ (menus.size(), 2u);
    EXPECT_EQ (menus[1].texts[0], "REPLACE SCREAM WITH");
    setParamValue ("pedalChain", (float) chainCodeOf ({ 3, 6, -1, -1 }));
    ASSERT_TRUE (pumpUntil ([&] { return editor->slots == Slots { 3, 6, -1, -1 }; }, 2000));
    menus[1].answer (200);
    EXPECT_EQ (editor->slots, (Slots { 3, 6, -1, -1 }));
    menus[1].answer (100 + 4);
    EXPECT_EQ (editor->slots, (Slots { 3, 6, -1, -1 }));

    // Replacing switches the old pedal off and the new one on.
    setParamValue ("p4On", 1.0f);
    press (at (275, 1120), juce::ModifierKeys::rightButtonModifier);
    release (at (275, 1120));
    ASSERT_EQ (menus.size(), 3u);
    menus[2].answer (100 + 4);
    EXPECT_EQ (editor->slots, (Slots { 4, 6, -1, -1 }));
    EXPECT_EQ (paramValue ("p4On"), 0.0f);
    EXPECT_EQ (paramValue ("p5On"), 1.0f);

    // A menu answered after its window closed does nothing.
    press (at (1260, 700), juce::ModifierKeys::rightButtonModifier);
    release (at (1260, 700));
    ASSERT_EQ (menus.size(), 4u);
    auto late = menus[3].answer;
    closeEditor();
    late (100 + 0);
    EXPECT_EQ (paramValue ("pedalChain"), (float) chainCodeOf ({ 4, 6, -1, -1 }));
}

// The add menu was opened for an empty slot; when its answer comes, a pedal
// that a preset, the host or MIDI put there meanwhile stays, and stays on,
// whether the window has shown it yet or not. A slot that is empty again by
// then takes the choice.
TEST_F (BoardTest, ALateAddMenuAnswerKeepsThePedalThatFilledTheSlot)
{
    struct LateCase
    {
        const char* what;
        Slots meanwhile;   // the board the host sets while the menu is open
        bool shownFirst;   // the window decoded it before the answer
        Slots expected;
    };
    const LateCase cases[] = {
        { "filled, shown", { 0, 3, -1, -1 }, true, { 0, 3, -1, -1 } },
        { "filled, answer before the next tick", { 0, 3, -1, -1 }, false, { 0, 3, -1, -1 } },
        { "filled elsewhere, the slot still empty", { 0, -1, 3, -1 }, true, { 0, 6, 3, -1 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        setParamValue ("p4On", 0.0f);
        setParamValue ("p7On", 0.0f);
        openBoard ({ 0, -1, -1, -1 });
        captureMenus();
        menus.clear();

        press (at (765, 700));
        release (at (765, 700));
        ASSERT_EQ (menus.size(), 1u);
        ASSERT_EQ (menus[0].texts[0], "ADD A PEDAL TO SLOT 2");

        // A preset load: the board and the new pedal's switch.
        setParamValue ("pedalChain", (float) chainCodeOf (c.meanwhile));
        setParamValue ("p4On", 1.0f);
        if (c.shownFirst)
            ASSERT_TRUE (pumpUntil ([&] { return editor->slots == c.meanwhile; }, 2000));

        menus[0].answer (100 + 6); // ZOROZ
        EXPECT_EQ (editor->slots, c.expected);
        EXPECT_EQ (paramValue ("pedalChain"), (float) chainCodeOf (c.expected));
        EXPECT_EQ (paramValue ("p4On"), 1.0f);
        EXPECT_EQ (paramValue ("p7On"), c.expected[1] == 6 ? 1.0f : 0.0f);
        // The window keeps showing what the processor holds.
        pumpMessages (100);
        EXPECT_EQ (editor->slots, c.expected);
    }

    // The slot menu too checks what the processor holds when its answer
    // comes, not only what the window showed at its last tick.
    openBoard ({ 0, -1, -1, -1 });
    captureMenus();
    menus.clear();
    press (at (275, 1120), juce::ModifierKeys::rightButtonModifier);
    release (at (275, 1120));
    ASSERT_EQ (menus.size(), 1u);
    ASSERT_EQ (menus[0].texts[0], "REPLACE SCREAM WITH");
    setParamValue ("pedalChain", (float) chainCodeOf ({ 3, -1, -1, -1 }));
    menus[0].answer (100 + 6);
    EXPECT_EQ (editor->slots, (Slots { 3, -1, -1, -1 }));
    EXPECT_EQ (paramValue ("pedalChain"), (float) chainCodeOf ({ 3, -1, -1, -1 }));
}

TEST_F (BoardTest, HoveringAnEmptyBayHighlightsIt)
{
    openBoard ({ 6, 2, -1, 0 });
    move (at (1260, 700));
    EXPECT_EQ (editor->hoverSlot, 2);
    EXPECT_EQ (editor->hoverBadge, -1);
    EXPECT_EQ (editor->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
    saveScreenshot (*editor, "board_empty_bay_hover_1024x690");
    // A pedal is no hover target.
    move (at (275, 700));
    EXPECT_EQ (editor->hoverSlot, -1);
}

//==============================================================================
TEST_F (BoardTest, OnlyThePedalsOnTheBoardAreShown)
{
    openBoard ({ 6, 2, -1, 0 });
    for (int i = 0; i < 7; ++i)
    {
        const bool onBoard = i == 6 || i == 2 || i == 0;
        EXPECT_EQ (editor->pedalUnits[(size_t) i].footswitch->isVisible(), onBoard) << i;
    }
    for (auto& unit : editor->fxUnits)
        EXPECT_FALSE (unit.footswitch->isVisible());
    // Zoroz in slot 1 sits on the first tile.
    EXPECT_EQ (editor->pedalUnits[6].bounds.getX(), 30 + editor->pedalXOffset[6]);
}

TEST_F (BoardTest, FootswitchAndLampFollowTheOnSwitchAndHalfCountsAsOff)
{
    openBoard ({ 0, -1, -1, -1 });
    auto& unit = editor->pedalUnits[0];
    auto* raw = processor->apvts.getRawParameterValue ("p1On");
    raw->store (0.5f);
    EXPECT_TRUE (pumpUntil ([&] { return ! unit.led->lit; }, 2000));

    clickAt (unit.footswitch->getBounds().getCentre());
    EXPECT_EQ (paramValue ("p1On"), 1.0f);
    EXPECT_TRUE (unit.led->lit);
    // The footswitch never stays pressed: the lamp shows the state.
    EXPECT_FALSE (unit.footswitch->getToggleState());
    clickAt (unit.footswitch->getBounds().getCentre());
    EXPECT_EQ (paramValue ("p1On"), 0.0f);
    EXPECT_FALSE (unit.led->lit);
}

TEST_F (BoardTest, LampsPassClicksToTheWindow)
{
    openBoard ({ 0, -1, -1, -1 });
    const auto lamp = editor->pedalUnits[0].led->getBounds().getCentre().toFloat();
    press (lamp);
    EXPECT_EQ (editor->dragPedal, 0); // the press reached the board
    release (lamp);
    EXPECT_EQ (editor->dragPedal, -1);
}

TEST_F (BoardTest, PushSwitchShowsItsImagesReversed)
{
    openBoard ({ 5, -1, -1, -1 });
    auto& push = *editor->pedalUnits[5].toggle1;
    ASSERT_TRUE (editor->switchOnImage.isValid());
    setParamValue ("p6Push", 0.0f);
    EXPECT_TRUE (pumpUntil ([&] { return push.getNormalImage() == editor->switchOnImage; }, 2000));
    setParamValue ("p6Push", 1.0f);
    EXPECT_TRUE (pumpUntil ([&] { return push.getNormalImage() == editor->switchOffImage; }, 2000));
    // Other switches the usual way round.
    auto& mode = *editor->pedalUnits[0].toggle1;
    setParamValue ("p1Mode", 1.0f);
    EXPECT_TRUE (pumpUntil ([&] { return mode.getNormalImage() == editor->switchOnImage; }, 2000));
}

TEST_F (BoardTest, ChamberTypeKnobMovesInWholeSteps)
{
    openEditor (2000, 1348);
    editor->setPage (2);
    waitForSlide();
    auto& knob = *editor->fxUnits[1].knobs[3];
    EXPECT_EQ (knob.getInterval(), 1.0);
    EXPECT_EQ (knob.getMinimum(), 0.0);
    EXPECT_EQ (knob.getMaximum(), 3.0);
    EXPECT_FALSE (knob.getSliderSnapsToMousePosition());
    setParamValue ("fx2Type", 0.0f);
    dragComponent (knob, 0, -60);
    EXPECT_EQ (knob.getValue(), std::round (knob.getValue()));
    EXPECT_GT (paramValue ("fx2Type"), 0.0f);
}

TEST_F (BoardTest, ContourFadersAtTheSmallestWindow)
{
    openEditor (1000, 674);
    editor->setPage (2);
    waitForSlide();
    auto& faders = editor->fxUnits[2].knobs;
    ASSERT_EQ (faders.size(), 10u);
    for (auto& fader : faders)
        EXPECT_EQ (fader->getWidth(), 16);
    // Centred at 10.4 % and 89.6 % of the unit.
    EXPECT_EQ (editor->toDesign (faders.front()->getBounds().getCentre()).x, 1274 + 56);
    saveScreenshot (*editor, "page_effects_1000x674");
}

TEST_F (BoardTest, EchoDivisionLabelFollowsSyncAndTime)
{
    openEditor();
    editor->setPage (2);
    setParamValue ("fx1Sync", 0.0f);
    EXPECT_TRUE (pumpUntil ([&] { return editor->cachedEchoDivision == -1; }, 2000));
    setParamValue ("fx1Time", 0.35f);
    setParamValue ("fx1Sync", 1.0f);
    EXPECT_TRUE (pumpUntil ([&] { return editor->cachedEchoDivision == 7; }, 2000));
    EXPECT_STREQ (gravik::dsp::FxEcho::divisionName (7), "1/16");
    EXPECT_EQ (editor->echoDivisionLabelBounds(), juce::Rectangle<int> (155, 615, 280, 30));
    EXPECT_EQ (editor->reverbTypeLabelBounds(), juce::Rectangle<int> (883, 811, 280, 30));
    setParamValue ("fx2Type", 3.0f);
    waitForSlide();
    pumpMessages (60);
    saveScreenshot (*editor, "page_effects_sync_spring_1024x690");
}

TEST_F (BoardTest, PedalTilesAreCopiesThatOutliveTheWindow)
{
    const auto shared = kelpwire::editor::loadEmbeddedImage ("gravikpedals_png");
    ASSERT_TRUE (shared.isValid());
    const juce::Point<int> insideTile (275, 800);
    ASSERT_GT (shared.getPixelAt (insideTile.x, insideTile.y).getAlpha(), 0);

    openEditor();
    EXPECT_EQ (editor->pedalPageOverlay.getPixelAt (insideTile.x, insideTile.y).getAlpha(), 0);
    closeEditor();

    // The decoded image the cache shares is untouched, and a second window
    // cuts whole tiles again.
    EXPECT_GT (kelpwire::editor::loadEmbeddedImage ("gravikpedals_png").getPixelAt (insideTile.x, insideTile.y).getAlpha(), 0);
    openEditor();
    ASSERT_TRUE (editor->pedalTiles[0].isValid());
    EXPECT_GT (editor->pedalTiles[0].getPixelAt (insideTile.x - 30, insideTile.y - 430).getAlpha(), 0);
}

//==============================================================================
// The board pages as drawn: each page's artwork where the layout puts it,
// compared with the artwork files drawn on their own.

// Where each pedal's artwork comes from (image, area of that image).
struct PedalArtwork
{
    const char* image;
    juce::Rectangle<int> area;
};
const PedalArtwork kPedalArtwork[7] = {
    { "gravikpedals_png", { 30, 430, 490, 779 } },  { "gravikpedals_png", { 520, 430, 490, 779 } },
    { "gravikpedals_png", { 1015, 430, 490, 779 } }, { "gravikpedals_png", { 1510, 430, 490, 779 } },
    { "zelpedals_png", { 30, 430, 490, 779 } },      { "zelpedals_png", { 520, 430, 490, 779 } },
    { "swolepedal_png", { 0, 0, 490, 779 } },
};

// A picture of the window compared with a layer of artwork over a region.
// Only the pixels the layer covers fully and that no control covers count
// ("known"); a pixel differs when a colour channel is off by more than 24.
struct Comparison
{
    int known = 0, differing = 0;
    double differingShare() const { return known > 0 ? (double) differing / known : 1.0; }
};

class WindowPicture
{
public:
    explicit WindowPicture (KELPWIREAudioProcessorEditor& editor)
        : image (editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f)
                     .convertedToFormat (juce::Image::ARGB)),
          covered ((size_t) (image.getWidth() * image.getHeight()), false)
    {
        // The visible controls and their outlines.
        for (auto* child : editor.getChildren())
            if (child->isVisible())
                cover (child->getBounds().expanded (2));
        // The soft shadows painted under footswitches, lamps and switches.
        for (const auto* units : { &editor.pedalUnits, &editor.fxUnits })
            for (const auto& unit : *units)
                for (const juce::Component* c : std::initializer_list<const juce::Component*> {
                         unit.footswitch.get(), unit.led.get(), unit.toggle1.get(), unit.toggle2.get() })
                    if (c != nullptr && c->isVisible())
                        cover (c->getBounds().expanded (juce::jmax (c->getWidth(), c->getHeight()) / 2 + 2));
    }

    void cover (juce::Rectangle<int> r)
    {
        r = r.getIntersection (image.getBounds());
        for (int y = r.getY(); y < r.getBottom(); ++y)
            for (int x = r.getX(); x < r.getRight(); ++x)
                covered[(size_t) (y * image.getWidth() + x)] = true;
    }

    Comparison compare (const juce::Image& layer, juce::Rectangle<int> region) const
    {
        Comparison c;
        region = region.getIntersection (image.getBounds());
        const juce::Image::BitmapData shot (image, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData art (layer, juce::Image::BitmapData::readOnly);
        for (int y = region.getY(); y < region.getBottom(); ++y)
            for (int x = region.getX(); x < region.getRight(); ++x)
            {
                const auto expected = art.getPixelColour (x, y);
                if (covered[(size_t) (y * image.getWidth() + x)] || expected.getAlpha() != 255)
                    continue;
                ++c.known;
                const auto got = shot.getPixelColour (x, y);
                const int off = juce::jmax (std::abs (got.getRed() - expected.getRed()),
                                            std::abs (got.getGreen() - expected.getGreen()),
                                            std::abs (got.getBlue() - expected.getBlue()));
                if (off > 24)
                    ++c.differing;
            }
        return c;
    }

    juce::Image image;

private:
    std::vector<bool> covered;
};

// An empty layer the size of the window.
juce::Image layerFor (const juce::Component& window)
{
    return juce::Image (juce::Image::ARGB, window.getWidth(), window.getHeight(), true);
}

TEST_F (BoardTest, ScreenshotsOfTheBoardPages)
{
    using namespace kelpwire::editor;
    setParamValue ("p1On", 1.0f);
    setParamValue ("fx1On", 1.0f);
    const Slots board { 6, 2, -1, 0 };
    const std::pair<int, int> sizes[] = { { 1000, 674 }, { 1024, 690 }, { 2000, 1348 } };
    for (auto [w, h] : sizes)
    {
        const auto size = juce::String (w) + "x" + juce::String (h);
        SCOPED_TRACE (size);

        // The same window with every bay empty.
        openBoard ({ -1, -1, -1, -1 }, w, h);
        const WindowPicture emptyBoard (*editor);

        openBoard (board, w, h);
        saveScreenshot (*editor, "page_pedals_" + size);
        const WindowPicture pedals (*editor);

        for (int k = 0; k < 4; ++k)
        {
            SCOPED_TRACE ("slot " + juce::String (k + 1));
            const auto tile =
                editor->toScaled ({ kPedalTileX[(size_t) k], kPedalTileY, kPedalTileWidth, kPedalTileHeight });
            // Each pedal's artwork drawn on its own at this slot's tile.
            std::array<Comparison, 7> withPedal;
            for (int q = 0; q < 7; ++q)
            {
                auto layer = layerFor (*editor);
                const auto& source = kPedalArtwork[q];
                const auto artwork = loadEmbeddedImage (source.image).getClippedImage (source.area);
                ASSERT_TRUE (artwork.isValid()) << source.image;
                juce::Graphics g (layer);
                g.drawImage (artwork, tile.getX(), tile.getY(), tile.getWidth(), tile.getHeight(), 0, 0,
                             artwork.getWidth(), artwork.getHeight());
                withPedal[(size_t) q] = pedals.compare (layer, tile);
            }

            const int pedal = board[(size_t) k];
            if (pedal >= 0)
            {
                SCOPED_TRACE (kPedalNames[pedal]);
                // Enough of the artwork is free of controls to judge it by.
                EXPECT_GT (withPedal[(size_t) pedal].known, tile.getWidth() * tile.getHeight() / 10);
                EXPECT_LT (withPedal[(size_t) pedal].differingShare(), 0.01);
                for (int q = 0; q < 7; ++q)
                    if (q != pedal)
                        EXPECT_GT (withPedal[(size_t) q].differingShare(), 0.5) << "looks like " << kPedalNames[q];
            }
            else
            {
                // An empty bay: no pedal's artwork, the same as on the empty board.
                for (int q = 0; q < 7; ++q)
                    EXPECT_GT (withPedal[(size_t) q].differingShare(), 0.5) << "looks like " << kPedalNames[q];
                EXPECT_LT (pedals.compare (emptyBoard.image, tile).differingShare(), 0.01);
            }
        }

        // The effects page: the units' artwork where the units are.
        editor->setPage (2);
        waitForSlide();
        saveScreenshot (*editor, "page_effects_" + size);
        WindowPicture effects (*editor);
        // The contour's fader panel and the labels are painted over the artwork.
        const auto& contour = editor->fxUnits[2].bounds;
        effects.cover (editor->toScaled (contour.withTrimmedTop ((int) (0.1 * contour.getHeight()))
                                             .withHeight ((int) (0.65 * contour.getHeight()))));
        effects.cover (editor->toScaled (editor->reverbTypeLabelBounds()));
        effects.cover (editor->toScaled (editor->echoDivisionLabelBounds()));
        auto fxLayer = layerFor (*editor);
        {
            const auto artwork = loadEmbeddedImage ("gravikfx_png");
            ASSERT_TRUE (artwork.isValid());
            const auto r = editor->toScaled ({ 0, -40, KELPWIREAudioProcessorEditor::kDesignWidth,
                                               KELPWIREAudioProcessorEditor::kDesignHeight });
            juce::Graphics g (fxLayer);
            g.drawImage (artwork, r.getX(), r.getY(), r.getWidth(), r.getHeight(), 0, 0, artwork.getWidth(),
                         artwork.getHeight());
        }
        for (size_t u = 0; u < editor->fxUnits.size(); ++u)
        {
            SCOPED_TRACE ("effect unit " + juce::String ((int) u));
            const auto unit = editor->toScaled (editor->fxUnits[u].bounds);
            const auto c = effects.compare (fxLayer, unit);
            EXPECT_GT (c.known, unit.getWidth() * unit.getHeight() / 10);
            EXPECT_LT (c.differingShare(), 0.01);
            // The pedal page's picture there is something else.
            EXPECT_GT (pedals.compare (fxLayer, unit).differingShare(), 0.5);
        }

        // The amplifier page: its own background over the whole window.
        editor->setPage (1);
        waitForSlide();
        saveScreenshot (*editor, "page_amp_" + size);
        const WindowPicture amp (*editor);
        auto ampLayer = layerFor (*editor);
        {
            const auto background = loadEmbeddedImage ("background_png");
            ASSERT_TRUE (background.isValid());
            const auto r = editor->toScaled ({ 0, 0, KELPWIREAudioProcessorEditor::kDesignWidth,
                                               KELPWIREAudioProcessorEditor::kDesignHeight });
            juce::Graphics g (ampLayer);
            g.drawImageAt (background.rescaled (r.getWidth(), r.getHeight(), juce::Graphics::highResamplingQuality),
                           r.getX(), r.getY());
        }
        const auto c = amp.compare (ampLayer, editor->getLocalBounds());
        EXPECT_GT (c.known, w * h / 5);
        EXPECT_LT (c.differingShare(), 0.01);
        EXPECT_GT (effects.compare (ampLayer, editor->getLocalBounds()).differingShare(), 0.2);
    }
}
} // namespace
} // namespace kelpwire::test
