/*
 * Draws controls from film-strip artwork, plain images and vector shapes, and supplies the text
 * face and the tooltips. A strip stacks its frames from top to bottom, so both strip painters
 * divide the image height by the frame count and copy one slice into the target area. The readout
 * button reduces its state to a lit and a dim flag and leaves the drawing to a function shared
 * with other readouts. A tooltip is laid out twice by one helper, first to size its box and then
 * to fill it, so textHeight must not change between the two.
 */
#include "EditorLookAndFeels.h"
#include "FilmStripImageComponent.h"

#include <cmath>

namespace
{
// Nearest integer, halves away from zero (the framework's roundToInt rounds
// halves to even).
int roundHalfAway (double v) { return (int) std::lround (v); }

// Used to check that a slider's steps fall on whole numbers. NaN compares unequal to itself and so
// counts as not whole.
bool isWhole (double v) { return std::floor (v) == v; }
} // namespace

//==============================================================================
int FilmStripLookAndFeel::frameFor (int frames, double minimum, double maximum, double interval, double value,
                                    float sliderPos)
{
    // One frame per step: a range of 1 to 4 with interval 1 and four frames gives 3 + 1 = 4, and
    // the value 3 shows frame 2. Taking the value instead of the position keeps a skewed slider on
    // the right frame.
    if (interval >= 1.0 && isWhole (interval) && isWhole (minimum)
        && roundHalfAway (maximum - minimum) + 1 == frames)
        return juce::jlimit (0, roundHalfAway (maximum - minimum), roundHalfAway (value) - roundHalfAway (minimum));

    const auto pos = juce::jlimit (0.0f, 1.0f, sliderPos);
    // Otherwise the position is spread over the frames: 64 frames at 0.5 give 31.5, which rounds
    // to frame 32. The caller must pass at least one frame, or the upper limit would be negative.
    return juce::jlimit (0, frames - 1, roundHalfAway ((double) (frames - 1) * (double) pos));
}

void FilmStripLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                             float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    // Besides choosing the stock knob, this test keeps a zero frameCount out of the division
    // below.
    if (! image.isValid() || frameCount <= 0)
    {
        juce::LookAndFeel_V4::drawRotarySlider (g, x, y, width, height, sliderPos, rotaryStartAngle, rotaryEndAngle,
                                                slider);
        return;
    }

    // Integer division: rows left over at the bottom of the strip are never shown. An image 1000
    // pixels high with 64 frames gives 15 rows a frame and leaves 40 unused.
    const int frameHeight = image.getHeight() / frameCount;
    const int frame = frameFor (frameCount, slider.getMinimum(), slider.getMaximum(), slider.getInterval(),
                                slider.getValue(), sliderPos);
    g.drawImage (image, x, y, width, height, 0, frame * frameHeight, image.getWidth(), frameHeight, false);
}

//==============================================================================
FaderLookAndFeel::Geometry FaderLookAndFeel::geometryFor (float w, float h)
{
    // A slider 40 by 200 gets a track 6.8 wide and a cap 47.2 by 17 with corners of 3.74. The cap
    // is wider than the slider, by 9 percent on each side. The minimums of 3 and 8 take over on
    // small sliders.
    Geometry geo {};
    geo.trackWidth = juce::jmax (0.17f * w, 3.0f);
    geo.capWidth = 1.18f * w;
    geo.capHeight = juce::jmax (0.085f * h, 8.0f);
    geo.capCorner = 0.22f * geo.capHeight;
    return geo;
}

void FaderLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                         float, float, juce::Slider::SliderStyle, juce::Slider&)
{
    // For a linear slider sliderPos is a pixel coordinate, not a fraction from 0 to 1. Here it is
    // the height at which the cap is centred.
    const float X = (float) x, Y = (float) y, W = (float) width, H = (float) height, p = sliderPos;
    const auto geo = geometryFor (W, H);
    const float cx = X + 0.5f * W;
    const float tw = geo.trackWidth;
    const float tx = cx - 0.5f * tw;

    // Glow: four black layers that add up around the slot.
    for (float d : { 4.4f, 3.3f, 2.2f, 1.1f })
    {
        // The layers overlap, so next to the slot all four add up to about 34 percent black (1 -
        // 0.9^4), fading to 10 percent at the outer rim.
        g.setColour (juce::Colours::black.withAlpha (0.1f));
        g.fillRoundedRectangle (tx - d, Y - d, tw + 2.0f * d, H + 2.0f * d, (tw + 2.0f * d) / 2.0f);
    }

    // Slot.
    juce::ColourGradient slot (juce::Colour (0xff000000), cx, Y, juce::Colour (0xff1b1b1f), cx, Y + H, false);
    slot.addColour (0.5, juce::Colour (0xff0a0a0c));
    g.setGradientFill (slot);
    g.fillRoundedRectangle (tx, Y, tw, H, tw / 2.0f);

    g.setColour (juce::Colour (0x38ffffff));
    // The half-pixel inset keeps the one-pixel line inside the slot, and it stops half a track
    // width from both ends, where the rounding starts.
    g.drawLine (tx + 0.5f, Y + tw / 2.0f, tx + 0.5f, Y + H - tw / 2.0f, 1.0f);
    g.setColour (juce::Colour (0x14ffffff));
    g.drawLine (tx + tw - 0.5f, Y + tw / 2.0f, tx + tw - 0.5f, Y + H - tw / 2.0f, 1.0f);

    // Scale ticks: the centre one longest and brightest.
    struct Tick
    {
        // f is the place along the height from 0 to 1, length the reach from the centre line as a
        // fraction of the width, and alpha runs from 0 to 255.
        float f, length, alpha;
    };
    static constexpr Tick ticks[] = { { 0.0f, 0.44f, 70.0f },
                                      { 0.25f, 0.34f, 45.0f },
                                      { 0.5f, 0.52f, 130.0f },
                                      { 0.75f, 0.34f, 45.0f },
                                      { 1.0f, 0.44f, 70.0f } };
    for (const auto& tick : ticks)
    {
        const float L = tick.length * W;
        const float top = Y + tick.f * H - 0.5f;
        // Leaves a gap beside the slot. With a width of 40 and a track of 6.8, the centre tick
        // reaches 20.8 out and starts at 5.1, while the slot ends at 3.4.
        const float inner = 0.75f * tw;
        g.setColour (juce::Colours::white.withAlpha (tick.alpha / 255.0f));
        g.fillRect (cx - L, top, L - inner, 1.0f);
        g.fillRect (cx + inner, top, L - inner, 1.0f);
    }

    // Cap.
    const float cw = geo.capWidth, ch = geo.capHeight, r = geo.capCorner;
    const float capX = cx - 0.5f * cw;
    // Drawn after the slot and the ticks, so the cap covers whatever lies beneath it.
    const float capY = p - 0.5f * ch;
    const float my = capY + 0.5f * ch;

    for (int k = 5; k >= 1; --k)
    {
        const float kf = (float) k;
        g.setColour (juce::Colours::black.withAlpha (0.13f));
        // The shadow grows with k and sinks as it grows. At k = 5 it reaches 3 pixels past the cap
        // on both sides and 6.25 below it, while its top edge lies 3.75 under the cap's.
        g.fillRoundedRectangle (capX - 0.6f * kf, capY + 0.75f * kf, cw + 1.2f * kf, ch + 0.5f * kf, r + 0.4f * kf);
    }

    juce::ColourGradient body (juce::Colour (0xfff6f6f8), capX, capY, juce::Colour (0xff4c4d51), capX, capY + ch,
                               false);
    body.addColour (0.18, juce::Colour (0xffcfd0d4));
    body.addColour (0.46, juce::Colour (0xff8e8f95));
    body.addColour (0.56, juce::Colour (0xff6d6e73));
    g.setGradientFill (body);
    g.fillRoundedRectangle (capX, capY, cw, ch, r);

    g.setColour (juce::Colour (0x30000000));
    for (float offset : { -0.1f, 0.1f, -0.2f, 0.2f, -0.3f, 0.3f })
        g.fillRect (capX + 0.1f * cw, my + offset * ch, 0.8f * cw, 0.8f);

    g.setColour (juce::Colour (0xe60e0e10));
    g.fillRect (capX + 0.06f * cw, my - 1.0f, 0.88f * cw, 2.0f);
    g.setColour (juce::Colour (0x40ffffff));
    // Starts at my + 1, exactly where the dark centre line ends, so the pair reads as an engraved
    // groove.
    g.fillRect (capX + 0.06f * cw, my + 1.0f, 0.88f * cw, 0.7f);

    g.setColour (juce::Colour (0x90000000));
    g.drawRoundedRectangle (capX, capY, cw, ch, r, 1.0f);
}

//==============================================================================
void drawBoardReadout (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& text, bool lit, bool dim)
{
    const float h = area.getHeight();
    // lit takes precedence over dim for both the fill and the text, but the font height below
    // depends on dim alone. At a height of 34 the text is 17.68 high, or 14.96 when dim.
    const juce::uint32 fill = lit ? 0x60ffffffu : (dim ? 0x10ffffffu : 0x28ffffffu);
    const float textAlpha = lit ? 0.95f : (dim ? 0.30f : 0.72f);
    const float fontHeight = (dim ? 0.44f : 0.52f) * h;
    const float corner = 0.32f * h;

    g.setColour (juce::Colour (fill));
    g.fillRoundedRectangle (area, corner);
    g.setColour (juce::Colour (0x40000000));
    g.drawRoundedRectangle (area, corner, 1.0f);

    g.setColour (juce::Colours::white.withAlpha (textAlpha));
    g.setFont (juce::Font (fontHeight, juce::Font::bold));
    g.drawText (text, area, juce::Justification::centred, false);
}

void HalvexReadoutButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    // Moved by half a pixel and shrunk by one, so the one-pixel outline falls on whole pixels and
    // stays inside the button. The limits at 0 cover a button that has no size yet.
    auto area = getLocalBounds().toFloat().translated (0.5f, 0.5f);
    area.setSize (juce::jmax (0.0f, area.getWidth() - 1.0f), juce::jmax (0.0f, area.getHeight() - 1.0f));
    // A disabled button is drawn dim even while its toggle is on. Selected alone gives the middle
    // look; lit also needs the pointer, a press or the keyboard focus.
    const bool selected = isEnabled() && getToggleState();
    const bool lit = selected && (highlighted || down || hasKeyboardFocus (true));
    drawBoardReadout (g, area, getButtonText(), lit, ! selected);
}

//==============================================================================
juce::TextLayout TooltipLookAndFeel::layoutTip (const juce::String& text) const
{
    juce::AttributedString s;
    s.setJustification (juce::Justification::centred);
    s.append (text, kelpwire::editor::sansFont (textHeight, juce::Font::bold), juce::Colours::white.withAlpha (0.9f));
    juce::TextLayout layout;
    // Long tips wrap into lines of similar length, about 55 characters at most.
    layout.createLayoutWithBalancedLineLengths (s, 31.0f * textHeight);
    return layout;
}

juce::Rectangle<int> TooltipLookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int> mousePos,
                                                           juce::Rectangle<int> parentArea)
{
    const auto layout = layoutTip (tipText);
    // Rounded up so the text is not cut off by a fraction of a pixel. The added amounts cover both
    // margins together: at a text height of 13, 14.3 across and 6.5 down.
    const int w = (int) std::ceil (layout.getWidth() + 1.1f * textHeight);
    const int h = (int) std::ceil (layout.getHeight() + 0.5f * textHeight);
    // Beside the pointer, on the side of the window with more room, and never
    // past the window's edges.
    const int gapX = (int) std::lround (1.8f * textHeight), gapY = (int) std::lround (0.8f * textHeight);
    // With the default text height gapX is 23 and gapY 10. The box starts 23 pixels to the right
    // of the pointer, or ends 11 to its left when the pointer is past the middle.
    const int x = mousePos.x > parentArea.getCentreX() ? mousePos.x - w - gapX / 2 : mousePos.x + gapX;
    const int y = mousePos.y > parentArea.getCentreY() ? mousePos.y - h - gapY : mousePos.y + gapY;
    return juce::Rectangle<int> (x, y, w, h).constrainedWithin (parentArea);
}

void TooltipLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    // The tooltip window is opaque: the box fills it to the corners.
    const auto area = juce::Rectangle<int> (width, height).toFloat();
    g.fillAll (juce::Colour (0xFF1B1B1F));
    g.setColour (juce::Colour (0x50FFFFFF));
    g.drawRect (area, 1.0f);
    // Repeats the layout made for the bounds. The line breaks come out the same because they
    // depend on the text and textHeight, not on the width passed in.
    layoutTip (text).draw (g, area);
}

//==============================================================================
void KELPWIREAudioProcessorEditor::FilmStripImageComponent::paint (juce::Graphics& g)
{
    if (! image.isValid() || frameCount < 1)
    {
        g.fillAll (juce::Colours::transparentBlack);
        return;
    }

    const int frameHeight = image.getHeight() / frameCount;
    const int w = getWidth(), h = getHeight();
    // frameIndex is used as it is, so whoever sets it must keep it between 0 and frameCount - 1.
    g.drawImage (image, 0, 0, w, h, 0, frameIndex * frameHeight, image.getWidth(), frameHeight);

    // Shows a position between two frames by laying the next one over the current one. At 0.25 an
    // opaque pixel is a quarter next frame and three quarters current. The last frame has no
    // successor and is drawn alone.
    if (crossfade > 0.0f && frameIndex + 1 < frameCount)
    {
        g.setOpacity (crossfade);
        g.drawImage (image, 0, 0, w, h, 0, (frameIndex + 1) * frameHeight, image.getWidth(), frameHeight);
        g.setOpacity (1.0f);
    }
}

//==============================================================================
namespace
{
class ImgComp : public juce::Component
{
public:
    explicit ImgComp (const juce::Image& i) : image (i) { setInterceptsMouseClicks (false, false); }

    void paint (juce::Graphics& g) override
    {
        if (image.isValid())
            g.drawImage (image, 0, 0, getWidth(), getHeight(), 0, 0, image.getWidth(), image.getHeight());
    }

    // juce::Image is reference-counted, so this shares the caller's pixels instead of copying
    // them.
    juce::Image image;
};
} // namespace

// Gives back a component even for an invalid image; that one simply paints nothing.
std::unique_ptr<juce::Component> makePassiveImage (const juce::Image& image)
{
    return std::make_unique<ImgComp> (image);
}

juce::Font kelpwire::editor::sansFont (float height, int styleFlags)
{
    // Listing the system's fonts is slow, so the answer is found on the first call and kept. A
    // font installed while the process runs is not noticed.
    static const bool hasArial = juce::Font::findAllTypefaceNames().contains ("Arial");
    return juce::Font (hasArial ? juce::String ("Arial") : juce::Font::getDefaultSansSerifFontName(), height,
                       styleFlags);
}
