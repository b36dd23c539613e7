// The main controls: top-bar and amplifier knobs, switches, cabinet buttons,
// page tabs, logos, meters and the impulse-response chooser.
#include "PluginEditor.h"

#include "FilmStripImageComponent.h"
#include "TunerDisplay.h"
#include "ValuePopup.h"

#include <cmath>

namespace
{
// ImageButton tints a picture with its overlay colour unless that colour is fully transparent, so
// passing this one leaves the artwork's own colours alone.
const juce::Colour noOverlay = juce::Colours::transparentBlack;

// Image set of a switch-like button: normal and over `off`, down `on` (or
// `off` when `on` is missing); images stretched with the button.
void setTwoStateImages (juce::ImageButton& button, const juce::Image& off, const juce::Image& on)
{
    // Without an off image the button is left as it was, even when an on image exists.
    if (! off.isValid())
        return;
    const auto& down = on.isValid() ? on : off;
    // ImageButton draws its down image while pressed and also while its toggle state is on, so the
    // third image doubles as the latched look. The hover image equals the normal one, so pointing
    // at the button changes nothing.
    button.setImages (false, true, false, off, 1.0f, noOverlay, off, 1.0f, noOverlay, down, 1.0f, noOverlay);
}
} // namespace

// Builds a knob into `slot` without binding it to a parameter; createControls attaches it
// afterwards. Filling a slot again destroys the knob in it, so an attachment bound to the old knob
// must be reset first. A null `lookAndFeel` leaves the inherited look.
void KELPWIREAudioProcessorEditor::makeKnob (std::unique_ptr<MidiLearnControl<juce::Slider>>& slot,
                                             juce::LookAndFeel* lookAndFeel, double minimum, double maximum)
{
    slot = std::make_unique<MidiLearnControl<juce::Slider>>();
    auto& knob = *slot;
    knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    // This range holds until an attachment is made: the attachment replaces it with the
    // parameter's own range and then sets the value.
    knob.setRange (minimum, maximum, 0.0);
    if (lookAndFeel != nullptr)
        knob.setLookAndFeel (lookAndFeel);
    // The slider stores a plain pointer, so the listener must outlive the knob's callbacks. A knob
    // made before the listener exists is never connected to it.
    if (valuePopupListener != nullptr)
        knob.addListener (valuePopupListener.get());
    addAndMakeVisible (knob);
}

// Takes a position from 0 to 1 in the parameter's range, not a plain value; setIntParam converts
// plain values first. An unknown id is ignored.
void KELPWIREAudioProcessorEditor::setParamNormalised (const char* parameterId, float normalised)
{
    // A change gesture around the write, so hosts record the click as automation.
    if (auto* param = audioProcessor.apvts.getParameter (parameterId))
    {
        param->beginChangeGesture();
        param->setValueNotifyingHost (normalised);
        param->endChangeGesture();
    }
}

// Converts through the parameter's own range: were that range 0 to 4, the value 3 would be sent as
// 0.75. An unknown id changes nothing.
void KELPWIREAudioProcessorEditor::setIntParam (const char* parameterId, int value)
{
    if (auto* param = audioProcessor.apvts.getParameter (parameterId))
        setParamNormalised (parameterId, param->convertTo0to1 ((float) value));
}

