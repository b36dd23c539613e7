// The value popup: its words and its place.
#include "editor_fixture.h"

#include "ValuePopup.h"
#include "shipped_layout.h"

namespace kelpwire::test
{
namespace
{
using kelpwire::editor::valuePopupBounds;
using kelpwire::editor::valuePopupText;

// Opens each test at 1024 by 690, the window size that the placement cases and the drag test's
// screenshot name also use.
class ValuePopupTest : public EditorFixture
{
protected:
    void SetUp() override
    {
        EditorFixture::SetUp();
        openEditor (1024, 690);
        // With no layout elements the tests would depend on what happens to be installed, so the
        // built-in layout text is loaded, followed by an explicit resized() call to lay the editor
        // out again.
        if (editor->layoutElements.isEmpty())
        {
            editor->loadLayoutFromText (kShippedLayoutJson);
            editor->resized();
        }
    }

    // The false and nullptr leave out the echo-time handling, so the text depends on the slider
    // alone.
    juce::String textFor (juce::Slider& slider) { return valuePopupText (slider, false, nullptr); }
};

TEST_F (ValuePopupTest, MainKnobsShowTheParameterTextOnlyWhenItHasAUnit)
{
    struct Case
    {
        // The value is in the parameter's own units, such as -66.6, not normalised to 0..1.
        const char* parameter;
        float value;
        const char* text;
    };
    const Case cases[] = {
        { "gate", -66.6f, "-66.60" }, // purely numeric parameter text: two decimals
        { "ampProfile", 6.0f, "6.00" }, // interval below 1
        { "transpose", 5.0f, "+5 st" },
        { "transpose", 0.0f, "0 st" },
        { "transpose", -3.0f, "-3 st" },
    };
    // Every parameter named in cases needs an entry here: operator[] inserts a null pointer for an
    // unknown key, and the loop dereferences the result.
    std::map<juce::String, juce::Slider*> knobs { { "gate", editor->gateKnob.get() },
                                                  { "ampProfile", editor->ampProfileKnob.get() },
                                                  { "transpose", editor->transposeKnob.get() } };
    for (const auto& c : cases)
    {
        setParamValue (c.parameter, c.value);
        // Gives pending messages a chance to run, so the knob has taken the new parameter value
        // before its text is read.
        pumpMessages (5);
        EXPECT_EQ (textFor (*knobs[c.parameter]), c.text) << c.parameter << " " << c.value;
    }
}

// The boardFmt property on a plain slider picks the format, so these cases need none of the
// editor's own knobs.
TEST_F (ValuePopupTest, BoardFormatsShowASettingTheChamberTypeOrTheEchoDivision)
{
    juce::Slider board;
    // An interval of 0 leaves the range continuous, so 0.35 is not snapped; as a setting it is
    // shown times ten with one decimal, 3.5.
    board.setRange (0.0, 1.0, 0.0);
    board.getProperties().set ("boardFmt", "setting");
    const std::pair<double, const char*> settings[] = { { 0.0, "0.0" }, { 1.0, "10.0" }, { 0.35, "3.5" } };
    for (auto [v, text] : settings)
    {
        board.setValue (v, juce::dontSendNotification);
        EXPECT_EQ (textFor (board), text);
    }

    juce::Slider type;
    type.setRange (0.0, 3.0, 1.0);
    type.getProperties().set ("boardFmt", "type");
    const std::pair<double, const char*> types[] = { { 1.0, "PLATE" }, { 3.0, "SPRING" }, { 0.0, "ROOM" } };
    for (auto [v, text] : types)
    {
        type.setValue (v, juce::dontSendNotification);
        EXPECT_EQ (textFor (type), text);
    }

    // The third argument points to the sync switch. A division appears only when the echo-time
    // flag is true and the switch reads on.
    std::atomic<float> syncOn { 1.0f }, syncOff { 0.0f };
    const std::pair<double, const char*> divisions[] = { { 0.35, "1/16" }, { 0.0, "1/64T" }, { 1.0, "1/1D" } };
    for (auto [v, text] : divisions)
    {
        board.setValue (v, juce::dontSendNotification);
        EXPECT_EQ (valuePopupText (board, true, &syncOn), text);
    }
    // The loop above leaves the slider at 1.0, so it is put back to 0.35, which reads 1/16 when
    // synced and 3.5 otherwise.
    board.setValue (0.35, juce::dontSendNotification);
    EXPECT_EQ (valuePopupText (board, true, &syncOff), "3.5");
    EXPECT_EQ (valuePopupText (board, true, nullptr), "3.5");
    EXPECT_EQ (valuePopupText (board, false, &syncOn), "3.5"); // only the echo time knob
}

TEST_F (ValuePopupTest, PlacementCentresAboveOrBelowAndStaysInTheWindow)
{
    // The label keeps 4 pixels from the window edges. For the slider at x 1000, centring gives
    // 1020 - 30 = 990, which is pulled back to 1024 - 60 - 4 = 960.
    const juce::Point<int> window { 1024, 690 };
    // A narrow slider gets a 60-wide label centred on it, 30 above.
    EXPECT_EQ (valuePopupBounds ({ 500, 300, 40, 40 }, window), juce::Rectangle<int> (490, 270, 60, 24));
    // Near the top edge it goes 6 below the slider.
    EXPECT_EQ (valuePopupBounds ({ 500, 20, 80, 80 }, window), juce::Rectangle<int> (500, 106, 80, 24));
    // Clamped to the right and bottom, then to the left and top.
    EXPECT_EQ (valuePopupBounds ({ 1000, 300, 40, 40 }, window), juce::Rectangle<int> (960, 270, 60, 24));
    // Centring would give 10 - 30 = -20, so x becomes 4.
    EXPECT_EQ (valuePopupBounds ({ 0, 300, 20, 20 }, window), juce::Rectangle<int> (4, 270, 60, 24));
    // The label is larger than this window, so the right and bottom limits are negative (50 - 60 -
    // 4 = -14 and 20 - 24 - 4 = -8); the left and top margins are applied last and win.
    EXPECT_EQ (valuePopupBounds ({ 10, 10, 20, 700 }, { 50, 20 }), juce::Rectangle<int> (4, 4, 60, 24));
}

TEST_F (ValuePopupTest, ShowsWhileAKnobIsDraggedAndHidesAfter)
{
    auto& knob = *editor->eqLowKnob;
    auto* peer = editor->getPeer();
    ASSERT_NE (peer, nullptr);
    // The peer takes positions relative to the window, not to the knob.
    const auto start = editor->getLocalPoint (&knob, knob.getLocalBounds().getCentre()).toFloat();
    const auto t = juce::Time::currentTimeMillis();
    // Events enter through the window's peer, so JUCE's own dispatch finds the knob and starts the
    // drag; each needs a later time than the one before.
    const auto send = [&] (juce::Point<float> p, juce::ModifierKeys mods, juce::int64 time) {
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, p, mods,
                                juce::MouseInputSource::defaultPressure,
                                juce::MouseInputSource::defaultOrientation, time);
    };
    const auto down = juce::ModifierKeys::leftButtonModifier;

