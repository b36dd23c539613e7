// The window's frame: construction, the design-to-window transform, painting
// of the page background, the poll of the processor and the teardown.
#include "PluginEditor.h"

#include "BoardPainting.h"
#include "BoardUnits.h"
#include "EditorPages.h"
#include "FilmStripImageComponent.h"
#include "Overlays.h"
#include "TunerDisplay.h"
#include "ValuePopup.h"

#include <cmath>

namespace
{
// Nearest integer with halves away from zero, in single precision as the
// transform is computed.
int roundHalfAway (float v) { return (int) std::lroundf (v); }

// The host marks its project as modified: a state change outside the parameters.
void notifyNonParameterStateChange (juce::AudioProcessor& processor)
{
    // Only the non-parameter flag is raised; a default-built ChangeDetails leaves the others
    // false, so parameter info, latency and programs are not reported as changed.
    processor.updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withNonParameterStateChanged (true));
}
} // namespace

KELPWIREAudioProcessorEditor::KELPWIREAudioProcessorEditor (KELPWIREAudioProcessor& p)
    : juce::AudioProcessorEditor (&p), audioProcessor (p)
{
    // The first resized() comes from setSize, before the layout and the
    // controls exist; everything it reaches tolerates that.
    setSize (1024, 690);
    setResizable (true, true);
    // The limits are half and twice the design canvas, so scale runs from 0.5 to 2.0 and both ends
    // have the aspect ratio fixed below.
    setResizeLimits (1000, 674, 4000, 2696);
    if (auto* constrainer = getConstrainer())
        constrainer->setFixedAspectRatio ((double) (2000.0f / 1348.0f));

    userPresetDir = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                        .getChildFile ("KELPWIRE")
                        .getChildFile ("Presets");
    buildFactoryPresets();

    loadLayoutFromJson();
    loadImages();
    createControls();
    createBoardControls();
    initialiseMidiControls();
    tooltipWindow.setLookAndFeel (&tooltipLookAndFeel);

    // Added after the controls and raised so that it lies above them; it starts hidden, and false
    // leaves the keyboard focus where it is.
    pageSlide = std::make_unique<PageSlideComponent>();
    addChildComponent (*pageSlide);
    pageSlide->toFront (false);

    // The layout pass caused by setSize ran before there was anything to place, and no further
    // resize follows by itself, so transform and layout are repeated here.
    updateScaleTransform();
    layoutControls();
    refreshPageButtons();
    applyPageVisibility();
    startTimerHz (30);

    // The posted call can arrive after the window is deleted, when the pointer reads null. The
    // pointer is still set while the destructor body runs, which is what the closing test covers.
    juce::Component::SafePointer<KELPWIREAudioProcessorEditor> safeThis (this);
    juce::MessageManager::callAsync ([safeThis] {
        if (safeThis != nullptr && ! safeThis->closing)
            safeThis->runStartupCall();
    });
}

KELPWIREAudioProcessorEditor::~KELPWIREAudioProcessorEditor()
{
    // The framework offers no handle to one asynchronous menu: all open menus
    // close. Only a menu of another window open at this very moment could be
    // one of them; it closes as if dismissed.
    if (openMenus > 0)
        juce::PopupMenu::dismissAllActiveMenus();
    // A learn that was waiting is cancelled; a binding changed just before
    // closing still reaches the host.
    audioProcessor.midiControlMap.learnTarget.exchange (-1);
    // Sent while the editor is still whole, because no timer tick follows that could deliver the
    // change.
    flushMidiMappingChanges();
    closing = true;
    stopTimer();

    // The framework does not allow a look-and-feel to die while a component
    // still refers to it, and the editor's own die before the controls.
    detachLookAndFeels();
}

void KELPWIREAudioProcessorEditor::detachLookAndFeels()
{
    // A std::function held by name, since the lambda has to call itself to walk down the tree; an
    // auto lambda could not refer to itself.
    std::function<void (juce::Component&)> detach = [&detach] (juce::Component& c) {
        c.setLookAndFeel (nullptr);
        for (auto* child : c.getChildren())
            detach (*child);
    };
    for (auto* child : getChildren())
        detach (*child);
}

