// The information overlay: opened by the logo, its text column and MIDI
// button, following the window's size, closing, and closing the window under it.
#include "editor_fixture.h"

#include "Overlays.h"
#include "TunerDisplay.h"

namespace kelpwire::test
{
namespace
{
// Looks only at the window's direct children and returns null when no overlay is open, so the
// tests also use it to check that one has gone.
InfoOverlay* findInfo (juce::Component& editor)
{
    for (auto* child : editor.getChildren())
        if (auto* info = dynamic_cast<InfoOverlay*> (child))
            return info;
    return nullptr;
}

class InfoOverlayTest : public EditorFixture
{
protected:
    // Returns null if the click opened nothing, so callers check it first. The overlay is deleted
    // when it closes or its window does; tests that go that far hold a SafePointer instead of this
    // raw pointer.
    InfoOverlay* openByLogo()
    {
        clickAt (editor->logoButton.getBounds().getCentre());
        pumpMessages (20);
        return findInfo (*editor);
    }
};

TEST_F (InfoOverlayTest, LogoOpensTheTextColumnOverTheArtwork)
{
    for (const int width : { 1000, 2000 })
    {
        openEditor (width, width == 1000 ? 674 : 1348);
        auto* info = openByLogo();
        ASSERT_NE (info, nullptr);
        EXPECT_EQ (info->getBounds(), editor->getLocalBounds());
        // In the small window the scale is 0.5, and the four terms round separately to 74, 208,
        // 852 and 194.
        EXPECT_EQ (info->backgroundView.getBounds(), editor->toScaled ({ 147, 415, 1704, 387 }));
        ASSERT_EQ (info->textComponents.size(), 10);
        const char* texts[] = { "Kelpwire", "By Halvex Sound and Quorvane", "Version 2.5" };
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ (dynamic_cast<juce::Label*> (info->textComponents[i])->getText(), texts[i]);
        EXPECT_EQ (info->midiButton.getButtonText(), "MIDI");
        EXPECT_EQ (info->hint.getText(), "Click anywhere to exit");

        // The empty fourth line has no height but keeps its gap.
        const float s = editor->scale;
        // At scale 0.5 the gap is 2.55, rounded to 3 and raised to 4, so the third and fifth lines
        // lie 8 pixels apart. At scale 1 it is 5 and they lie 10 apart.
        const int lineGap = std::max ((int) std::lround (5.1f * s), 4);
        EXPECT_EQ (info->textComponents[3]->getHeight(), 0);
        EXPECT_EQ (info->textComponents[4]->getY() - info->textComponents[2]->getBottom(), 2 * lineGap);
        // The minimum sizes matter only in the small window: 130 x 20 becomes 140 x 24 at scale
        // 0.5, while scale 1 gives 260 x 40.
        EXPECT_EQ (info->midiButton.getWidth(), std::max ((int) std::lround (260.0f * s), 140));
        EXPECT_EQ (info->midiButton.getHeight(), std::max ((int) std::lround (40.0f * s), 24));
        EXPECT_EQ (info->midiButton.getBounds().getCentreX(), info->getWidth() / 2);
        pumpMessages (30);
        saveScreenshot (*editor, "info_overlay_" + juce::String (width) + "x" + juce::String (editor->getHeight()));
    }
}

// Each line's text, laid out as its label draws it, stays inside the label at
// both ends of the size range: the descenders of "y", "p" and the tail of "Q"
// included. The text face is one the system has, with its own metrics.
TEST_F (InfoOverlayTest, TextLinesAreTallEnoughForTheirFont)
{
    for (const int width : { 1000, 2000 })
    {
        openEditor (width, width == 1000 ? 674 : 1348);
        auto* info = openByLogo();
        ASSERT_NE (info, nullptr);
        for (auto* component : info->textComponents)
        {
            auto* label = dynamic_cast<juce::Label*> (component);
            // Passes over components that are not labels and the empty fourth line, which has no
            // ink to measure.
            if (label == nullptr || label->getText().isEmpty())
                continue;
            const auto font = label->getFont();
            EXPECT_TRUE (font.getTypefacePtr()->getName().isNotEmpty()) << label->getText();
            EXPECT_GT (font.getDescent(), 0.0f) << label->getText();

            const auto area = label->getBorderSize().subtractedFrom (label->getLocalBounds()).toFloat();
            juce::GlyphArrangement glyphs;
            // The line limit is the number of whole font heights that fit into the area, but at
            // least 1, so a label lower than its font still gets its text laid out and measured.
            glyphs.addFittedText (font, label->getText(), area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                                  label->getJustificationType(),
                                  juce::jmax (1, (int) (area.getHeight() / font.getHeight())),
                                  label->getMinimumHorizontalScale());
            // A union with an empty rectangle returns the other one, so neither this starting
            // value nor the empty outline of a space pulls the box towards the origin.
            juce::Rectangle<float> ink;
            for (const auto& glyph : glyphs)
            {
                juce::Path outline;
                glyph.createPath (outline);
                ink = ink.getUnion (outline.getBounds());
            }
            // An empty box at the origin would count as inside the label and pass the next check
            // without proving anything.
            ASSERT_FALSE (ink.isEmpty()) << label->getText();
            EXPECT_TRUE (label->getLocalBounds().toFloat().contains (ink))
                << label->getText() << " at " << width << ": ink " << ink.toString() << " in "
                << label->getLocalBounds().toString();
        }
    }
}

TEST_F (InfoOverlayTest, FollowsTheWindowSize)
{
    openEditor (1000, 674);
    auto* info = openByLogo();
    ASSERT_NE (info, nullptr);
    const float before = dynamic_cast<juce::Label*> (info->textComponents[0])->getFont().getHeight();
    editor->setSize (2000, 1348);
    pumpMessages (20);
    EXPECT_EQ (info->getBounds(), editor->getLocalBounds());
    EXPECT_EQ (info->backgroundView.getBounds(), editor->toScaled ({ 147, 415, 1704, 387 }));
    // The font height is proportional to the scale, so going from 0.5 to 1 doubles it. The button
    // does not double: it grows from its minimum of 140 to 260.
    EXPECT_FLOAT_EQ (dynamic_cast<juce::Label*> (info->textComponents[0])->getFont().getHeight(), 2.0f * before);
    EXPECT_EQ (info->midiButton.getWidth(), 260);
}

TEST_F (InfoOverlayTest, ClosesOnAClickOrEscapeButNotOnTheButtonOrALink)
{
    openEditor();
    // Turns null by itself when the overlay is deleted, so it can still be compared afterwards.
    juce::Component::SafePointer<InfoOverlay> info (openByLogo());
    ASSERT_NE (info, nullptr);

    // A link line takes its own click; the overlay stays.
    auto* link = new LinkLabel ("link", {});
    info->textComponents.add (link);
    info->addAndMakeVisible (link);
    link->setBounds (10, 10, 100, 20);
    clickAt (editor->getLocalPoint (link, link->getLocalBounds().getCentre()));
    EXPECT_NE (info, nullptr);

    // A click on a plain text line closes it.
    clickAt (editor->getLocalPoint (info->textComponents[0], info->textComponents[0]->getLocalBounds().getCentre()));
    pumpMessages (20);
    EXPECT_EQ (info, nullptr);
    EXPECT_EQ (findInfo (*editor), nullptr);

    info = openByLogo();
    ASSERT_NE (info, nullptr);
    // The key goes through the window's peer, as a real key press does, and not straight to the
    // overlay.
    editor->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey));
    pumpMessages (20);
    EXPECT_EQ (info, nullptr);
}

