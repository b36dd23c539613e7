// The window's artwork: every image decoded from the embedded files once, in
// the plug-in's artwork store, so a reopened window reuses decoded images.
#include "PluginEditor.h"

#include "ArtworkStore.h"
#include "BinaryData.h"

namespace kelpwire::editor
{
// The key is the address of the embedded data, which stays fixed while the binary is loaded; the
// size is not part of it. The lock is held during decoding too, so a second caller waits and then
// finds the finished image instead of decoding it again.
juce::Image ArtworkStore::get (const void* data, size_t size)
{
    const std::lock_guard<std::mutex> hold (lock);
    const auto found = images.find (data);
    if (found != images.end())
        return found->second;
    // A resource that does not decode is remembered as null, not retried.
    return images[data] = juce::ImageFileFormat::loadFrom (data, size);
}

// An embedded image by catalogue identifier; null when it is missing or does
// not decode (each user then falls back to a default look).
juce::Image loadEmbeddedImage (const char* identifier)
{
    int size = 0;
    const char* data = BinaryData::getNamedResource (identifier, size);
    if (data == nullptr || size <= 0)
        return {};
    // This pointer holds the store only for the length of the statement. Decoded images are kept
    // between calls only while something else also holds the store. The returned image is
    // reference counted and stays valid either way.
    return juce::SharedResourcePointer<ArtworkStore>()->get (data, (size_t) size);
}
} // namespace kelpwire::editor

// Fills the editor's image members. createBoardControls uses the switch images set here, so this
// has to run first.
void KELPWIREAudioProcessorEditor::loadImages()
{
    using kelpwire::editor::loadEmbeddedImage;

    const char* strips[] = { "cab_a_png", "cab_b_png", "cab_c_png", "no_cab_png" };
    // The array's size drives the loop, so it must not exceed the four names above.
    for (size_t i = 0; i < cabStripImages.size(); ++i)
        cabStripImages[i] = loadEmbeddedImage (strips[i]);

    // Without a "background" element both images stay as they were.
    if (findElement ("background") != nullptr)
    {
        backgroundImage = loadEmbeddedImage ("background_png");
        boardBackgroundImage = loadEmbeddedImage ("board_background_png");
    }

    knob01Image = loadEmbeddedImage ("Knob01_129_png");
    knob03Image = loadEmbeddedImage ("Knob03_129_png");
    knob04Image = loadEmbeddedImage ("Knob04_129_png");
    const std::pair<juce::Image*, FilmStripLookAndFeel*> knobs[] = { { &knob01Image, &knob01LookAndFeel },
                                                                     { &knob03Image, &knob03LookAndFeel },
                                                                     { &knob04Image, &knob04LookAndFeel } };
    // The pairs hold pointers, so copying them in the loop still writes to the members. A strip
    // that did not load leaves its look and feel untouched.
    for (auto [image, lookAndFeel] : knobs)
        if (image->isValid())
        {
            lookAndFeel->image = *image;
            lookAndFeel->frameCount = 129;
        }

    logoImage = loadEmbeddedImage ("logo_png");
    logoHoverImage = loadEmbeddedImage ("logo_hover_png");
    logoClickedImage = loadEmbeddedImage ("logo_clicked_png");
    coMakerLogoImage = loadEmbeddedImage ("quorvanelogo_png");
    switchOnImage = loadEmbeddedImage ("Switch_on_png");
    switchOffImage = loadEmbeddedImage ("Switch_off_png");
    cabButtonOnImage = loadEmbeddedImage ("cab_button_on_png");
    cabButtonOffImage = loadEmbeddedImage ("cab_button_off_png");
    panelButtonOnImage = loadEmbeddedImage ("panel_button_on_png");
    panelButtonOffImage = loadEmbeddedImage ("panel_button_off_png");
    meterImage = loadEmbeddedImage ("meter12_png");
    ampLedImage = loadEmbeddedImage ("led9_png");

    // One row per button, with columns for normal, hover and clicked. The indices carry over
    // unchanged into presetBarImages, so reordering rows here swaps the buttons' pictures.
    const char* presetBar[numPresetBarButtons][numButtonImageStates] = {
        { "open_png", "openHover_png", "openClicked_png" },
        { "left_png", "leftHover_png", "leftClicked_png" },
        { "right_png", "rightHover_png", "rightClicked_png" },
        { "save_png", "saveHover_png", "saveClicked_png" },
        { "remove_png", "removeHover_png", "removeClicked_png" },
        { "settings_png", "settingsHover_png", "settingsClicked_png" },
    };
    for (int b = 0; b < numPresetBarButtons; ++b)
        for (int s = 0; s < numButtonImageStates; ++s)
            presetBarImages[(size_t) b][(size_t) s] = loadEmbeddedImage (presetBar[b][s]);

    // The first three differ from the strip names above only in upper case, and they name
    // different resources.
    const char* captions[] = { "CAB_A_png", "CAB_B_png", "CAB_C_png", "IR_png", "CAB_OFF_png" };
    for (size_t i = 0; i < cabCaptionImages.size(); ++i)
        cabCaptionImages[i] = loadEmbeddedImage (captions[i]);
}