// Runs once the images and looks are loaded, since it picks fallbacks by testing them. Knobs
// follow their parameters through attachments, whereas the switches and buttons write theirs in
// onClick and get their shown state from explicit syncs. Children added later lie above earlier
// ones, so moving a step can change what covers what.
void KELPWIREAudioProcessorEditor::createControls()
{
    auto& params = audioProcessor.apvts;
    const auto raw = [&params] (const char* id) -> const std::atomic<float>* { return params.getRawParameterValue (id); };
    // The raw value is the parameter's plain value, so a switch holds 0 or 1 and the threshold
    // lies midway. A missing parameter reads as off.
    const auto switchOn = [&raw] (const char* id) {
        const auto* value = raw (id);
        return value != nullptr && value->load() > 0.5f;
    };
    // The slider must already exist here and must outlive the returned attachment, which keeps a
    // reference to it and removes itself as a listener when destroyed.
    const auto attach = [&params] (const char* id, juce::Slider& knob) {
        return std::make_unique<SliderAttachment> (params, id, knob);
    };

    // 1. Cabinet strips, behind every other control (the last one rearmost).
    for (size_t i = 0; i < cabStrips.size(); ++i)
    {
        auto strip = std::make_unique<juce::ImageComponent>();
        if (cabStripImages[i].isValid())
            strip->setImage (cabStripImages[i], juce::RectanglePlacement::stretchToFit);
        strip->setInterceptsMouseClicks (false, false);
        addAndMakeVisible (*strip);
        strip->toBack();
        cabStrips[i] = std::move (strip);
    }

    // 2. Value popup.
    valuePopup = std::make_unique<juce::Label>();
    valuePopup->setColour (juce::Label::backgroundColourId, juce::Colours::black.withAlpha (0.8f));
    valuePopup->setColour (juce::Label::textColourId, juce::Colours::white);
    valuePopup->setJustificationType (juce::Justification::centred);
    valuePopup->setFont (juce::Font (14.0f));
    valuePopup->setInterceptsMouseClicks (false, false);
    valuePopup->setVisible (false);
    addChildComponent (*valuePopup);
    // Must come before the first makeKnob call, which registers this listener on each knob it
    // builds.
    valuePopupListener = std::make_unique<SliderValueListenerImpl> (this);

    // 3-4. Top-bar knobs.
    juce::LookAndFeel* knob01 = knob01Image.isValid() ? &knob01LookAndFeel : nullptr;
    makeKnob (inputKnob, knob01, 0.0, 1.0);
    inputAttachment = attach ("input", *inputKnob);
    makeKnob (gateKnob, knob01, 0.0, 1.0);
    gateAttachment = attach ("gate", *gateKnob);
    makeKnob (outputKnob, knob01, 0.0, 1.0);
    outputAttachment = attach ("output", *outputKnob);
    makeKnob (transposeKnob, knob01, 0.0, 1.0);
    transposeAttachment = attach ("transpose", *transposeKnob);
    // Has to follow the attachment, which sets the double-click value to the parameter's default;
    // placed earlier, this 0 would be overwritten.
    transposeKnob->setDoubleClickReturnValue (true, 0.0);

    // 5-6. Pre and gain knobs: their look follows the group of the amplifier
    // "in" element.
    const auto inElementLook = [this]() -> juce::LookAndFeel* {
        // A group such as "amp knobs/knob01_129" gets knob04LookAndFeel, and so does a group with
        // neither hint; knob03_129 alone selects knob03LookAndFeel. With no such element the
        // result is null and the knob keeps the inherited look.
        const auto* in = findElementInGroup ("in", "amp knobs");
        if (in == nullptr)
            return nullptr;
        if (in->group.containsIgnoreCase ("knob01_129"))
            return &knob04LookAndFeel;
        if (in->group.containsIgnoreCase ("knob03_129"))
            return &knob03LookAndFeel;
        return &knob04LookAndFeel;
    };
    makeKnob (preKnob, inElementLook(), 0.0, 1.0);
    preAttachment = attach ("pre", *preKnob);
    makeKnob (ampProfileKnob, inElementLook(), 1.0, 9.0);
    ampProfileAttachment = attach ("ampProfile", *ampProfileKnob);

    // 7. Amplifier tone knobs.
    const std::pair<std::unique_ptr<MidiLearnControl<juce::Slider>>*, std::unique_ptr<SliderAttachment>*> tone[] = {
        { &eqLowKnob, &eqLowAttachment },         { &eqMidKnob, &eqMidAttachment },
        { &eqHighKnob, &eqHighAttachment },       { &tightKnob, &tightAttachment },
        { &tameKnob, &tameAttachment },           { &presenceKnob, &presenceAttachment },
        { &depthKnob, &depthAttachment },
    };
    // Matched to `tone` by index: entry 3 binds tightKnob to "tight". Reordering one list without
    // the other would make a knob drive another knob's parameter.
    const char* toneIds[] = { "eq_low", "eq_mid", "eq_high", "tight", "tame", "presence", "depth" };
    for (size_t i = 0; i < std::size (tone); ++i)
    {
        makeKnob (*tone[i].first, &knob04LookAndFeel, 0.0, 1.0);
        *tone[i].second = attach (toneIds[i], **tone[i].first);
    }

    // 8-9. Logos: the maker's logo as a white silhouette of its alpha channel.
    addAndMakeVisible (logoButton);
    logoButton.setClickingTogglesState (false);
    logoButton.setImages (false, true, true, logoImage, 1.0f, juce::Colours::white, logoHoverImage, 1.0f,
                          juce::Colours::white, logoClickedImage, 1.0f, juce::Colours::white);
    logoButton.onClick = [this] { onLogoClicked(); };

    addAndMakeVisible (coMakerLogoButton);
    coMakerLogoButton.setClickingTogglesState (false);
    // One picture serves all three states through opacity alone: 0.8 at rest, 1.0 under the mouse
    // and 0.5 while pressed.
    coMakerLogoButton.setImages (false, true, true, coMakerLogoImage, 0.8f, noOverlay, coMakerLogoImage, 1.0f,
                                 noOverlay, coMakerLogoImage, 0.5f, noOverlay);
    coMakerLogoButton.onClick = [this] { onLogoClicked(); };

    // 10-11. Channel, gate and transposer switches.
    for (auto* sw : { &ampBankSwitch, &gateSwitch, &transposeSwitch })
    {
        addAndMakeVisible (*sw);
        // The button flips its own state before onClick runs, so the handlers below read the new
        // state, not the one before the click.
        sw->setClickingTogglesState (true);
        setTwoStateImages (*sw, switchOffImage, switchOnImage);
    }
    // Without dontSendNotification, setting the initial state could count as a click and write the
    // parameter back to the host.
    ampBankSwitch.setToggleState (switchOn ("ampBank"), juce::dontSendNotification);
    ampBankSwitch.onClick = [this] { setParamNormalised ("ampBank", ampBankSwitch.getToggleState() ? 1.0f : 0.0f); };
    gateSwitch.onClick = [this] {
        setParamNormalised ("gatebypass", gateSwitch.getToggleState() ? 1.0f : 0.0f);
        // Reset before the refresh, so that the refresh starts from -1 whatever signature was
        // stored.
        cabSignature = -1;
        refreshCabButtonsAndLEDs();
    };
    // The transposer switch shows the transposer's bypass: on while it is off.
    transposeSwitch.onClick = [this] {
        setParamNormalised ("transposeon", transposeSwitch.getToggleState() ? 0.0f : 1.0f);
        syncTransposeControls();
    };
    syncTransposeControls();

    // 12. Cabinet buttons.
    for (auto* button : { &cabAButton, &cabBButton, &cabCButton, &irButton, &cabOffButton })
    {
        addAndMakeVisible (*button);
        // A click does not latch these buttons: the five share one choice held in the parameters,
        // so the handlers write those and then refresh the whole group.
        button->setClickingTogglesState (false);
        if (cabButtonOffImage.isValid())
        {
            const auto& on = cabButtonOnImage.isValid() ? cabButtonOnImage : cabButtonOffImage;
            button->setImages (false, true, false, cabButtonOffImage, 1.0f, noOverlay, on, 1.0f, noOverlay, on, 1.0f,
                               noOverlay);
        }
    }
    const std::pair<juce::ImageButton*, int> cabChoices[] = { { &cabAButton, 1 }, { &cabBButton, 2 }, { &cabCButton, 3 } };
    // The init-capture copies the number into the handler, which runs long after the loop's
    // variables are gone; C++17 does not allow a structured binding to be captured directly.
    for (auto [button, choice] : cabChoices)
        button->onClick = [this, choice = choice] {
            // The choice is written before the cabinet is enabled, so that switching on from off
            // never passes through the previously chosen cabinet.
            setIntParam ("irChoice", choice);
            setParamNormalised ("irenable", 1.0f);
            refreshCabButtonsAndLEDs();
        };
    irButton.onClick = [this] { onIrButtonClicked(); };
    cabOffButton.onClick = [this] {
        // irChoice is left untouched, so the last choice is still stored while the cabinet is off.
        setParamNormalised ("irenable", 0.0f);
        refreshCabButtonsAndLEDs();
    };

    // 13. Page tabs: a click shows the page, a secondary press toggles the
    // section's bypass.
    PageButton* tabs[] = { &pedalTab, &ampTab, &fxTab, &tunerTab };
    for (int i = 0; i < 4; ++i)
    {
        auto& tab = *tabs[i];
        addAndMakeVisible (tab);
        setTwoStateImages (tab, panelButtonOffImage, panelButtonOnImage);
        // The first three tabs stand for pages 0 to 2, so i = 1 shows the amplifier page or
        // toggles that section. The tuner tab, index 3, has no page and no secondary action; its
        // click is set after the loop.
        if (i < 3)
        {
            tab.onClick = [this, i] { setPage (i); };
            tab.secondaryAction = [this, i] { toggleSectionBypass (i); };
        }
    }
    tunerTab.onClick = [this] { toggleTuner(); };

    // 14. Tab captions.
    const char* tabTexts[] = { "page_text_pedal_png", "page_text_amp_png", "page_text_fx_png", "page_text_tuner_png" };
    for (size_t i = 0; i < tabLabels.size(); ++i)
    {
        const auto image = kelpwire::editor::loadEmbeddedImage (tabTexts[i]);
        if (image.isValid())
            tabLabels[i].setImage (image, juce::RectanglePlacement::centred);
        // The captions are added after the tabs and lie above them, so they must let clicks
        // through.
        tabLabels[i].setInterceptsMouseClicks (false, false);
        addAndMakeVisible (tabLabels[i]);
    }

    // 15. Tuner overlay, hidden unless the tuner is on.
    tunerDimmer = std::make_unique<TunerDimmerComponent>();
    addAndMakeVisible (*tunerDimmer);
    rackTuner = std::make_unique<RackTunerComponent> (audioProcessor);
    addAndMakeVisible (*rackTuner);
    // addAndMakeVisible has just shown both components, so this must come after them to hide them
    // again when the tuner is off.
    refreshTunerVisibility();

    // 16. Meters and the amplifier LED strip.
    for (auto& meter : levelMeters)
    {
        meter = std::make_unique<FilmStripImageComponent>();
        // Without the artwork frameCount stays 0, which the component treats as nothing to draw;
        // it still exists, so later code can use the pointer.
        if (meterImage.isValid())
        {
            meter->image = meterImage;
            // Twelve frames give valid indices 0 to 11, with 0 at the top of the strip.
            meter->frameCount = 12;
            meter->frameIndex = 0;
            meter->repaint();
        }
    }
    for (auto& meter : levelMeters)
        addAndMakeVisible (*meter);
    ampLedStrip = std::make_unique<FilmStripImageComponent>();
    if (ampLedImage.isValid())
    {
        ampLedStrip->image = ampLedImage;
        ampLedStrip->frameCount = 9;
        ampLedStrip->frameIndex = 0;
    }
    addAndMakeVisible (*ampLedStrip);
    ampLedStrip->setInterceptsMouseClicks (false, false);

    // 17. Preset bar.
    createPresetBar();

    // 18.
    if (ampProfileKnob != nullptr)
        if (const auto* value = raw ("ampProfile"))
            ampProfileKnob->setValue (value->load(), juce::dontSendNotification);

    // 19. Cab captions.
    for (size_t i = 0; i < cabLabels.size(); ++i)
    {
        cabLabels[i] = makePassiveImage (cabCaptionImages[i]);
        addAndMakeVisible (*cabLabels[i]);
    }

    // 20.
    gateSwitch.setToggleState (switchOn ("gatebypass"), juce::dontSendNotification);
    // Comes after the gate switch has its state and all the cabinet controls exist, so the first
    // refresh works on a complete set.
    refreshCabButtonsAndLEDs();

    // 21. User preset folder and the current preset's name.
    initialisePresetState();
}