    EXPECT_FALSE (editor->valuePopup->isVisible());
    // A move with no button held puts the pointer over the knob before the press.
    send (start, {}, t);
    send (start, down, t + 1);
    send (start + juce::Point<float> (0.0f, -20.0f), down, t + 20);
    send (start + juce::Point<float> (0.0f, -40.0f), down, t + 40);
    pumpMessages (10);

    EXPECT_TRUE (editor->valuePopup->isVisible());
    const auto knobBounds = knob.getBounds();
    const auto popup = editor->valuePopup->getBounds();
    EXPECT_EQ (popup.getCentreX(), knobBounds.getCentreX());
    EXPECT_EQ (popup.getY(), knobBounds.getY() - 30);
    EXPECT_EQ (editor->valuePopup->getText(), juce::String (knob.getValue(), 2));
    saveScreenshot (*editor, "value_popup_drag_1024x690");

    // Same position with no button held, which JUCE treats as the release that ends the drag.
    send (start + juce::Point<float> (0.0f, -40.0f), {}, t + 60);
    pumpMessages (10);
    EXPECT_FALSE (editor->valuePopup->isVisible());

    // A change without a drag rewrites the hidden label only.
    setParamValue ("eq_low", 0.25f);
    pumpMessages (10);
    EXPECT_FALSE (editor->valuePopup->isVisible());
    EXPECT_EQ (editor->valuePopup->getText(), "0.25");
}
} // namespace
} // namespace kelpwire::test
