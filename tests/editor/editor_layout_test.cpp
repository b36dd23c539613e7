// The layout file's reader, its lookups and the placement rules.
#include "editor_fixture.h"

#include "BoardUnits.h"
#include "EditorPages.h"
#include "FilmStripImageComponent.h"
#include "TunerDisplay.h"
#include "shipped_layout.h"

namespace kelpwire::test
{
namespace
{
using Rect = juce::Rectangle<int>;

// The editor at scale 1 (2000 x 1348) with the shipped layout, so design and
// window pixels coincide.
class EditorLayoutTest : public EditorFixture
{
protected:
    void SetUp() override
    {
        EditorFixture::SetUp();
        openEditor (2000, 1348);
        // Loaded whatever layout the editor came with, so the numbers below depend on this text
        // alone.
        useLayout (kShippedLayoutJson);
    }

    void useLayout (const juce::String& json)
    {
        // Reading replaces the element list but moves nothing; resized() then places the controls.
        // A control whose element is missing keeps its former bounds, which is why some tests
        // clear them first.
        editor->loadLayoutFromText (json);
        editor->resized();
    }

    // The shipped layout without the elements named in `names`.
    static juce::String shippedLayoutWithout (std::initializer_list<const char*> names)
    {
        // Names are compared with the raw JSON text, before the reader trims them, and case
        // matters: "CABOFF" must be spelled as stored, and a stored leading space would have to be
        // given too. The order of the remaining elements is kept, as lookups take the first match.
        auto parsed = juce::JSON::parse (kShippedLayoutJson);
        juce::Array<juce::var> kept;
        for (const auto& e : *parsed.getArray())
        {
            bool drop = false;
            for (auto* n : names)
                drop = drop || e.getProperty ("name", {}).toString() == n;
            if (! drop)
                kept.add (e);
        }
        return juce::JSON::toString (juce::var (kept));
    }
};

TEST_F (EditorLayoutTest, ReaderKeepsEveryObjectInFileOrderAndTrimsNames)
{
    // An ASSERT, because the lines below index up to element 35.
    ASSERT_EQ (editor->layoutElements.size(), 61);
    EXPECT_EQ (editor->layoutElements[0]->name, "Rectangle 1 copy");
    EXPECT_EQ (editor->layoutElements[19]->name, "meter in left"); // stored with a leading space
    EXPECT_EQ (editor->layoutElements[35]->group, "amp knobs/knob01_129");
    EXPECT_EQ (editor->layoutElements[35]->bounds(), Rect (341, 836, 160, 186));

    // A byte-order mark, entries that are not objects, fractional and missing
    // numbers.
    useLayout (juce::String::charToString (0xfeff)
               + R"([1, "x", {"name": " a ", "x": 10.9, "y": -3.5}, {"group": "g"}])");
    // Of the four entries the number and the string are skipped; the two objects stay, even the
    // one without a name.
    ASSERT_EQ (editor->layoutElements.size(), 2);
    EXPECT_EQ (editor->layoutElements[0]->name, "a");
    EXPECT_EQ (editor->layoutElements[0]->x, 10);
    // Fractions are cut towards zero: 10.9 becomes 10 and -3.5 becomes -3, where rounding down
    // would give -4.
    EXPECT_EQ (editor->layoutElements[0]->y, -3);
    EXPECT_EQ (editor->layoutElements[0]->width, 0);
    EXPECT_EQ (editor->layoutElements[1]->name, "");

    // Empty text, an object instead of an array, a cut-off array and plain words. Each must leave
    // an empty list, not the elements of the layout read before.
    for (const char* broken : { "", "{\"name\": \"a\"}", "[{\"name\": \"a\"", "not json" })
    {
        useLayout (broken);
        EXPECT_EQ (editor->layoutElements.size(), 0) << broken;
    }
}

TEST_F (EditorLayoutTest, LookupsIgnoreCaseAndTakeTheFirstMatch)
{
    // Both the pedal and the amp knobs have an "in"; the pedal one stands earlier in the file.
    const auto* pedalIn = editor->findElement ("in");
    ASSERT_NE (pedalIn, nullptr);
    EXPECT_EQ (pedalIn->group, "pedal knobs/knob01_129");
    EXPECT_EQ (pedalIn->bounds(), Rect (186, 19, 146, 163));

    // The group is matched without regard to case and by part of its path: the stored group is
    // "amp knobs/knob01_129".
    const auto* ampIn = editor->findElementInGroup ("in", "AMP KNOBS");
    ASSERT_NE (ampIn, nullptr);
    EXPECT_EQ (ampIn->bounds(), Rect (341, 836, 160, 186));

    ASSERT_NE (editor->findElement ("  logo "), nullptr);
    EXPECT_EQ (editor->findElement ("  logo ")->bounds(), Rect (1790, 212, 148, 114));
    ASSERT_NE (editor->findElement ("pageAmp"), nullptr);
    EXPECT_EQ (editor->findElement ("pageAmp")->name, "PAGEAMP");
    // A name that exists only in other groups gives null instead of falling back to one of them.
    EXPECT_EQ (editor->findElementInGroup ("in", "meters"), nullptr);
    EXPECT_EQ (editor->findElement ("nothing"), nullptr);
    ASSERT_NE (editor->findElementNameContains ("meter in"), nullptr);
    // The fragment fits both input meters; the right one comes first in the file.
    EXPECT_EQ (editor->findElementNameContains ("meter in")->name, "meter in right");

    // Two elements with the same name and group: the earlier one wins.
    useLayout (R"([{"name": "x", "group": "g", "x": 1}, {"name": "x", "group": "g", "x": 2}])");
    EXPECT_EQ (editor->findElementInGroup ("x", "g")->x, 1);
}

TEST_F (EditorLayoutTest, ControlsSitOnTheirElements)
{
    // At scale 1 a control's bounds equal its element's numbers, so these rectangles can be
    // compared with the layout directly.
    EXPECT_EQ (editor->inputKnob->getBounds(), Rect (186, 19, 146, 163));
    EXPECT_EQ (editor->gateKnob->getBounds(), Rect (376, 19, 146, 163));
    EXPECT_EQ (editor->transposeKnob->getBounds(), Rect (1408, 19, 146, 163));
    EXPECT_EQ (editor->outputKnob->getBounds(), Rect (1668, 19, 146, 163));
    EXPECT_EQ (editor->preKnob->getBounds(), Rect (341, 836, 160, 186));
    EXPECT_EQ (editor->ampProfileKnob->getBounds(), Rect (476, 836, 160, 186));
    EXPECT_EQ (editor->depthKnob->getBounds(), Rect (1523, 835, 160, 187));
    EXPECT_EQ (editor->gateSwitch.getBounds(), Rect (509, 35, 90, 105));
    EXPECT_EQ (editor->ampBankSwitch.getBounds(), Rect (622, 818, 84, 116));
    EXPECT_EQ (editor->coMakerLogoButton.getBounds(), Rect (62, 220, 188, 99));
    EXPECT_EQ (editor->cabStrips[3]->getBounds(), Rect (0, 1185, 2000, 163));
    EXPECT_EQ (editor->ampLedStrip->getBounds(), Rect (475, 824, 165, 153));

    // Meters by name fragment within the meters group (" meter in left" has a
    // leading space).
    EXPECT_EQ (editor->levelMeters[0]->getBounds(), Rect (116, 0, 69, 192));
    EXPECT_EQ (editor->levelMeters[1]->getBounds(), Rect (130, 0, 69, 192));
    EXPECT_EQ (editor->levelMeters[2]->getBounds(), Rect (1800, 0, 69, 192));
    EXPECT_EQ (editor->levelMeters[3]->getBounds(), Rect (1814, 0, 69, 192));

    EXPECT_EQ (editor->rackTuner->getBounds(), Rect (100, 520, 1800, 180));
    // From y 200 down to the bottom edge: 200 + 1148 = 1348.
    EXPECT_EQ (editor->tunerDimmer->getBounds(), Rect (0, 200, 2000, 1148));
    EXPECT_EQ (editor->pageSlide->getBounds(), Rect (0, 200, 2000, 1148));
    // The slide gets its bounds while hidden, so it is already in place when shown.
    EXPECT_FALSE (editor->pageSlide->isVisible());
}

TEST_F (EditorLayoutTest, CabRowIsEvenlySpacedFromCabAToCabOff)
{
    const juce::ImageButton* row[] = { &editor->cabAButton, &editor->cabBButton, &editor->cabCButton,
                                       &editor->irButton, &editor->cabOffButton };
    // A constant step of 151, the button width of 146 plus a gap of 5. The last button ends at
    // 1230 + 146 = 1376, the right edge of the CABOFF element (1228 + 148).
    const int xs[] = { 626, 777, 928, 1079, 1230 };
    for (size_t k = 0; k < 5; ++k)
        EXPECT_EQ (row[k]->getBounds(), Rect (xs[k], 1194, 146, 147)) << k;

    // Captions centred on their buttons, keeping their own y and size.
    EXPECT_EQ (editor->cabLabels[0]->getBounds(), Rect (626 + (146 - 81) / 2, 1260, 81, 17));
    EXPECT_EQ (editor->cabLabels[4]->getBounds(), Rect (1230 + (146 - 52) / 2, 1246, 52, 44));

    // Laying out twice gives the same result.
    editor->resized();
    // The spacing must come from the elements; if it started from the buttons' last bounds,
    // repeated layouts could drift.
    EXPECT_EQ (editor->irButton.getBounds(), Rect (1079, 1194, 146, 147));

    // Without CABOFF (in a window whose cab buttons were never placed) the
    // row is not re-spaced and the IR button stays unplaced.
    for (auto* b : row)
        const_cast<juce::ImageButton*> (b)->setBounds ({});
    useLayout (shippedLayoutWithout ({ "CABOFF" }));
    // CABB now has its own element's place and size, 827 and 148, instead of the re-spaced 777 and
    // 146.
    EXPECT_EQ (editor->cabBButton.getBounds(), Rect (827, 1194, 148, 148));
    EXPECT_TRUE (editor->irButton.getBounds().isEmpty());
}

TEST_F (EditorLayoutTest, IrCaptionTakesTheOffCaptionsHeightAndItsPicturesProportions)
{
    struct Case
    {
        int imageW, imageH, expectedW;
    };
    // The width is the caption height of 44 times the picture's proportions: 40 x 10 gives 44 * 4
    // = 176. For 1 x 100 that would be 0.44, and a minimum of 8 takes over.
    for (const auto& c : { Case { 40, 10, 176 }, Case { 1, 100, 8 } })
    {
        editor->cabCaptionImages[3] = juce::Image (juce::Image::ARGB, c.imageW, c.imageH, true);
        // Swapping the picture moves nothing by itself; the caption gets its new size in the
        // layout pass.
        editor->resized();
        const auto caption = editor->cabLabels[3]->getBounds();
        EXPECT_EQ (caption.getWidth(), c.expectedW);
        EXPECT_EQ (caption.getHeight(), 44);
        EXPECT_EQ (caption.getY(), 1246);
        // A caption may be wider than its button: for 176 the offset is (146 - 176) / 2 = -15, so
        // it starts at 1064 and stands out 15 pixels on both sides.
        EXPECT_EQ (caption.getX(), 1079 + (146 - c.expectedW) / 2);
    }
}

TEST_F (EditorLayoutTest, TabsFallBackToDefaultsTogetherAndCaptionsCentreOnThem)
{
    // Without pictures the captions take their fallback size, which makes the numbers below
    // independent of the artwork.
    for (auto& label : editor->tabLabels)
        label.setImage (juce::Image());

    // The shipped tab positions equal the defaults, so the three layouts agree. This loop cannot
    // tell which source was used; the moved tab further down can.
    for (auto layout : { juce::String (kShippedLayoutJson), shippedLayoutWithout ({ "PAGETUNER" }),
                         juce::String ("[]") })
    {
        useLayout (layout);
        EXPECT_EQ (editor->pedalTab.getBounds(), Rect (649, 13, 148, 148));
        EXPECT_EQ (editor->tunerTab.getBounds(), Rect (1204, 13, 148, 148));
        // A caption without a picture is a 60 x 14 box in the tab's middle.
        EXPECT_EQ (editor->tabLabels[0].getBounds(), Rect (649 + 74 - 30, 13 + 74 - 7, 60, 14));
    }

    // One missing tab resets all four, even when the others moved.
    auto moved = juce::JSON::parse (shippedLayoutWithout ({ "PAGETUNER" }));
    for (auto& e : *moved.getArray())
        if (e.getProperty ("name", {}).toString() == "PAGEAMP")
            e.getDynamicObject()->setProperty ("x", 100);
    useLayout (juce::JSON::toString (moved));
    // PAGEAMP was moved to x 100, but with PAGETUNER missing its position is ignored and the
    // default 834 is used.
    EXPECT_EQ (editor->ampTab.getBounds(), Rect (834, 13, 148, 148));
}

TEST_F (EditorLayoutTest, PickersSitUnderTheEchoAndChamberUnits)
{
    // Makes sure two units exist, whatever the editor loaded, before their bounds are overwritten
    // with known ones.
    if (editor->fxUnits.size() < 2)
        editor->fxUnits.resize (2);
    editor->fxUnits[0].bounds = { 197, 395, 383, 744 };
    editor->fxUnits[1].bounds = { 737, 395, 384, 744 };
    editor->resized();

    // The pair is 116 + 34 + 116 = 266 wide and centred under its unit: the middle of 197 + 383 /
    // 2 is 388, minus 133 gives 255. The top is 38 below the unit's bottom edge, 395 + 744 = 1139.
    EXPECT_EQ (editor->echoMonoButton.getBounds(), Rect (255, 1177, 116, 34));
    EXPECT_EQ (editor->echoStereoButton.getBounds(), Rect (405, 1177, 116, 34));
    EXPECT_EQ (editor->chamberMonoButton.getBounds(), Rect (796, 1177, 116, 34));
    EXPECT_EQ (editor->chamberStereoButton.getBounds(), Rect (946, 1177, 116, 34));
}

TEST_F (EditorLayoutTest, AnEmptyLayoutLeavesControlsUnplacedButTheWindowWorks)
{
    // Cleared by hand, because a layout without the element would leave the knob where SetUp() put
    // it.
    editor->inputKnob->setBounds ({});
    useLayout ("[]");
    EXPECT_TRUE (editor->inputKnob->getBounds().isEmpty());
    // Tabs and tuner have built-in defaults and are placed even with no elements at all.
    EXPECT_EQ (editor->ampTab.getBounds(), Rect (834, 13, 148, 148));
    EXPECT_EQ (editor->rackTuner->getBounds(), Rect (100, 520, 1800, 180));
    saveScreenshot (*editor, "layout_empty_2000x1348");
}

TEST_F (EditorLayoutTest, PlacementsScaleWithTheWindowAndItsLetterbox)
{
    // The height limits the scale (690 / 1348 is about 0.512, 1200 / 2000 is 0.6), so the design
    // is about 1024 wide and the rest is split into side margins.
    editor->setSize (1200, 690);
    // scale 690 / 1348, offsetX 88: the cab row is re-spaced in window pixels.
    const auto a = editor->cabAButton.getBounds();
    const auto off = editor->cabOffButton.getBounds();
    EXPECT_EQ (a, editor->toScaled ({ 626, 1194, 146, 147 }));
    // Only the right edge is compared: the re-spaced button takes its own width but must still end
    // where the CABOFF element ends.
    EXPECT_EQ (off.getRight(), editor->toScaled ({ 1228, 1196, 148, 148 }).getRight());
    // The top is 200 * 0.512, rounded to 102, and the height is what remains, 690 - 102 = 588.
    EXPECT_EQ (editor->tunerDimmer->getBounds(), Rect (0, 102, 1200, 588)); // full width, margins included
    EXPECT_EQ (editor->transposeKnob->getBounds(), editor->toScaled ({ 1408, 19, 146, 163 }));
}
} // namespace
} // namespace kelpwire::test
