// The window layout: the layout file's named rectangles, their lookups, and
// the placement of every fixed control through the design-to-window transform.
#include "PluginEditor.h"

#include "BoardUnits.h"
#include "EditorPages.h"
#include "FilmStripImageComponent.h"
#include "TunerDisplay.h"

#include "BinaryData.h"

#include <cmath>

// Hands the embedded resource over as text. A missing or empty resource becomes an empty string,
// which parses to no array, so the editor then runs with an empty element list instead of failing.
void KELPWIREAudioProcessorEditor::loadLayoutFromJson()
{
    int size = 0;
    // The lookup reports the byte count through size, and the text is built from exactly that many
    // bytes, so the data need not be zero-terminated.
    const char* data = BinaryData::getNamedResource ("KELPWIRE_GUI_json", size);
    loadLayoutFromText (data != nullptr && size > 0 ? juce::String::fromUTF8 (data, size) : juce::String());
}

// Replaces the whole layout and merges nothing: the list is cleared before parsing, so text that
// does not parse leaves it empty. Pointers obtained earlier from the find functions must not be
// used after this call.
void KELPWIREAudioProcessorEditor::loadLayoutFromText (const juce::String& jsonText)
{
    layoutElements.clear();

    auto text = jsonText;
    // A leading byte order mark is not JSON whitespace. Left in place it would make the parse fail
    // and the layout come out empty.
    if (text.isNotEmpty() && text[0] == (juce::juce_wchar) 0xfeff)
        text = text.substring (1);

    const auto parsed = juce::JSON::parse (text);
    // A failed parse gives a void value and a top-level object is no array. Both yield null here
    // and end the load.
    const auto* entries = parsed.getArray();
    if (entries == nullptr)
        return;

    for (const auto& entry : *entries)
    {
        // A stray number or string in the array is skipped, and the entries after it still load.
        if (! entry.isObject())
            continue;

        auto element = std::make_unique<HalvexGuiElement>();
        element->name = entry.getProperty ("name", {}).toString().trim();
        element->group = entry.getProperty ("group", {}).toString();
        element->type = entry.getProperty ("type", {}).toString();
        element->style = entry.getProperty ("style", {}).toString();
        // Absent numbers become 0 and fractions are cut toward zero, so 12.9 loads as 12. An entry
        // without a size is still added and can be found by name, with an empty rectangle.
        element->x = (int) entry.getProperty ("x", 0);
        element->y = (int) entry.getProperty ("y", 0);
        element->width = (int) entry.getProperty ("width", 0);
        element->height = (int) entry.getProperty ("height", 0);
        // The list takes over the raw pointer that release() gives up.
        layoutElements.add (element.release());
    }
}

// Linear search for the whole name, ignoring case and outer spaces. With duplicate names the first
// one in the layout file wins, so the order of entries matters. Callers must expect null.
const HalvexGuiElement* KELPWIREAudioProcessorEditor::findElement (const juce::String& name) const
{
    const auto key = name.trim();
    for (const auto* e : layoutElements)
        if (e->name.trim().equalsIgnoreCase (key))
            return e;
    return nullptr;
}

// Tells apart elements that share a name: "in" is looked up once under the pedal knobs and once
// under the amp knobs. The group needs to contain the fragment, not equal it.
const HalvexGuiElement* KELPWIREAudioProcessorEditor::findElementInGroup (const juce::String& name,
                                                                           const juce::String& groupFragment) const
{
    const auto key = name.trim();
    for (const auto* e : layoutElements)
        if (e->name.trim().equalsIgnoreCase (key) && e->group.containsIgnoreCase (groupFragment))
            return e;
    return nullptr;
}

// Looser than findElement: a hit anywhere inside the name counts, so a short fragment can land on
// an unrelated element that stands earlier in the file.
const HalvexGuiElement* KELPWIREAudioProcessorEditor::findElementNameContains (const juce::String& fragment) const
{
    for (const auto* e : layoutElements)
        if (e->name.containsIgnoreCase (fragment))
            return e;
    return nullptr;
}

