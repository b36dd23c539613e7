// Pages and section switches: page change with its slide, tuner and section
// toggles, tab look, page visibility, cab-button and switch refresh.
#include "EditorPages.h"

#include "BoardUnits.h"
#include "FilmStripImageComponent.h"
#include "TunerDisplay.h"

#if JucePlugin_Build_Standalone
 #include <juce_audio_devices/juce_audio_devices.h>
 #include <juce_audio_utils/juce_audio_utils.h>
 #include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>
#endif

#include <cmath>

namespace
{
// At 60 timer ticks a second this gives a slide about 18 steps.
constexpr double kSlideMs = 300.0;
const juce::Colour noOverlay = juce::Colours::transparentBlack;

// The bypass parameter of each page tab's section.
constexpr const char* kSectionBypassIds[] = { "pedalbypass", "ampbypass", "fxbypass" };

// The side each page enters from.
juce::Point<int> entryDirection (int page)
{
    switch (page)
    {
        // Unit vectors that paint() multiplies by the width and height: page 0 enters from the
        // left, page 1 from above and the rest from the right.
        case 0: return { -1, 0 };
        case 1: return { 0, -1 };
        default: return { 1, 0 };
    }
}

// One image for the normal, over and down look of a button, rescaled with
// it and keeping its proportions; a missing image leaves the old ones.
void setSingleImage (juce::ImageButton& button, const juce::Image& image, float opacity = 1.0f,
                     juce::Colour overlay = noOverlay)
{
    // The first false keeps the button's own size, so new artwork does not undo the bounds set by
    // the layout.
    if (image.isValid())
        button.setImages (false, true, true, image, opacity, overlay, image, opacity, overlay, image, opacity, overlay);
}
} // namespace

//==============================================================================
void PageSlideComponent::advance()
{
    // Being visible is what marks a slide as running, so calls between slides cost nothing and
    // change nothing.
    if (! isVisible())
        return;
    // Progress comes from the clock and not from counting calls. Late ticks make the slide jump
    // ahead, and it still ends on time.
    progress = (float) juce::jlimit (0.0, 1.0, (juce::Time::getMillisecondCounterHiRes() - startMs) / kSlideMs);
    if (progress < 1.0f)
    {
        repaint();
        return;
    }
    // At the end there is no last repaint: hiding the component uncovers the real page, which
    // already stands in its final place.
    stop();
}

// Also frees the two snapshots, which are as large as the slide area. direction, progress and
// startMs stay as they are, since setPage() sets them anew for the next slide.
void PageSlideComponent::stop()
{
    setVisible (false);
    fromImage = {};
    toImage = {};
}

float PageSlideComponent::travelFraction (float progress)
{
    const float remaining = 1.0f - juce::jlimit (0.0f, 1.0f, progress);
    return remaining * remaining * remaining * remaining;
}

void PageSlideComponent::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();
    // The old page stays still while the new one moves in over it.
    if (fromImage.isValid())
        g.drawImage (fromImage, 0, 0, w, h, 0, 0, fromImage.getWidth(), fromImage.getHeight());
    if (toImage.isValid())
    {
        const float f = travelFraction (progress);
        // Page 0 has direction -1: with a width of 1000 its picture starts at x = -1000 and at
        // half time stands at -62.5, rounded to -63.
        const int x = (int) std::lround (f * (float) direction.x * (float) w);
        const int y = (int) std::lround (f * (float) direction.y * (float) h);
        g.drawImage (toImage, x, y, w, h, 0, 0, toImage.getWidth(), toImage.getHeight());
    }
}

