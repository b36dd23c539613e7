#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// Drawing classes that make controls out of artwork or vector paths. Message
// thread only; nothing here writes parameters.

// Draws a rotary slider as one frame of a vertical film strip. Without a strip
// (frameCount 0) it draws the framework's stock rotary knob.
class FilmStripLookAndFeel : public juce::LookAndFeel_V4
{
public:
    juce::Image image;  // frameCount frames of equal height, top to bottom
    int frameCount = 0; // 0 until an image is given

    // The frame shown for a slider: the slider's whole-number value when the
    // strip has one frame per step, else its proportional position.
    static int frameFor (int frameCount, double minimum, double maximum, double interval, double value,
                         float sliderPos);

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
};

// The contour EQ's vertical faders, drawn entirely with vector shapes.
class FaderLookAndFeel : public juce::LookAndFeel_V4
{
public:
    // Track and cap geometry for a slider of width w and height h.
    struct Geometry
    {
        float trackWidth, capWidth, capHeight, capCorner;
    };
    static Geometry geometryFor (float w, float h);

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle,
                           juce::Slider&) override;
};

// A rounded readout box with centred bold text; shared by the Mono/Stereo
// pickers and the pedal order strip.
void drawBoardReadout (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& text, bool lit, bool dim);

// A text button drawn as a board readout; selected while its toggle is on.
class HalvexReadoutButton : public juce::TextButton
{
public:
    using juce::TextButton::TextButton;
    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
};

// The window's tooltips: light text on a dark box, sized with the window.
// The framework's own tooltip is 13 pixels at every window size; this one
// takes its text height from the editor's scale.
class TooltipLookAndFeel : public juce::LookAndFeel_V4
{
public:
    float textHeight = 13.0f; // window pixels

    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> mousePos,
                                           juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;

private:
    juce::TextLayout layoutTip (const juce::String& text) const;
};

// One image stretched over the component; never takes the mouse, so clicks
// reach whatever lies below.
std::unique_ptr<juce::Component> makePassiveImage (const juce::Image& image);

namespace kelpwire::editor
{
// An embedded image by catalogue identifier, decoded once in the plug-in's
// artwork store (ArtworkStore.h); null when it is missing or does not decode.
juce::Image loadEmbeddedImage (const char* identifier);

// The window's sans-serif text face: "Arial" where the system has it, else
// the framework's default sans-serif face. A family the system lacks still
// draws (its glyphs come from the fallback face) but keeps the metrics of an
// empty face, the whole height above the baseline and none below: text laid
// out with it sits too low and its descenders are cut off.
juce::Font sansFont (float height, int styleFlags);
} // namespace kelpwire::editor
