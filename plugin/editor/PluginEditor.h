#pragma once

#include "PluginProcessor.h"

#include "EditorLookAndFeels.h"
#include "HalvexGuiElement.h"
#include "MidiLearnControl.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

class PageSlideComponent;
class RackTunerComponent;
class TunerDimmerComponent;
class SliderValueListenerImpl;

// The plug-in window. Everything here runs on the message thread.
//
// Every position is designed on a 2000 x 1348 canvas (the layout file and the
// artwork share it); toScaled and toDesign map between that canvas and the
// window. The members are in construction order, and the destructor relies on
// it: attachments after the controls they bind, the knob look-and-feels after
// every control that uses them.
//
// The class is implemented in several files, one per cluster of work (see
// README.md in this folder): the shell, layout, artwork and main controls
// here and in EditorLayout.cpp, EditorArtwork.cpp, MainControls.cpp and
// ValuePopup.cpp; the pages, board, tuner, MIDI menus, overlays and presets in
// their own files.
class KELPWIREAudioProcessorEditor : public juce::AudioProcessorEditor,
                                     public juce::Timer
{
public:
    // Nested types, each defined in its own header.
    class FilmStripImageComponent; // EditorLookAndFeels.h
    struct BoardUnit;              // BoardUnits.h
    class LedLamp;                 // BoardUnits.h
    struct BoardLabel;             // BoardPainting.h
    using PageButton = kelpwire::editor::PageButton; // MidiLearnControl.h

    explicit KELPWIREAudioProcessorEditor (KELPWIREAudioProcessor&);
    ~KELPWIREAudioProcessorEditor() override;

    // Pedal-slot editing on the pedal page (PedalSlotEditing.cpp).
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    void paint (juce::Graphics&) override;
    void resized() override;
    // Polls the processor: MIDI bindings, pickers, pages, lamps, meters.
    void timerCallback() override;

    //==========================================================================
    // Shell (PluginEditor.cpp)

    static constexpr int kDesignWidth = 2000;
    static constexpr int kDesignHeight = 1348;

    // Recomputes scale and letterbox offsets from the window size and re-fonts
    // the preset label.
    void updateScaleTransform();
    // Design rectangle to window pixels; each term rounded on its own, halves
    // away from zero.
    juce::Rectangle<int> toScaled (const juce::Rectangle<int>& design) const;
    // Window point to design canvas; (0, 0) while the scale is not positive.
    juce::Point<int> toDesign (juce::Point<int> window) const;

    // Film-strip frame updates driven by the timer (meters, amp LED strip).
    // Return whether the strip was repainted.
    static bool updateStripWithFraction (FilmStripImageComponent& strip, float level);
    static bool updateStripRounded (FilmStripImageComponent& strip, float level);

    // Shows a popup menu of this window asynchronously. `onResult` runs only
    // while the window exists; menus still open when the window is destroyed
    // are closed by the destructor (a menu left on the screen would offer
    // choices that no longer reach anything).
    void showWindowMenu (juce::PopupMenu menu, const juce::PopupMenu::Options& options,
                         std::function<void (int)> onResult);

    //==========================================================================
    // Layout (EditorLayout.cpp)
    void loadLayoutFromJson();
    // Reads a layout from JSON text; the element list stays empty when the
    // text is not a JSON array.
    void loadLayoutFromText (const juce::String& jsonText);
    const HalvexGuiElement* findElement (const juce::String& name) const;
    const HalvexGuiElement* findElementInGroup (const juce::String& name, const juce::String& groupFragment) const;
    const HalvexGuiElement* findElementNameContains (const juce::String& fragment) const;
    void layoutControls();

    //==========================================================================
    // Artwork (EditorArtwork.cpp)
    void loadImages();

    //==========================================================================
    // Main controls (MainControls.cpp)
    void createControls();
    void makeKnob (std::unique_ptr<MidiLearnControl<juce::Slider>>& slot, juce::LookAndFeel* lookAndFeel,
                   double minimum, double maximum);
    void setIntParam (const char* parameterId, int value);
    // Writes a parameter's normalised value inside a change gesture.
    void setParamNormalised (const char* parameterId, float normalised);
    void onIrButtonClicked();
    // Launches the impulse-response chooser and hands its result (an empty
    // file when cancelled) to the callback; tests answer the chooser through
    // it. Empty: the chooser's own asynchronous dialog.
    std::function<void (juce::FileChooser&, std::function<void (const juce::File&)>)> launchIrChooser;

    //==========================================================================
    // Value popup (ValuePopup.cpp)
    void showValuePopupForSlider (juce::Slider* slider);
    void updateValuePopupForSlider (juce::Slider* slider);
    void hideValuePopup();

    //==========================================================================
    // Pages and section switches (EditorPages.cpp)
    void setPage (int page);
    void toggleTuner();
    void toggleSectionBypass (int index);
    void refreshPageButtons();
    void applyPageVisibility();
    void refreshCabButtonsAndLEDs();
    void syncTransposeControls();
    void hideStandaloneOptionsButton();
    // The one-time start-up call the constructor posts to the message thread.
    void runStartupCall();

    //==========================================================================
    // Board units (BoardUnits.cpp)
    void createBoardControls();
    void layoutBoardUnit (BoardUnit& unit);
    void setBoardUnitVisible (BoardUnit& unit, bool visible);
    void refreshBoardLamps();

    //==========================================================================
    // Pedal slot editing (PedalSlotEditing.cpp)
    int pedalHitTest (juce::Point<int> designPoint, int& slot, int& badge) const;
    int slotOfPedal (int pedal) const;
    int pedalSlotFromDesignX (int x) const;
    void applyPedalOrder();
    void showAddPedalMenu (int slot);
    void showPedalSlotMenu (int slot);
    void placePedalInSlot (int slot, int pedal);
    void removePedalFromSlot (int slot);
    void writePedalSlotsParam();
    void syncPedalSlotsFromParam();
    void repaintPedalBoard();
    // Shows a pedal menu asynchronously; the result reaches `onResult` later.
    void showBoardMenu (juce::PopupMenu& menu, std::function<void (int)> onResult);
    // Replaces the popup the pedal menus show; tests answer the menus through
    // it. Null shows the framework's popup menu at the mouse.
    std::function<void (juce::PopupMenu&, std::function<void (int)>)> launchPedalMenu;

    //==========================================================================
    // Board page painting (BoardPainting.cpp)
    void paintBoardPage (juce::Graphics& g);
    void paintEmptyPedalBay (juce::Graphics& g, int slot, bool dropTarget);
    void paintPedalBadges (juce::Graphics& g, int slot);
    void drawPedalOrderStrip (juce::Graphics& g);
    void paintUnitLabels (juce::Graphics& g, const BoardUnit& unit, const BoardLabel* labels, int count);
    juce::Rectangle<int> reverbTypeLabelBounds() const;
    juce::Rectangle<int> echoDivisionLabelBounds() const;
    juce::Rectangle<int> pedalSlotBay (int slot) const;

    //==========================================================================
    // Tuner display (TunerDisplay.cpp)
    void refreshTunerVisibility();

    //==========================================================================
    // MIDI-learn menus (MidiLearnMenus.cpp)
    void initialiseMidiControls();
    void bindMidiControl (MidiLearnControl<juce::Slider>& control, const juce::String& id);
    void bindMidiControl (MidiLearnControl<juce::ImageButton>& control, const juce::String& id);
    void showMidiMenu (const juce::String& id);
    void showMidiOverview (juce::Component* anchor);
    void syncFxModeButtons();

    //==========================================================================
    // Dialogs and information overlay (Overlays.cpp)
    void onLogoClicked();

    //==========================================================================
    // Presets (Presets.cpp, PresetMenu.cpp)
    void buildFactoryPresets();
    void createPresetBar();
    void initialisePresetState();
    void ensureUserPresetDirExists();
    juce::Array<juce::File> listUserPresetFiles() const;
    void applyValueTreePreset (const juce::ValueTree& tree, const juce::String& name);
    void loadPresetFromFile (const juce::File& file);
    void saveCurrentPresetToFile (const juce::String& name, const juce::File& file);
    juce::String sanitizePresetFileName (const juce::String& name) const;
    void refreshPresetLabel();
    void onPresetLeftClicked();
    void onPresetRightClicked();
    void onPresetOpenClicked();
    void onPresetSaveClicked();
    void onPresetRemoveClicked();

    //==========================================================================
    // Members, in construction order.

    // 1-2: the value bubble shown while a knob is dragged, and its listener.
    std::unique_ptr<juce::Label> valuePopup;
    std::unique_ptr<SliderValueListenerImpl> valuePopupListener;

    // 3: set by the destructor before the timer stops.
    bool closing = false;
    // Menus shown by showWindowMenu whose result has not arrived yet.
    int openMenus = 0;

    // 4
    KELPWIREAudioProcessor& audioProcessor;

    // 5: Mono/Stereo pickers under the echo and chamber units.
    HalvexReadoutButton echoMonoButton, echoStereoButton, chamberMonoButton, chamberStereoButton;

    // 6-8: the layout records and the design-to-window transform.
    juce::OwnedArray<HalvexGuiElement> layoutElements;
    float scale = 1.0f;
    int offsetX = 0;
    int offsetY = 0;

    // 9-12: amplifier page background, the rescaled page background cache, the
    // cab-button refresh signature.
    juce::Image backgroundImage;
    juce::Image scaledBackground;
    int scaledBackgroundPage = -1;
    int cabSignature = -1;

    // 13: artwork of the main controls.
    enum PresetBarButton { presetOpen, presetLeft, presetRight, presetSave, presetRemove, presetSettings, numPresetBarButtons };
    enum ButtonImageState { imageNormal, imageOver, imageDown, numButtonImageStates };
    juce::Image knob01Image, knob03Image, knob04Image;
    juce::Image logoImage, logoHoverImage, logoClickedImage, coMakerLogoImage;
    juce::Image switchOnImage, switchOffImage;
    juce::Image cabButtonOnImage, cabButtonOffImage;
    juce::Image panelButtonOnImage, panelButtonOffImage;
    juce::Image meterImage, ampLedImage;
    std::array<std::array<juce::Image, numButtonImageStates>, numPresetBarButtons> presetBarImages;

    // 14: top-bar knobs, each attachment after its knob.
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    std::unique_ptr<MidiLearnControl<juce::Slider>> inputKnob, gateKnob, transposeKnob;
    std::unique_ptr<SliderAttachment> transposeAttachment;
    std::unique_ptr<MidiLearnControl<juce::Slider>> outputKnob;
    std::unique_ptr<SliderAttachment> inputAttachment, gateAttachment, outputAttachment;

    // 15-16: page tabs and their captions.
    PageButton pedalTab, ampTab, fxTab, tunerTab;
    std::array<juce::ImageComponent, 4> tabLabels;

    // 17-18
    juce::Image boardBackgroundImage;
    int currentPage = 1; // 0 pedal board, 1 amplifier, 2 effects

    // 19: board artwork.
    juce::Image gravikPedalsImage, gravikFxImage, zelPedalsImage, swolePedalImage;
    juce::Image orangeKnobImage, zelKnobImage;
    juce::Image footswitchOnImage, footswitchOffImage, ledOffImage;
    std::array<juce::Image, 7> ledColourImages; // green, yellow, orange, red, blue, pink, white
    FaderLookAndFeel faderLookAndFeel;
    std::array<juce::Image, 7> pedalTiles;
    juce::Image pedalPageOverlay;

    // 20: pedal-slot editing.
    std::array<int, 7> pedalXOffset {};
    std::array<int, 7> pedalWidth {};
    int dragPedal = -1;
    int dragX = 0;
    int dragGrabOffset = 0;
    bool dragMoved = false;
    int lastChainCode = -1;
    std::array<int, 4> slots { 0, -1, -1, -1 };
    int hoverSlot = -1;
    int hoverBadge = -1;
    int pressedSlot = -1;
    int pressedBadge = -1;

    // 21-22: board units and the effects-page label caches.
    std::vector<BoardUnit> pedalUnits;
    std::vector<BoardUnit> fxUnits;
    int cachedChamberType = -1;
    int cachedEchoDivision = -2;

    // 23: amplifier page knobs, then their attachments in the same order.
    std::unique_ptr<MidiLearnControl<juce::Slider>> preKnob, ampProfileKnob, eqLowKnob, eqMidKnob, eqHighKnob,
        tightKnob, tameKnob, presenceKnob, depthKnob;
    std::unique_ptr<SliderAttachment> preAttachment, ampProfileAttachment, eqLowAttachment, eqMidAttachment,
        eqHighAttachment, tightAttachment, tameAttachment, presenceAttachment, depthAttachment;

    // 24-27: logos, switches and cabinet buttons.
    juce::ImageButton logoButton, coMakerLogoButton;
    MidiLearnControl<juce::ImageButton> ampBankSwitch;
    MidiLearnControl<juce::ImageButton> gateSwitch, transposeSwitch;
    juce::ImageButton cabAButton, cabBButton, cabCButton, irButton, cabOffButton;

    // 28: the last impulse-response chooser, kept until the next replaces it.
    std::unique_ptr<juce::FileChooser> irChooser;

    // 29: input left, input right, output left, output right; the amp LED strip.
    std::array<std::unique_ptr<FilmStripImageComponent>, 4> levelMeters;
    std::unique_ptr<FilmStripImageComponent> ampLedStrip;

    // 30: knob look-and-feels, after every control that uses them.
    FilmStripLookAndFeel knob01LookAndFeel, knob03LookAndFeel, knob04LookAndFeel;
    FilmStripLookAndFeel orangeKnobLookAndFeel, zelKnobLookAndFeel;

    // 31: cab captions (A, B, C, IR, OFF).
    std::array<juce::Image, 5> cabCaptionImages;
    std::array<std::unique_ptr<juce::Component>, 5> cabLabels;

    // 32-35: preset bar and preset store.
    std::array<std::unique_ptr<juce::ImageButton>, numPresetBarButtons> presetBarButtons;
    juce::Label presetLabel;
    juce::File userPresetDir;
    juce::String currentPresetName;
    int currentPresetIndex = -1;
    // The user file the current preset was loaded from or saved to; none for
    // a factory preset, "Default" or a name taken from the state.
    juce::File currentPresetFile;
    std::map<juce::String, std::vector<std::pair<juce::String, juce::ValueTree>>> factoryPresets;

    // 36-38: tuner overlay and page slide.
    std::unique_ptr<RackTunerComponent> rackTuner;
    std::unique_ptr<TunerDimmerComponent> tunerDimmer;
    std::unique_ptr<PageSlideComponent> pageSlide;
    bool tunerShown = false;
    double tunerChangeTime = 0.0;
    bool tunerAnimating = false;

    // 39: cabinet strip pictures (cab A, B, C, none) and their components.
    std::array<juce::Image, 4> cabStripImages;
    std::array<std::unique_ptr<juce::ImageComponent>, 4> cabStrips;

    // 40-41: the tooltips of the window's controls (the Mono/Stereo pickers),
    // shown inside the window and gone with it; the look before the window
    // that uses it.
    TooltipLookAndFeel tooltipLookAndFeel;
    juce::TooltipWindow tooltipWindow { this };

private:
    // Sends the host a non-parameter state change when a MIDI binding changed.
    void flushMidiMappingChanges();
    // Switches every child back to the default look before the editor's own
    // look-and-feels are destroyed.
    void detachLookAndFeels();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KELPWIREAudioProcessorEditor)
};