//==============================================================================
void KELPWIREAudioProcessorEditor::layoutControls()
{
    // With either pointer null nothing happens, so a control whose element is missing from the
    // layout keeps the bounds it had.
    const auto place = [this] (juce::Component* c, const HalvexGuiElement* e) {
        if (c != nullptr && e != nullptr)
            c->setBounds (toScaled (e->bounds()));
    };

    // 1. Cabinet strip pictures.
    const char* stripNames[] = { "cab_a", "cab_b", "cab_c", "no_cab" };
    // Index i pairs a strip with its name, so stripNames needs an entry for each slot of
    // cabStrips. refreshCabButtonsAndLEDs() relies on the same order when it picks the visible
    // strip.
    for (size_t i = 0; i < cabStrips.size(); ++i)
        place (cabStrips[i].get(), findElement (stripNames[i]));

    // 2-3. Top-bar and amplifier knobs.
    place (inputKnob.get(), findElementInGroup ("in", "pedal knobs"));
    place (gateKnob.get(), findElementInGroup ("gate", "pedal knobs"));
    place (transposeKnob.get(), findElement ("transpose"));
    place (outputKnob.get(), findElementInGroup ("out", "pedal knobs"));
    place (preKnob.get(), findElementInGroup ("in", "amp knobs"));
    place (ampProfileKnob.get(), findElement ("ampSelect"));
    place (eqLowKnob.get(), findElement ("low"));
    place (eqMidKnob.get(), findElement ("mid"));
    place (eqHighKnob.get(), findElement ("high"));
    place (tightKnob.get(), findElement ("tight"));
    place (tameKnob.get(), findElement ("tame"));
    place (presenceKnob.get(), findElement ("presence"));
    place (depthKnob.get(), findElement ("depth"));

    // 4-5. Logos and switches.
    place (&logoButton, findElement ("logo"));
    place (&coMakerLogoButton, findElement ("quorvane logo"));
    place (&gateSwitch, findElement ("gate bypass"));
    place (&transposeSwitch, findElement ("transpose bypass"));
    place (&ampBankSwitch, findElement ("amp bank switch"));

    // 6. Board units.
    for (auto& unit : pedalUnits)
        layoutBoardUnit (unit);
    for (auto& unit : fxUnits)
        layoutBoardUnit (unit);

    // 7. Mono/Stereo pickers: a 34-pixel gap centred under the echo and the
    // chamber unit.
    if (fxUnits.size() >= 2)
    {
        HalvexReadoutButton* pickers[2][2] = { { &echoMonoButton, &echoStereoButton },
                                               { &chamberMonoButton, &chamberStereoButton } };
        for (size_t u = 0; u < 2; ++u)
        {
            // These bounds are in design units, because toScaled() is applied to the rectangles
            // derived from them. The first two effect units must be the echo and the chamber, in
            // that order.
            const auto& b = fxUnits[u].bounds;
            const int cx = b.getX() + b.getWidth() / 2;
            // The offset 133 is half the gap plus the picker's width, 17 + 116. With cx = 400 the
            // left picker covers 267 to 383 and the right one 417 to 533, which is symmetrical
            // about 400.
            pickers[u][0]->setBounds (toScaled ({ cx - 133, 1177, 116, 34 }));
            pickers[u][1]->setBounds (toScaled ({ cx + 17, 1177, 116, 34 }));
        }
    }

    // 8. Page tabs: all four from the layout, or all four defaults.
    {
        std::vector<juce::Rectangle<int>> tabRects;
        for (const char* name : { "PAGEPEDAL", "PAGEAMP", "PAGEFX", "PAGETUNER" })
            if (const auto* e = findElement (name))
                tabRects.push_back (e->bounds());
        // Names that are not found are simply not added, so a single gap would move the later
        // rectangles onto the wrong tabs. Anything but four therefore discards them all. The
        // defaults are 148-unit squares placed 185 apart.
        if (tabRects.size() != 4)
            tabRects = { { 649, 13, 148, 148 }, { 834, 13, 148, 148 }, { 1019, 13, 148, 148 }, { 1204, 13, 148, 148 } };

        PageButton* tabs[] = { &pedalTab, &ampTab, &fxTab, &tunerTab };
        for (size_t i = 0; i < 4; ++i)
        {
            const auto& r = tabRects[i];
            tabs[i]->setBounds (toScaled (r));
            const auto& image = tabLabels[i].getImage();
            // The label keeps its picture's pixel size as design units, with 60 by 14 standing in
            // when there is no picture. On the first default tab that puts it at x = 649 + 74 - 30
            // = 693 and y = 13 + 74 - 7 = 80.
            const int iw = image.isValid() ? image.getWidth() : 60;
            const int ih = image.isValid() ? image.getHeight() : 14;
            tabLabels[i].setBounds (toScaled ({ r.getX() + r.getWidth() / 2 - iw / 2,
                                                r.getY() + r.getHeight() / 2 - ih / 2, iw, ih }));
        }
    }

    // 9. Cab buttons (the IR button has no element; the cab row places it).
    place (&cabAButton, findElement ("CABA"));
    place (&cabBButton, findElement ("CABB"));
    place (&cabCButton, findElement ("CABC"));
    place (&cabOffButton, findElement ("CABOFF"));

    // 10-11. Tuner, its dimmer and the page slide: the dimmer and the slide
    // cover the full width below the top bar, letterbox margins included.
    if (rackTuner != nullptr)
        rackTuner->setBounds (toScaled ({ 100, 520, 1800, 180 }));
    // Computed in window pixels, without toScaled(), because the area starts at the window's left
    // edge and not at the design's. With offsetY = 10 and scale = 0.5 it begins at 110. The jmax
    // below keeps the height from going negative in a very low window.
    const int y0 = offsetY + (int) std::lroundf (200.0f * scale);
    const juce::Rectangle<int> belowTopBar (0, y0, getWidth(), juce::jmax (0, getHeight() - y0));
    if (tunerDimmer != nullptr)
        tunerDimmer->setBounds (belowTopBar);
    if (pageSlide != nullptr)
    {
        // A slide in progress is dropped, since its snapshots were taken at the previous size and
        // would be stretched. The new bounds matter beyond the slide itself: setPage() uses them
        // as the area to photograph.
        pageSlide->setVisible (false);
        pageSlide->fromImage = {};
        pageSlide->toImage = {};
        pageSlide->setBounds (belowTopBar);
    }

    // 12.
    refreshTunerVisibility();

    // 13-14. Meters and the amp gain LED strip.
    const auto findMeter = [this] (const char* text) -> const HalvexGuiElement* {
        // Both the group and the name must match, so an element elsewhere that happens to mention
        // a meter is passed over.
        for (const auto* e : layoutElements)
            if (e->group.containsIgnoreCase ("meters") && e->name.containsIgnoreCase (text))
                return e;
        return nullptr;
    };
    const char* meterNames[] = { "meter in left", "meter in right", "meter out left", "meter out right" };
    // The order of meterNames fixes which meter gets which place, and the array must be at least
    // as long as levelMeters.
    for (size_t i = 0; i < levelMeters.size(); ++i)
        place (levelMeters[i].get(), findMeter (meterNames[i]));
    place (ampLedStrip.get(), findElement ("led9"));

    // 15. Cab captions.
    const auto findCaption = [this] (const char* text) {
        // The exact name goes first, because the fragment search alone could stop at an earlier
        // element that merely contains the text.
        const auto* e = findElement (text);
        return e != nullptr ? e : findElementNameContains (text);
    };
    // Indices into cabLabels and cabCaptionImages. They must run in the same order as row[] below,
    // which pairs caption i with button i.
    enum { capA, capB, capC, capIr, capOff };
    place (cabLabels[capA].get(), findCaption ("CAB A"));
    place (cabLabels[capB].get(), findCaption ("CAB B"));
    place (cabLabels[capC].get(), findCaption ("CAB C"));
    place (cabLabels[capOff].get(), findCaption ("CAB OFF"));

    // 16. Cab row: five buttons of cab A's size, evenly spaced from cab A's
    // left edge to cab OFF's right edge.
    const auto a = cabAButton.getBounds();
    // Reads back the bounds set in step 9, so these are window pixels already and must not be
    // scaled again. If either end button has no area, the whole row step is skipped.
    const auto off = cabOffButton.getBounds();
    if (! a.isEmpty() && ! off.isEmpty())
    {
        // Four steps lead from the first button's right edge to the last one's. With A at x = 100,
        // OFF at x = 500 and both 50 wide, the step is (550 - 150) / 4 = 100 and the buttons start
        // at 100, 200, 300, 400 and 500.
        const double step = (double) (off.getRight() - a.getRight()) * 0.25;
        juce::ImageButton* row[] = { &cabAButton, &cabBButton, &cabCButton, &irButton, &cabOffButton };
        // Rounding k * step, instead of adding up a rounded step, keeps the error within half a
        // pixel. This overrides the places B and C got from the layout.
        for (int k = 0; k < 5; ++k)
            row[k]->setBounds (a.getX() + (int) std::lround (k * step), a.getY(), a.getWidth(), a.getHeight());

        auto* irCaption = cabLabels[capIr].get();
        auto* offCaption = cabLabels[capOff].get();
        const auto& irImage = cabCaptionImages[capIr];
        if (irCaption != nullptr && offCaption != nullptr && ! offCaption->getBounds().isEmpty() && irImage.isValid()
            && irImage.getHeight() > 0)
        {
            const auto oc = offCaption->getBounds();
            // The IR caption takes OFF's height and its own picture's proportions: a 120 by 40
            // picture at height 20 becomes 60 wide. Results under 9 become 8, so the caption
            // cannot shrink to nothing.
            int w = (int) std::lround ((double) oc.getHeight() * irImage.getWidth() / irImage.getHeight());
            if (w < 9)
                w = 8;
            // The x given here is provisional; the centring loop below replaces it.
            irCaption->setBounds (oc.getX(), oc.getY(), w, oc.getHeight());
        }

        // Must run after the buttons have moved and the IR caption has its width. Captions change
        // in x alone, and one wider than its button overhangs equally on both sides.
        for (size_t i = 0; i < cabLabels.size(); ++i)
            if (auto* caption = cabLabels[i].get(); caption != nullptr && ! caption->getBounds().isEmpty())
                caption->setTopLeftPosition (row[i]->getX() + (row[i]->getWidth() - caption->getWidth()) / 2,
                                             caption->getY());
    }

    // 17. Repaint what the cab row and the switches moved.
    for (auto& caption : cabLabels)
        if (caption != nullptr)
            caption->repaint();
    // The list type is spelled out because the pointers have different classes and could not be
    // deduced to one.
    for (juce::Component* c : std::initializer_list<juce::Component*> {
             &logoButton, &coMakerLogoButton, &cabAButton, &cabBButton, &cabCButton, &irButton, &cabOffButton,
             &gateSwitch, &transposeSwitch, transposeKnob.get(), &ampBankSwitch })
        if (c != nullptr)
            c->repaint();

    // 18. Preset bar.
    const char* presetNames[] = { "open", "left", "right", "save", "remove", "settings" };
    // The position in presetNames decides which button gets which place, so the two orders must
    // stay in step.
    for (size_t i = 0; i < presetBarButtons.size(); ++i)
        place (presetBarButtons[i].get(), findElement (presetNames[i]));
    place (&presetLabel, findElement ("preset label box"));
    for (auto& button : presetBarButtons)
        if (button != nullptr)
            button->repaint();
}