//==============================================================================
void KELPWIREAudioProcessorEditor::setPage (int page)
{
    // The tuner is no page, so 0 to 2 covers all of them. Asking for the current page returns
    // before the tuner is touched.
    page = juce::jlimit (0, 2, page);
    if (page == currentPage)
        return;

    // Switched off before the snapshot is taken, so the slide does not start from a picture with
    // the tuner open.
    audioProcessor.tunerEnabled.store (false);
    refreshTunerVisibility();

    // Photographing exactly the slide's own area lets paint() put the pictures back at the same
    // size and place.
    const auto area = pageSlide != nullptr ? pageSlide->getBounds() : getLocalBounds();
    juce::Image oldImage;
    if (pageSlide != nullptr)
    {
        // Must come before stop(): if a slide is still running, the picture catches it halfway and
        // the new slide goes on from what is on screen.
        if (! area.isEmpty())
            oldImage = createComponentSnapshot (area, true, 1.0f);
        pageSlide->stop();
    }

    // Set before the refresh calls below, because they read currentPage.
    currentPage = page;
    setIntParam ("uiPage", page);
    refreshPageButtons();
    applyPageVisibility();
    refreshTunerVisibility();

    // Without an old picture, as when the area is empty, the page simply changes with no slide.
    if (pageSlide != nullptr && oldImage.isValid())
    {
        // Taken after the visibility changes and while the slide is hidden, so it shows the new
        // page alone.
        auto newImage = createComponentSnapshot (area, true, 1.0f);
        pageSlide->fromImage = oldImage;
        pageSlide->toImage = newImage;
        pageSlide->direction = entryDirection (page);
        // Reset before the component is shown. A value left at 1 from the last slide would paint
        // the new page at rest for a moment.
        pageSlide->progress = 0.0f;
        pageSlide->startMs = juce::Time::getMillisecondCounterHiRes();
        pageSlide->setVisible (true);
        pageSlide->repaint();
        pageSlide->toFront (false);
        // Nothing here moves the slide any further: it depends on advance() being called
        // repeatedly from now on.
        startTimerHz (60);
    }
    repaint();
}

void KELPWIREAudioProcessorEditor::toggleTuner()
{
    // The slide covers the area with still pictures, so it has to go first or the tuner's change
    // would be hidden behind it.
    if (pageSlide != nullptr)
        pageSlide->stop();
    audioProcessor.tunerEnabled.store (! audioProcessor.tunerEnabled.load());
    refreshTunerVisibility();
    // Needed because the tuner tab takes its lit look from the flag just changed.
    refreshPageButtons();
}

void KELPWIREAudioProcessorEditor::toggleSectionBypass (int index)
{
    // Keeps the index inside kSectionBypassIds, which has three entries; the tuner tab has no
    // bypass.
    if (index < 0 || index > 2)
        return;
    const auto* raw = audioProcessor.apvts.getRawParameterValue (kSectionBypassIds[index]);
    // A parameter that does not exist reads as not bypassed.
    const bool bypassed = raw != nullptr && raw->load() > 0.5f;
    // A click: inside a change gesture, so hosts record it as automation.
    setParamNormalised (kSectionBypassIds[index], bypassed ? 0.0f : 1.0f);
    refreshPageButtons();
}

void KELPWIREAudioProcessorEditor::refreshPageButtons()
{
    const auto switchOn = [this] (const char* id) {
        const auto* raw = audioProcessor.apvts.getRawParameterValue (id);
        return raw != nullptr && raw->load() > 0.5f;
    };
    const auto applyLook = [this] (PageButton& tab, juce::ImageComponent& label, bool selected, bool bypassed) {
        // Four looks: 0 plain, 1 selected, 2 bypassed, 3 both. The last one is kept in the tab so
        // that frequent calls do no work. Code that swaps the panel images must also reset
        // lookState to a value outside 0 to 3, or the old picture stays.
        const int state = (selected ? 1 : 0) + (bypassed ? 2 : 0);
        if (state == tab.lookState)
            return;
        tab.lookState = state;
        const auto& image = selected ? panelButtonOnImage : panelButtonOffImage;
        if (bypassed)
            setSingleImage (tab, image, 0.32f, juce::Colours::black.withAlpha (0.55f));
        else
            setSingleImage (tab, image);
        // Sends no notification, so matching the look to the state does not act like a click.
        tab.setToggleState (selected, juce::dontSendNotification);
        label.setAlpha (bypassed ? 0.35f : 1.0f);
    };

    applyLook (pedalTab, tabLabels[0], currentPage == 0, switchOn ("pedalbypass"));
    applyLook (ampTab, tabLabels[1], currentPage == 1, switchOn ("ampbypass"));
    applyLook (fxTab, tabLabels[2], currentPage == 2, switchOn ("fxbypass"));
    // Independent of currentPage, so this tab can be lit together with a page tab.
    applyLook (tunerTab, tabLabels[3], audioProcessor.tunerEnabled.load(), false);
}