//==============================================================================
void KELPWIREAudioProcessorEditor::onIrButtonClicked()
{
    // The click has two outcomes. With a response loaded but irChoice at 2, or with irenable off,
    // it selects the loaded response. With choice 4 already active, or with nothing loaded, it
    // opens the file chooser.
    const auto* choice = audioProcessor.apvts.getRawParameterValue ("irChoice");
    const auto* enable = audioProcessor.apvts.getRawParameterValue ("irenable");
    // The parameter is stored as a float, so it is rounded before comparing: 3.9999 still counts
    // as choice 4.
    const bool isCustom = choice != nullptr && std::lround (choice->load()) == 4;
    const bool irOn = enable != nullptr && enable->load() > 0.5f;
    const auto customIr = audioProcessor.cabinet.getCustomIr();

    if (customIr != nullptr && ! (irOn && isCustom))
    {
        // A loaded response that is not the active choice: select it at once.
        setIntParam ("irChoice", 4);
        setParamNormalised ("irenable", 1.0f);
        refreshCabButtonsAndLEDs();
        return;
    }

    const auto startFolder = juce::File (audioProcessor.getCustomIrPath()).getParentDirectory();
    // Held in a member because launchAsync returns at once and the chooser must live until its
    // callback has run; a local one would close the dialog on leaving this method.
    irChooser = std::make_unique<juce::FileChooser> ("Load impulse response", startFolder, "*.wav;*.aif;*.aiff;*.aifc;*.flac;*.ogg",
                                                     true);

    // The editor can be closed while the dialog is open. This pointer then turns null and the
    // callback returns without touching the deleted window.
    juce::Component::SafePointer<KELPWIREAudioProcessorEditor> safeThis (this);
    auto onChosen = [safeThis] (const juce::File& file) {
        if (safeThis == nullptr)
            return;
        // Cancelling yields an empty File, which does not exist as a file, so nothing is loaded.
        // The parameters change only after a successful load; a cancel or a failed load keeps the
        // former choice.
        if (file.existsAsFile() && safeThis->audioProcessor.loadCustomIrFile (file))
        {
            safeThis->setIntParam ("irChoice", 4);
            safeThis->setParamNormalised ("irenable", 1.0f);
        }
        safeThis->refreshCabButtonsAndLEDs();
    };

    // When launchIrChooser is set, it receives the chooser and the callback in place of the system
    // dialog, and the result still goes through the same onChosen.
    if (launchIrChooser)
        launchIrChooser (*irChooser, std::move (onChosen));
    else
        irChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                [onChosen = std::move (onChosen)] (const juce::FileChooser& chooser) {
                                    onChosen (chooser.getResult());
                                });
}