void KELPWIREAudioProcessorEditor::showWindowMenu (juce::PopupMenu menu,
                                                   const juce::PopupMenu::Options& options,
                                                   std::function<void (int)> onResult)
{
    // Counted before the menu is shown and released when its result arrives, so the destructor
    // knows whether a menu of this window may still be open. A dismissed menu reports 0, and
    // onResult receives that as well.
    ++openMenus;
    menu.showMenuAsync (options, [safeThis = juce::Component::SafePointer<KELPWIREAudioProcessorEditor> (this),
                                  onResult = std::move (onResult)] (int result) {
        if (safeThis == nullptr)
            return;
        // Released before onResult runs, so a callback that opens a further menu takes the count
        // from 0 to 1 again.
        --safeThis->openMenus;
        if (onResult != nullptr)
            onResult (result);
    });
}

void KELPWIREAudioProcessorEditor::flushMidiMappingChanges()
{
    // Reading and clearing are one atomic step: a binding changed just after it sets the flag anew
    // and is reported on the next tick instead of being lost.
    if (audioProcessor.midiControlMap.mappingsDirty.exchange (false))
        notifyNonParameterStateChange (audioProcessor);
}

//==============================================================================
void KELPWIREAudioProcessorEditor::updateScaleTransform()
{
    const float w = (float) getWidth();
    const float h = (float) getHeight();
    // The smaller ratio keeps the whole canvas visible. A 1200 x 674 window gives min (0.6, 0.5) =
    // 0.5, a picture 1000 x 674 and offsets of 100 and 0.
    scale = juce::jmin (w / (float) kDesignWidth, h / (float) kDesignHeight);
    offsetX = (getWidth() - roundHalfAway ((float) kDesignWidth * scale)) / 2;
    offsetY = (getHeight() - roundHalfAway ((float) kDesignHeight * scale)) / 2;
    presetLabel.setFont (juce::Font (30.0f * scale));
    // 13 pixels in the smallest window, growing with it.
    tooltipLookAndFeel.textHeight = juce::jmax (13.0f, 26.0f * scale);
}

juce::Rectangle<int> KELPWIREAudioProcessorEditor::toScaled (const juce::Rectangle<int>& r) const
{
    // At scale 0.5 without offsets, a pedal tile at (30, 390) sized 490 x 779 becomes (15, 195)
    // sized 245 x 390, the height rounded up from 389.5.
    return { roundHalfAway ((float) r.getX() * scale) + offsetX, roundHalfAway ((float) r.getY() * scale) + offsetY,
             roundHalfAway ((float) r.getWidth() * scale), roundHalfAway ((float) r.getHeight() * scale) };
}

juce::Point<int> KELPWIREAudioProcessorEditor::toDesign (juce::Point<int> p) const
{
    if (scale <= 0.0f)
        return {};
    // Points in the letterbox bars are not clamped: with an offset of 100 and scale 0.5, window x
    // 50 gives design x -100.
    return { roundHalfAway ((float) (p.x - offsetX) / scale), roundHalfAway ((float) (p.y - offsetY) / scale) };
}

void KELPWIREAudioProcessorEditor::resized()
{
    updateScaleTransform();
    layoutControls();
}

//==============================================================================
void KELPWIREAudioProcessorEditor::paint (juce::Graphics& g)
{
    // Black remains visible as the bars around the centred picture.
    g.fillAll (juce::Colours::black);

    const juce::Image* source = &backgroundImage;
    if (currentPage != 1 && boardBackgroundImage.isValid())
        source = &boardBackgroundImage;

    // Reached on a board page only when both pictures are invalid, because that page falls back to
    // the amplifier background first.
    if (! source->isValid())
    {
        g.fillAll (juce::Colours::darkgrey.darker (0.4f));
        g.setColour (juce::Colours::white);
        g.setFont (juce::Font (15.0f * scale));
        g.drawFittedText ("Halvex Mini", getLocalBounds(), juce::Justification::centred, 1);
        return;
    }

    const int tw = roundHalfAway ((float) kDesignWidth * scale);
    const int th = roundHalfAway ((float) kDesignHeight * scale);
    // Resampling is costly, so the result is kept until size or page changes. Nothing else is
    // compared: code that swaps a background picture must also reset scaledBackground. The minimum
    // of 1 appears in both test and rescale, or a zero size would never match.
    if (! scaledBackground.isValid() || scaledBackground.getWidth() != juce::jmax (1, tw)
        || scaledBackground.getHeight() != juce::jmax (1, th) || scaledBackgroundPage != currentPage)
    {
        scaledBackgroundPage = currentPage;
        scaledBackground = source->rescaled (juce::jmax (1, tw), juce::jmax (1, th),
                                             juce::Graphics::highResamplingQuality);
    }
    g.drawImageAt (scaledBackground, offsetX, offsetY);

    if (currentPage != 1)
        paintBoardPage (g);
}

