// The window's popup menus opened as a user opens them (synthesised clicks at
// the controls' positions): screenshots of each at the smallest and largest
// window, and no menu left on the screen once the window is gone.
#include "editor_fixture.h"

#include "EditorPages.h"
#include "Overlays.h"

#include <vector>

namespace kelpwire::test
{
namespace
{
class MenusTest : public EditorFixture
{
protected:
    // The window on the pedal page with SCREAM alone in the first slot.
    void openOnPedalPage (int width, int height)
    {
        setParamValue ("pedalChain", 1.0f);
        openEditor (width, height);
        editor->setPage (0);
        ASSERT_TRUE (pumpUntil ([&] { return ! editor->pageSlide->isVisible() && editor->slots[0] == 0; }, 2000));
    }

    juce::Point<int> centreOf (juce::Component& c) const
    {
        return editor->getLocalPoint (&c, c.getLocalBounds().getCentre());
    }
    juce::Point<int> atDesign (int x, int y) const { return editor->toScaled ({ x, y, 0, 0 }).getPosition(); }

    // A click as a user makes it: the display's pointer is moved there first,
    // since menus opened "at the mouse" open where the pointer is.
    void userClick (juce::Point<int> p, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        juce::Desktop::setMousePosition (editor->localPointToGlobal (p));
        pumpMessages (20);
        clickAt (p, mods);
    }
    void rightClickAt (juce::Point<int> p) { userClick (p, juce::ModifierKeys::rightButtonModifier); }

    juce::Component* topMenu() const
    {
        const auto menus = openMenuWindows (editor.get());
        return menus.isEmpty() ? nullptr : menus.getLast();
    }

    // The ways into each menu, on a window already open at its size.
    struct Opener
    {
        const char* name;
        bool pedalPage;
        std::function<void (MenusTest&)> open;
    };
    static std::vector<Opener> openers()
    {
        return {
            { "menu_midi_knob", false, [] (MenusTest& t) { t.rightClickAt (t.centreOf (*t.editor->gateKnob)); } },
            { "menu_midi_overview", false,
              [] (MenusTest& t) {
                  t.userClick (t.centreOf (t.editor->logoButton));
                  InfoOverlay* info = nullptr;
                  for (auto* child : t.editor->getChildren())
                      if (auto* i = dynamic_cast<InfoOverlay*> (child))
                          info = i;
                  ASSERT_NE (info, nullptr);
                  t.userClick (t.centreOf (info->midiButton));
              } },
            { "menu_preset_open", false,
              [] (MenusTest& t) { t.userClick (t.centreOf (*t.editor->presetBarButtons[KELPWIREAudioProcessorEditor::presetOpen])); } },
            // A click on the empty second bay, a right-click on the pedal in the first.
            { "menu_board_add", true, [] (MenusTest& t) { t.userClick (t.atDesign (765, 700)); } },
            { "menu_board_slot", true, [] (MenusTest& t) { t.rightClickAt (t.atDesign (275, 1120)); } },
        };
    }
};

TEST_F (MenusTest, ScreenshotsOfEveryMenuAtTheSmallestAndLargestWindow)
{
    for (const auto& size : { juce::Point<int> (1000, 674), juce::Point<int> (2000, 1348) })
    {
        const auto suffix = "_" + juce::String (size.x) + "x" + juce::String (size.y);
        for (const auto& opener : openers())
        {
            if (opener.pedalPage)
                openOnPedalPage (size.x, size.y);
            else
                openEditor (size.x, size.y);
            opener.open (*this);
            ASSERT_TRUE (pumpUntil ([this] { return topMenu() != nullptr; }, 5000)) << opener.name << suffix;
            saveScreenshotWithMenus (*editor, opener.name + suffix);

            if (juce::String (opener.name) == "menu_midi_overview")
            {
                // The first group opened from the keyboard, beside the menu.
                topMenu()->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
                topMenu()->keyPressed (juce::KeyPress (juce::KeyPress::rightKey));
                EXPECT_TRUE (pumpUntil ([this] { return openMenuWindows (editor.get()).size() == 2; }, 5000)) << suffix;
                saveScreenshotWithMenus (*editor, "menu_midi_overview_group" + suffix);
            }
            juce::PopupMenu::dismissAllActiveMenus();
            ASSERT_TRUE (pumpUntil ([this] { return topMenu() == nullptr; }, 5000)) << opener.name << suffix;
        }
    }
}

// A right-click on a page tab switches that section off and opens no menu.
TEST_F (MenusTest, TabRightClickOpensNoMenu)
{
    openEditor (1000, 674);
    rightClickAt (centreOf (editor->ampTab));
    pumpMessages (30);
    EXPECT_EQ (topMenu(), nullptr);
    EXPECT_EQ (paramValue ("ampbypass"), 1.0f);
}

// The host closes the window while one of its menus is open: the menu goes
// with it (left on the screen, its choices would reach nothing).
TEST_F (MenusTest, ClosingTheWindowClosesItsMenus)
{
    for (const auto& opener : openers())
    {
        if (opener.pedalPage)
            openOnPedalPage (1000, 674);
        else
            openEditor (1000, 674);
        opener.open (*this);
        pumpMessages (30);
        ASSERT_NE (topMenu(), nullptr) << opener.name;
        closeEditor();
        EXPECT_TRUE (openMenuWindows (nullptr).isEmpty()) << opener.name;
        juce::PopupMenu::dismissAllActiveMenus();
        pumpMessages (20);
    }
}
} // namespace
} // namespace kelpwire::test
