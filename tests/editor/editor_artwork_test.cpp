// Look-and-feels and image components: which frame, which shape, which shade.
#include "editor_fixture.h"

#include "FilmStripImageComponent.h"

namespace kelpwire::test
{
namespace
{
// A film strip whose frame i is filled with grey level 20 * (i + 1).
juce::Image makeStrip (int frames, int w = 8, int h = 6)
{
    juce::Image strip (juce::Image::ARGB, w, h * frames, true);
    juce::Graphics g (strip);
    for (int i = 0; i < frames; ++i)
    {
        g.setColour (juce::Colour::greyLevel ((float) (20 * (i + 1)) / 255.0f));
        g.fillRect (0, i * h, w, h);
    }
    return strip;
}

juce::Image render (juce::Component& c)
{
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g (image);
    c.paintEntireComponent (g, true);
    return image;
}

int frameShown (const juce::Image& image) { return image.getPixelAt (image.getWidth() / 2, image.getHeight() / 2).getRed() / 20 - 1; }

TEST (FilmStripLookAndFeel, IntegerKnobsShowTheirValueAndOthersTheirPosition)
{
    using L = FilmStripLookAndFeel;
    // Range 1..9, interval 1, 9 frames: value - 1.
    for (int v = 1; v <= 9; ++v)
        EXPECT_EQ (L::frameFor (9, 1.0, 9.0, 1.0, v, 0.0f), v - 1);
    // Interval 0.001 on 129 frames: round(128 x position), halves away from zero.
    EXPECT_EQ (L::frameFor (129, 1.0, 9.0, 0.001, 5.0, 0.5f), 64);
    EXPECT_EQ (L::frameFor (129, 0.0, 1.0, 0.0, 0.0, 0.50390625f), 65); // 64.5 -> 65
    EXPECT_EQ (L::frameFor (129, 0.0, 1.0, 0.0, 0.0, 1.5f), 128);
    EXPECT_EQ (L::frameFor (129, 0.0, 1.0, 0.0, 0.0, -0.5f), 0);
    // A whole-number range that does not match the frame count uses the position.
    EXPECT_EQ (L::frameFor (129, 1.0, 9.0, 1.0, 5.0, 0.5f), 64);
}

TEST (FilmStripLookAndFeel, DrawsTheFrameOrTheStockKnobWithoutAStrip)
{
    FilmStripLookAndFeel look;
    juce::Slider knob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    knob.setBounds (0, 0, 40, 40);
    knob.setRange (1.0, 9.0, 1.0);
    knob.setValue (4.0);
    knob.setLookAndFeel (&look);

    // No strip: the same pixels as the framework's own look.
    const auto withoutStrip = render (knob);
    juce::LookAndFeel_V4 stock;
    knob.setLookAndFeel (&stock);
    const auto stockImage = render (knob);
    for (int y = 0; y < 40; y += 3)
        for (int x = 0; x < 40; x += 3)
            ASSERT_EQ (withoutStrip.getPixelAt (x, y), stockImage.getPixelAt (x, y)) << x << "," << y;

    look.image = makeStrip (9);
    look.frameCount = 9;
    knob.setLookAndFeel (&look);
    EXPECT_EQ (frameShown (render (knob)), 3);
    knob.setLookAndFeel (nullptr);
}

TEST (FaderLookAndFeel, TrackAndCapFollowTheSliderSize)
{
    auto g = FaderLookAndFeel::geometryFor (32.0f, 200.0f);
    EXPECT_NEAR (g.trackWidth, 5.44f, 1.0e-4f);
    EXPECT_NEAR (g.capWidth, 37.76f, 1.0e-4f);
    EXPECT_NEAR (g.capHeight, 17.0f, 1.0e-4f);
    EXPECT_NEAR (g.capCorner, 3.74f, 1.0e-4f);
    EXPECT_EQ (FaderLookAndFeel::geometryFor (32.0f, 60.0f).capHeight, 8.0f);
    EXPECT_EQ (FaderLookAndFeel::geometryFor (10.0f, 200.0f).trackWidth, 3.0f);
    EXPECT_NEAR (FaderLookAndFeel::geometryFor (17.7f, 200.0f).trackWidth, 3.009f, 1.0e-4f);
}

TEST (HalvexReadoutButton, FillAndTextFollowSelectionAndHover)
{
    struct Case
    {
        bool toggled, enabled, hovered;
        int fill; // red channel over black at the box's left inside
    };
    const Case cases[] = {
        { true, true, true, 0x60 },   // selected and hovered: lit
        { true, true, false, 0x28 },  // selected, idle
        { false, true, true, 0x10 },  // not selected, hovered or not
        { false, true, false, 0x10 },
        { true, false, true, 0x10 },  // disabled: always dim
    };
    for (const auto& c : cases)
    {
        HalvexReadoutButton button ("Mono");
        button.setBounds (0, 0, 116, 34);
        button.setToggleState (c.toggled, juce::dontSendNotification);
        button.setEnabled (c.enabled);
        juce::Image image (juce::Image::ARGB, 116, 34, true);
        juce::Graphics g (image);
        g.fillAll (juce::Colours::black);
        button.paintButton (g, c.hovered, false);
        EXPECT_NEAR (image.getPixelAt (8, 17).getRed(), c.fill, 2)
            << c.toggled << c.enabled << c.hovered;
    }
}

TEST (FilmStripImageComponent, CrossfadesIntoTheNextFrameButNotPastTheLast)
{
    KELPWIREAudioProcessorEditor::FilmStripImageComponent strip;
    strip.setBounds (0, 0, 8, 6);
    EXPECT_EQ (render (strip).getPixelAt (4, 3).getAlpha(), 0); // no image: transparent

    strip.image = makeStrip (4);
    strip.frameCount = 4;
    strip.frameIndex = 1;
    strip.crossfade = 0.5f;
    EXPECT_NEAR (render (strip).getPixelAt (4, 3).getRed(), 50, 2); // halfway from 40 to 60

    strip.frameIndex = 3;
    strip.crossfade = 0.7f;
    EXPECT_EQ (frameShown (render (strip)), 3);
}

TEST (PassiveImage, DrawsItsImageAndLetsClicksThrough)
{
    auto image = makeStrip (1, 4, 4);
    auto passive = makePassiveImage (image);
    bool self = true, children = true;
    passive->getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self);
    EXPECT_FALSE (children);
    passive->setBounds (0, 0, 16, 16);
    EXPECT_EQ (render (*passive).getPixelAt (8, 8).getRed(), 20);
    auto empty = makePassiveImage ({});
    empty->setBounds (0, 0, 16, 16);
    EXPECT_EQ (render (*empty).getPixelAt (8, 8).getAlpha(), 0);
}
// The artwork store: an image is decoded once and shared (one set of pixels)
// by every window while an instance lives; the last instance frees it, so
// nothing of the window's artwork outlives the plug-in.
TEST (ArtworkStore, SharesEachImageWhileAnInstanceLivesAndFreesItWithTheLast)
{
    juce::Image first;
    {
        KELPWIREAudioProcessor instance;
        first = kelpwire::editor::loadEmbeddedImage ("logo_png");
        ASSERT_TRUE (first.isValid());
        {
            KELPWIREAudioProcessor second;
            const auto again = kelpwire::editor::loadEmbeddedImage ("logo_png");
            EXPECT_EQ (again.getPixelData(), first.getPixelData());
        }
        // One instance is enough to keep it.
        EXPECT_EQ (kelpwire::editor::loadEmbeddedImage ("logo_png").getPixelData(), first.getPixelData());
        EXPECT_EQ (first.getPixelData()->getReferenceCount(), 2); // the store's and ours
    }
    EXPECT_EQ (first.getPixelData()->getReferenceCount(), 1);
    EXPECT_FALSE (kelpwire::editor::loadEmbeddedImage ("no_such_image").isValid());
}

} // namespace
} // namespace kelpwire::test
