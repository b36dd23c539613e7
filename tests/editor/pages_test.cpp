// Pages and section switches: the page change and its slide, the tuner and
// section toggles, the tab look, and the cab-button and switch refreshes.
#include "editor_fixture.h"

#include "BoardUnits.h"
#include "EditorPages.h"

namespace kelpwire::test
{
namespace
{
// Drives a real editor window through page changes, section bypasses and tab clicks, then reads
// the result from the window and from the processor behind it. Calls and clicks on the editor
// write parameters and the tuner flag; parameter writes made from outside reach the window later,
// so those tests pump messages until it has caught up. A page change also starts a slide that lies
// over the window and takes the clicks landing on it, so a test that goes on clicking lets it
// finish first.
class PagesTest : public EditorFixture
{
protected:
    // The result of the wait is dropped: a slide that outlasts the limit fails no check here, and
    // the caller simply carries on.
    void waitForSlide() { pumpUntil ([&] { return ! editor->pageSlide->isVisible(); }, 2000); }
};

TEST_F (PagesTest, PageNumbersAreClampedAndTheSamePageDoesNothing)
{
    openEditor();
    EXPECT_EQ (editor->currentPage, 1);

    // The tuner flag serves as a witness: a real page change clears it, as the next step shows, so
    // its survival proves that the repeated page took no action at all.
    processor->tunerEnabled.store (true);
    editor->setPage (1);
    EXPECT_FALSE (editor->pageSlide->isVisible());
    EXPECT_TRUE (processor->tunerEnabled.load()); // no change, the tuner keeps running

    // Pages run from 0 to 2, so 5 lands on 2 and -1 on 0; uiPage must hold the clamped number, not
    // the requested one.
    editor->setPage (5);
    EXPECT_EQ (editor->currentPage, 2);
    EXPECT_FALSE (processor->tunerEnabled.load()); // a page change switches the tuner off
    EXPECT_EQ (paramValue ("uiPage"), 2.0f);
    editor->setPage (-1);
    EXPECT_EQ (editor->currentPage, 0);
    EXPECT_EQ (paramValue ("uiPage"), 0.0f);
}

TEST_F (PagesTest, TheNewPageSlidesInFromItsSide)
{
    // The fraction is the distance still to travel. Halfway through only 1/16 is left, as (1 -
    // 0.5)^4 = 0.0625, so the slide starts fast and settles slowly.
    EXPECT_FLOAT_EQ (PageSlideComponent::travelFraction (0.5f), 0.0625f);
    EXPECT_FLOAT_EQ (PageSlideComponent::travelFraction (0.0f), 1.0f);
    EXPECT_FLOAT_EQ (PageSlideComponent::travelFraction (1.0f), 0.0f);

    openEditor();
    // The direction belongs to the page being entered, not the one being left. Since y grows
    // downwards, { 0, -1 } points up.
    const std::pair<int, juce::Point<int>> cases[] = { { 0, { -1, 0 } }, { 1, { 0, -1 } }, { 2, { 1, 0 } } };
    for (auto [page, direction] : cases)
    {
        // Asking for the page already showing starts no slide, so such a case first steps to
        // another page; the modulo takes 2 to 0.
        if (editor->currentPage == page)
            editor->setPage ((page + 1) % 3);
        // Without this wait, a slide left over from the previous change could satisfy the
        // visibility check below.
        waitForSlide();
        editor->setPage (page);
        auto& slide = *editor->pageSlide;
        EXPECT_TRUE (slide.isVisible()) << page;
        EXPECT_EQ (slide.direction, direction) << page;
        EXPECT_TRUE (slide.fromImage.isValid());
        EXPECT_TRUE (slide.toImage.isValid());
        // Clicks during the slide land on the slide, not on the page below.
        EXPECT_EQ (editor->getComponentAt (slide.getBounds().getCentre()), &slide);
        EXPECT_TRUE (pumpUntil ([&] { return ! slide.isVisible(); }, 1000)) << page;
        // The page images are held just for the slide and are released once it ends.
        EXPECT_FALSE (slide.fromImage.isValid());
    }
}

TEST_F (PagesTest, ASlideEndsAtOnceOnAPageChangeAResizeOrClosing)
{
    openEditor();
    editor->setPage (0);
    ASSERT_TRUE (editor->pageSlide->isVisible());
    editor->setPage (2); // during the slide: a new slide from where the window is
    // The interrupted slide to page 0 would have had (-1, 0), so this value shows that the second
    // change replaced it.
    EXPECT_EQ (editor->pageSlide->direction, juce::Point<int> (1, 0));
    EXPECT_TRUE (editor->pageSlide->isVisible());
    saveScreenshot (*editor, "page_slide_in_progress_1024x690");

    // No messages are pumped before the checks, so the slide must end inside the resize itself.
    editor->setSize (2000, 1348); // a re-layout ends it
    EXPECT_FALSE (editor->pageSlide->isVisible());
    EXPECT_FALSE (editor->pageSlide->toImage.isValid());

    editor->setPage (1);
    ASSERT_TRUE (editor->pageSlide->isVisible());
    closeEditor(); // closing during a slide
    // Gives callbacks still queued from the slide a chance to run after the window has gone.
    pumpMessages (100);
    openEditor();
    EXPECT_EQ (editor->currentPage, 1);
}

TEST_F (PagesTest, SectionBypassFlipsAndHalfCountsAsOff)
{
    openEditor();
    // Stores straight into the raw value, so no listener is told. Since 0.5 counts as not
    // bypassed, the toggle must go to 1 and not to 0.
    processor->apvts.getRawParameterValue ("ampbypass")->store (0.5f);
    editor->toggleSectionBypass (1);
    EXPECT_EQ (paramValue ("ampbypass"), 1.0f);
    // The look adds 1 for a lit tab and 2 for a bypassed section.
    EXPECT_EQ (editor->ampTab.lookState, 1 + 2);
    // The framework keeps alpha in 8 bits: 0.35 becomes 89/255, about 0.349, hence the tolerance.
    EXPECT_NEAR (editor->tabLabels[1].getAlpha(), 0.35f, 0.005f);
    saveScreenshot (*editor, "page_amp_bypassed_1024x690");

    editor->toggleSectionBypass (1);
    EXPECT_EQ (paramValue ("ampbypass"), 0.0f);
    EXPECT_EQ (editor->ampTab.lookState, 1);
    EXPECT_NEAR (editor->tabLabels[1].getAlpha(), 1.0f, 0.005f);

    // Unlike page numbers, section numbers are not clamped; clamping would flip one of the outer
    // sections, so both are read back.
    editor->toggleSectionBypass (3); // no such section
    editor->toggleSectionBypass (-1);
    EXPECT_EQ (paramValue ("pedalbypass"), 0.0f);
    EXPECT_EQ (paramValue ("fxbypass"), 0.0f);
}

TEST_F (PagesTest, TabsAreDrivenByClicks)
{
    openEditor();
    clickAt (editor->fxTab.getBounds().getCentre());
    EXPECT_EQ (editor->currentPage, 2);
    EXPECT_TRUE (editor->fxTab.getToggleState());
    EXPECT_FALSE (editor->ampTab.getToggleState());
    waitForSlide();

    clickAt (editor->tunerTab.getBounds().getCentre());
    EXPECT_TRUE (processor->tunerEnabled.load());
    EXPECT_TRUE (editor->tunerTab.getToggleState());
    EXPECT_EQ (editor->tunerTab.lookState, 1); // never the bypassed look
    // The rack passes over the tabs while it slides in; a user clicks again
    // once it rests.
    pumpUntil ([this] { return ! editor->tunerAnimating; }, 3000);
    clickAt (editor->tunerTab.getBounds().getCentre());
    EXPECT_FALSE (processor->tunerEnabled.load());
}

TEST_F (PagesTest, EachPageShowsItsOwnControls)
{
    // Each slot takes four bits, lowest first, holding the pedal number plus one, with 0 for
    // empty: 5, 0, 3, 0 gives 4, -1, 2, -1.
    setParamValue ("pedalChain", 0x0305); // slots: pedal 4, empty, pedal 2, empty
    openEditor();
    ASSERT_TRUE (pumpUntil ([&] { return editor->slots == std::array<int, 4> { 4, -1, 2, -1 }; }, 2000));
    // The first knob stands for the whole pedal.
    const auto pedalShown = [&] (int i) { return editor->pedalUnits[(size_t) i].knobs.front()->isVisible(); };

    EXPECT_TRUE (editor->presenceKnob->isVisible());
    EXPECT_TRUE (editor->cabAButton.isVisible());
    for (int i = 0; i < 7; ++i)
        EXPECT_FALSE (pedalShown (i));
    EXPECT_FALSE (editor->fxUnits[0].knobs.front()->isVisible());
    EXPECT_FALSE (editor->echoMonoButton.isVisible());

    editor->setPage (0);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ (pedalShown (i), i == 4 || i == 2) << i;
    EXPECT_FALSE (editor->presenceKnob->isVisible());
    EXPECT_FALSE (editor->cabAButton.isVisible());
    EXPECT_TRUE (editor->inputKnob->isVisible());
    EXPECT_TRUE (editor->logoButton.isVisible());

    editor->setPage (2);
    for (auto& unit : editor->fxUnits)
        EXPECT_TRUE (unit.footswitch->isVisible());
    for (int i = 0; i < 7; ++i)
        EXPECT_FALSE (pedalShown (i));
    EXPECT_TRUE (editor->echoMonoButton.isVisible());
    for (auto& strip : editor->cabStrips)
        EXPECT_FALSE (strip->isVisible());
}

TEST_F (PagesTest, CabButtonsAndStripFollowTheParameters)
{
    openEditor();
    // One digit per button, in the order listed, so a single comparison also proves that no other
    // button is lit.
    const auto litButtons = [&] {
        juce::String lit;
        for (auto* b : { &editor->cabAButton, &editor->cabBButton, &editor->cabCButton, &editor->irButton,
                         &editor->cabOffButton })
            lit << (b->getToggleState() ? "1" : "0");
        return lit;
    };
    const auto visibleStrips = [&] {
        juce::String shown;
        for (auto& s : editor->cabStrips)
            shown << (s->isVisible() ? "1" : "0");
        return shown;
    };

    // The enable flag outranks the choice: at 0 the off button lights and the last strip shows,
    // although irChoice is 3.
    setParamValue ("irChoice", 3.0f);
    setParamValue ("irenable", 0.0f);
    EXPECT_TRUE (pumpUntil ([&] { return litButtons() == "00001"; }, 2000));
    EXPECT_EQ (visibleStrips(), "0001");

    setParamValue ("irChoice", 4.0f);
    setParamValue ("irenable", 1.0f);
    EXPECT_TRUE (pumpUntil ([&] { return litButtons() == "00010"; }, 2000));
    EXPECT_EQ (visibleStrips(), "0001");

    // Choices count from 1, so 2 lights the second button and shows the second strip.
    setParamValue ("irChoice", 2.0f);
    EXPECT_TRUE (pumpUntil ([&] { return litButtons() == "01000"; }, 2000));
    EXPECT_EQ (visibleStrips(), "0100");

    setParamValue ("gatebypass", 1.0f);
    EXPECT_TRUE (pumpUntil ([&] { return editor->gateSwitch.getToggleState(); }, 2000));
    EXPECT_NEAR (editor->gateKnob->getAlpha(), 0.35f, 0.005f);
}

TEST_F (PagesTest, TransposerSwitchShowsTheBypass)
{
    openEditor();
    // The parameter and the switch run opposite ways: transposeon at 1 leaves the switch
    // untoggled, and 0 toggles it and dims the knob.
    setParamValue ("transposeon", 1.0f);
    EXPECT_TRUE (pumpUntil ([&] { return ! editor->transposeSwitch.getToggleState(); }, 2000));
    EXPECT_NEAR (editor->transposeKnob->getAlpha(), 1.0f, 0.005f);
    setParamValue ("transposeon", 0.0f);
    EXPECT_TRUE (pumpUntil ([&] { return editor->transposeSwitch.getToggleState(); }, 2000));
    EXPECT_NEAR (editor->transposeKnob->getAlpha(), 0.35f, 0.005f);
}

TEST_F (PagesTest, StartUpCallLeavesAPluginWindowAlone)
{
    openEditor();
    editor->runStartupCall(); // not a standalone application here: nothing happens
    EXPECT_TRUE (editor->isShowing());
}
} // namespace
} // namespace kelpwire::test