void KELPWIREAudioProcessorEditor::applyPageVisibility()
{
    const int p = currentPage;
    const bool amp = p == 1;

    for (auto* knob : { preKnob.get(), ampProfileKnob.get(), eqLowKnob.get(), eqMidKnob.get(), eqHighKnob.get(),
                        tightKnob.get(), tameKnob.get(), presenceKnob.get(), depthKnob.get() })
        if (knob != nullptr)
            knob->setVisible (amp);
    if (ampLedStrip != nullptr)
        ampLedStrip->setVisible (amp);
    for (auto* button : { &cabAButton, &cabBButton, &cabCButton, &irButton, &cabOffButton })
        button->setVisible (amp);
    ampBankSwitch.setVisible (amp);
    for (auto& label : cabLabels)
        if (label != nullptr)
            label->setVisible (amp);
    // Real signatures are never negative, so -1 forces the next cab refresh to run in full. It
    // must, because the strips are hidden just below and would otherwise stay hidden.
    cabSignature = -1;

    logoButton.setVisible (true);
    logoButton.toFront (false);
    for (auto& strip : cabStrips)
        if (strip != nullptr)
            strip->setVisible (false);
    coMakerLogoButton.setVisible (amp);
    refreshTunerVisibility();

    // On its page a pedal is shown only if it also holds a slot; a negative slot means it has
    // none.
    for (size_t i = 0; i < pedalUnits.size(); ++i)
        setBoardUnitVisible (pedalUnits[i], p == 0 && slotOfPedal ((int) i) >= 0);
    for (auto& unit : fxUnits)
        setBoardUnitVisible (unit, p == 2);
    for (auto* picker : { &echoMonoButton, &echoStereoButton, &chamberMonoButton, &chamberStereoButton })
        picker->setVisible (p == 2);

    // The hovered slot and badge belong to the page being left, so both are cleared.
    hoverSlot = -1;
    hoverBadge = -1;
    // Comes last: on the amp page this call shows the one strip that fits the parameters, after
    // all of them were hidden above.
    if (amp)
        refreshCabButtonsAndLEDs();
    else
        refreshBoardLamps();
}