TEST_F (InfoOverlayTest, MidiButtonShowsLearningAndOpensTheOverview)
{
    openEditor();
    auto* info = openByLogo();
    ASSERT_NE (info, nullptr);
    // Nothing here tells the overlay of the change; the button has to pick it up while messages
    // are pumped.
    processor->midiControlMap.learnTarget = 3;
    pumpMessages (100);
    EXPECT_EQ (info->midiButton.getButtonText(), "MIDI: LEARNING");
    processor->midiControlMap.learnTarget = -1;
    pumpMessages (100);
    EXPECT_EQ (info->midiButton.getButtonText(), "MIDI");

    clickAt (editor->getLocalPoint (&info->midiButton, info->midiButton.getLocalBounds().getCentre()));
    pumpMessages (50);
    EXPECT_EQ (findInfo (*editor), info); // the button does not close the overlay
    juce::PopupMenu::dismissAllActiveMenus();
    pumpMessages (20);
}

TEST_F (InfoOverlayTest, ClosingTheWindowDeletesTheOverlay)
{
    for (int round = 0; round < 50; ++round)
    {
        openEditor();
        juce::Component::SafePointer<InfoOverlay> info (openByLogo());
        ASSERT_NE (info, nullptr);
        // Odd rounds close the window with the overview menu just requested for the overlay's own
        // button, so the button is deleted along with the window while the menu may still refer to
        // it.
        if (round % 2 == 1)
            editor->showMidiOverview (&info->midiButton);
        closeEditor();
        EXPECT_EQ (info, nullptr);
        juce::PopupMenu::dismissAllActiveMenus();
        pumpMessages (5);
    }
}

TEST_F (InfoOverlayTest, TunerStaysBelowTheOverlay)
{
    openEditor();
    auto* info = openByLogo();
    // The tuner is switched on while the overlay is already open, so showing it must not bring it
    // to the front. Children with a higher index are drawn later, on top of the others.
    processor->tunerEnabled = true;
    pumpMessages (100);
    EXPECT_GT (editor->getIndexOfChildComponent (info), editor->getIndexOfChildComponent (editor->rackTuner.get()));
}
} // namespace
} // namespace kelpwire::test