//==============================================================================
bool KELPWIREAudioProcessorEditor::updateStripWithFraction (FilmStripImageComponent& strip, float level)
{
    const int n = strip.frameCount;
    if (n < 2)
        return false;

    // The level is a position between frames: with 11 frames, level 0.25 gives p = 2.5, so frame 2
    // is blended halfway towards frame 3. The last frame has no successor and gets fraction 0.
    const float p = (float) (n - 1) * juce::jlimit (0.0f, 1.0f, level);
    const int frame = juce::jlimit (0, n - 1, (int) std::floor (p));
    const float fraction = frame + 1 < n ? juce::jlimit (0.0f, 1.0f, p - (float) frame) : 0.0f;

    // Changes under 0.02 of a frame are skipped to save repaints. The stored fraction stays as it
    // was, so a slow drift adds up until it passes the threshold.
    if (frame == strip.frameIndex && std::abs (fraction - strip.crossfade) < 0.02f)
        return false;

    strip.frameIndex = frame;
    strip.crossfade = fraction;
    strip.repaint();
    return true;
}

bool KELPWIREAudioProcessorEditor::updateStripRounded (FilmStripImageComponent& strip, float level)
{
    const int n = strip.frameCount;
    if (n < 1)
        return false;

    // Picks the nearest whole frame and leaves crossfade alone: with 11 frames, level 0.25 gives
    // 2.5 and shows frame 3.
    const int frame = juce::jlimit (0, n - 1, roundHalfAway ((float) (n - 1) * juce::jlimit (0.0f, 1.0f, level)));
    if (frame == strip.frameIndex)
        return false;

    strip.frameIndex = frame;
    strip.repaint();
    return true;
}

void KELPWIREAudioProcessorEditor::timerCallback()
{
    flushMidiMappingChanges();

    auto& params = audioProcessor.apvts;
    const auto switchOn = [&params] (const char* id) {
        const auto* raw = params.getRawParameterValue (id);
        return raw != nullptr && raw->load() > 0.5f;
    };

    const bool echoStereo = switchOn ("fxEchoStereo");
    // Without notification, so following the parameter does not trigger the pickers' own click
    // handling.
    echoStereoButton.setToggleState (echoStereo, juce::dontSendNotification);
    echoMonoButton.setToggleState (! echoStereo, juce::dontSendNotification);
    const bool chamberStereo = switchOn ("fxChamberStereo");
    chamberStereoButton.setToggleState (chamberStereo, juce::dontSendNotification);
    chamberMonoButton.setToggleState (! chamberStereo, juce::dontSendNotification);

    static const juce::String learningText ("MIDI: LEARNING"), idleText ("MIDI");
    const bool learning = audioProcessor.midiControlMap.learnTarget.load() >= 0;
    // The editor keeps no pointer to the overlay, so it is looked up by type among the direct
    // children on each tick.
    for (auto* child : getChildren())
        if (auto* info = dynamic_cast<InfoOverlay*> (child))
            info->midiButton.setButtonText (learning ? learningText : idleText);

    if (closing)
        return;

    syncPedalSlotsFromParam();
    syncTransposeControls();
    if (currentPage == 1)
        refreshCabButtonsAndLEDs();
    else
        refreshBoardLamps();
    refreshPageButtons();

    if (ampLedStrip != nullptr)
        if (const auto* raw = params.getRawParameterValue ("ampProfile"))
        {
            const float v = raw->load();
            // Maps 1 to 9 onto 0 to 1 in steps of an eighth: 5 gives (5 - 1) * 0.125 = 0.5. Values
            // below 1 show the first frame, those above 9 the last.
            const float f = v < 1.0f ? 0.0f : juce::jlimit (0.0f, 1.0f, (juce::jmin (v, 9.0f) - 1.0f) * 0.125f);
            updateStripWithFraction (*ampLedStrip, f);
        }

    if (pageSlide != nullptr)
        pageSlide->advance();

    refreshTunerVisibility();

    // Same order as levelMeters, whose index also selects the level; the two must grow together.
    const float levels[] = { audioProcessor.inputMeterL.load(), audioProcessor.inputMeterR.load(),
                             audioProcessor.outputMeterL.load(), audioProcessor.outputMeterR.load() };
    for (size_t i = 0; i < levelMeters.size(); ++i)
        if (levelMeters[i] != nullptr)
        {
            // The two input meters blend between frames, the two output meters jump to whole ones.
            if (i < 2)
                updateStripWithFraction (*levelMeters[i], levels[i]);
            else
                updateStripRounded (*levelMeters[i], levels[i]);
        }
}