void KELPWIREAudioProcessorEditor::refreshCabButtonsAndLEDs()
{
    auto& params = audioProcessor.apvts;
    const auto switchOn = [&params] (const char* id) {
        const auto* raw = params.getRawParameterValue (id);
        return raw != nullptr && raw->load() > 0.5f;
    };

    const bool irOn = switchOn ("irenable");
    int cab = 1;
    // Rounded and capped at 4, and anything below 2 becomes 1. So cab lies between 1 and 4 even
    // when the parameter is missing, which the signature's bit layout needs.
    if (const auto* raw = params.getRawParameterValue ("irChoice"))
        cab = juce::jmin (4, (int) std::lround (raw->load()));
    if (cab < 2)
        cab = 1;
    const bool pedal = switchOn ("pedalbypass");
    const bool gate = switchOn ("gatebypass");
    const bool bank = switchOn ("ampBank");
    const bool stereo = switchOn ("stereo");
    const bool bypass = switchOn ("bypass");
    const bool tuner = audioProcessor.tunerEnabled.load();

    // Packs the inputs into one number to skip needless work. cab * 2 is at most 8 and fills bits
    // 1 to 3, the flags follow from bit 4, and the page starts at bit 11. IR on, cab 3, page 1 and
    // no flags give 1 + 6 + 2048 = 2055. A new input needs bits of its own, or its changes will
    // not show.
    const int signature = (irOn ? 1 : 0) | cab * 2 | (pedal ? 1 << 4 : 0) | (gate ? 1 << 5 : 0)
                          | (bank ? 1 << 6 : 0) | (stereo ? 1 << 7 : 0) | (bypass ? 1 << 8 : 0)
                          | (tuner ? 1 << 9 : 0) | currentPage << 11;
    if (signature == cabSignature)
        return;
    cabSignature = signature;

    // Exactly one button is lit: OFF whenever the IR stage is off, whatever the choice, and
    // otherwise the one matching cab.
    const std::pair<juce::ImageButton*, bool> buttons[] = {
        { &cabAButton, irOn && cab == 1 }, { &cabBButton, irOn && cab == 2 }, { &cabCButton, irOn && cab == 3 },
        { &irButton, irOn && cab == 4 },   { &cabOffButton, ! irOn },
    };
    for (auto [button, lit] : buttons)
    {
        setSingleImage (*button, lit ? cabButtonOnImage : cabButtonOffImage);
        button->setToggleState (lit, juce::dontSendNotification);
    }

    const bool amp = currentPage == 1;
    // The fourth strip serves both choice 4 and the stage being off, so the amp page shows one
    // strip and the other pages none.
    const bool stripShown[] = { amp && irOn && cab == 1, amp && irOn && cab == 2, amp && irOn && cab == 3,
                                amp && (cab == 4 || ! irOn) };
    for (size_t i = 0; i < cabStrips.size(); ++i)
        if (cabStrips[i] != nullptr)
            cabStrips[i]->setVisible (stripShown[i]);

    const auto refreshSwitch = [this] (juce::ImageButton& button, bool on) {
        setSingleImage (button, on ? switchOnImage : switchOffImage);
        button.setToggleState (on, juce::dontSendNotification);
    };
    // Without the parameter the switch keeps its look and the knob stays fully opaque.
    const bool gateExists = params.getRawParameterValue ("gatebypass") != nullptr;
    if (gateExists)
        refreshSwitch (gateSwitch, gate);
    if (gateKnob != nullptr)
        gateKnob->setAlpha (gateExists && gate ? 0.35f : 1.0f);
    if (params.getRawParameterValue ("ampBank") != nullptr)
        refreshSwitch (ampBankSwitch, bank);

    // The pedal bypass and the tuner light none of the buttons above; they are in the signature so
    // that a change in them reaches this call.
    refreshPageButtons();
}

void KELPWIREAudioProcessorEditor::syncTransposeControls()
{
    const auto* raw = audioProcessor.apvts.getRawParameterValue ("transposeon");
    const bool on = raw != nullptr && raw->load() > 0.5f;
    // The switch shows the transposer's bypass: toggled exactly while it is off.
    if (transposeSwitch.getToggleState() == on)
        transposeSwitch.setToggleState (! on, juce::dontSendNotification);
    if (transposeKnob != nullptr)
        transposeKnob->setAlpha (on ? 1.0f : 0.35f);
}

//==============================================================================
void KELPWIREAudioProcessorEditor::hideStandaloneOptionsButton()
{
    // No application object means the editor runs inside a host, whose window must not be searched
    // or altered.
    if (juce::JUCEApplicationBase::getInstance() == nullptr)
        return;
    auto* top = getTopLevelComponent();
    if (top == nullptr)
        return;
    // Looks at the window's direct children only and stops at the first match. The editor must
    // already sit in its window, or the top-level component is the editor itself.
    for (auto* child : top->getChildren())
    {
        auto* button = dynamic_cast<juce::Button*> (child);
        if (button == nullptr)
            continue;
        const auto name = button->getName();
        if (button->getButtonText() == "Options" || name == "Options" || name.containsIgnoreCase ("options"))
        {
            button->setVisible (false);
            // Turns off the mouse as well, so the button stays out of reach if something shows it
            // again.
            button->setInterceptsMouseClicks (false, false);
            return;
        }
    }
}

void KELPWIREAudioProcessorEditor::runStartupCall()
{
#if JucePlugin_Build_Standalone
    // The standalone app starts with the input muted: a guitar amplifier fed
    // by a laptop's microphone next to its speakers would howl. The app shows
    // its notice bar with the unmute button above the window meanwhile.
    if (auto* holder = juce::StandalonePluginHolder::getInstance())
        holder->getMuteInputValue().setValue (true);
#endif
    // Skipped once the editor is closing, since the call walks up into the window that holds it.
    if (! closing)
        hideStandaloneOptionsButton();
}
