// The window artwork, the layout file and the tuner's faceplate and font, as
// the window reads them: every picture decodes at the size the window relies
// on, the layout holds its 61 elements with the rectangles the layout rules
// depend on, and the font has every glyph the tuner draws.
#include <BinaryData.h>
#include <TunerDigitalFontData.h>
#include <TunerFaceplateData.h>
#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <cmath>

#include "catalogue_entries.h"

namespace
{
using kelpwire::test::catalogueEntries;

juce::var parseLayout()
{
    return juce::JSON::parse (juce::String::fromUTF8 (BinaryData::KELPWIRE_GUI_json, BinaryData::KELPWIRE_GUI_jsonSize));
}

struct Element
{
    juce::String name, group, type, style;
    int x = 0, y = 0, width = 0, height = 0;
};

std::vector<Element> layoutElements()
{
    std::vector<Element> out;
    const auto json = parseLayout();
    if (auto* array = json.getArray())
        for (const auto& v : *array)
            out.push_back ({ v["name"].toString().trim(), v["group"].toString(), v["type"].toString(), v["style"].toString(),
                             (int) v["x"], (int) v["y"], (int) v["width"], (int) v["height"] });
    return out;
}

const Element* find (const std::vector<Element>& elements, const juce::String& name, const juce::String& group = {})
{
    for (const auto& e : elements)
        if (e.name.equalsIgnoreCase (name) && e.group.containsIgnoreCase (group))
            return &e;
    return nullptr;
}
} // namespace

TEST (Artwork, EveryPictureDecodesAtItsSize)
{
    int pictures = 0;
    for (const auto& e : catalogueEntries())
    {
        if (! e.isPicture())
            continue;
        SCOPED_TRACE (e.id);
        ++pictures;
        int size = 0;
        const char* data = BinaryData::getNamedResource (e.id, size);
        ASSERT_NE (data, nullptr);
        const auto image = juce::ImageFileFormat::loadFrom (data, static_cast<size_t> (size));
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), e.width);
        EXPECT_EQ (image.getHeight(), e.height);
        // A film strip is a whole number of equal frames.
        EXPECT_EQ (e.height % e.frames, 0);
    }
    EXPECT_EQ (pictures, 78);
}

TEST (Artwork, FilmStripsRunFromTheMinimumAndEveryFrameDiffers)
{
    // Frames are stacked top to bottom; neighbouring frames must differ, or a
    // knob would look stuck over part of its travel.
    for (const char* id : { "Knob01_129_png", "Knob04_129_png", "orangeknob101_png", "zelknob128_png", "meter12_png", "led9_png" })
    {
        SCOPED_TRACE (id);
        int size = 0;
        const char* data = BinaryData::getNamedResource (id, size);
        const auto strip = juce::ImageFileFormat::loadFrom (data, static_cast<size_t> (size));
        const auto it = std::find_if (catalogueEntries().begin(), catalogueEntries().end(),
                                      [id] (const auto& e) { return std::strcmp (e.id, id) == 0; });
        ASSERT_NE (it, catalogueEntries().end());
        const int frameHeight = strip.getHeight() / it->frames;
        const juce::Image::BitmapData pixels (strip, juce::Image::BitmapData::readOnly);
        for (int f = 0; f + 1 < it->frames; ++f)
        {
            bool differs = false;
            for (int y = 0; y < frameHeight && ! differs; ++y)
                for (int x = 0; x < strip.getWidth() && ! differs; ++x)
                    differs = pixels.getPixelColour (x, f * frameHeight + y) != pixels.getPixelColour (x, (f + 1) * frameHeight + y);
            EXPECT_TRUE (differs) << "frame " << f;
        }
    }
}

TEST (Artwork, MetersAndLampStripsAreTransparentAroundTheirParts)
{
    // The two meters of a pair overlap and the gain lamps sit over the gain
    // knob, so these strips must let what is under them show through.
    for (const char* id : { "meter12_png", "led9_png", "Switch_on_png", "Switch_off_png" })
    {
        SCOPED_TRACE (id);
        int size = 0;
        const char* data = BinaryData::getNamedResource (id, size);
        const auto image = juce::ImageFileFormat::loadFrom (data, static_cast<size_t> (size));
        ASSERT_TRUE (image.hasAlphaChannel());
        EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);
        EXPECT_EQ (image.getPixelAt (image.getWidth() - 1, 0).getAlpha(), 0);
    }
    // The middle of the gain lamp frame, where the knob is, stays clear.
    int size = 0;
    const auto led9 = juce::ImageFileFormat::loadFrom (BinaryData::getNamedResource ("led9_png", size), static_cast<size_t> (size));
    EXPECT_EQ (led9.getPixelAt (82, 8 * 153 + 105).getAlpha(), 0);
}

TEST (Layout, HoldsTheSixtyOneElementsInOrder)
{
    const auto json = parseLayout();
    ASSERT_TRUE (json.isArray());
    const auto elements = layoutElements();
    const char* names[] = { "Rectangle 1 copy", "info_background", "needle", "tunerfames", "tunerBackground", "remove",
                            "save", "open", "right", "left", "settings", "preset label box", "CAB A", "CAB B", "CAB C",
                            "CAB OFF", "meter out right", "meter out left", "meter in right", "meter in left",
                            "pedal bypass", "gate bypass", "transpose bypass", "amp bank switch", "in", "pedal select",
                            "Layer 1", "mix", "tone", "gate", "transpose", "out", "bypass_button", "tuner_button",
                            "stereo_button", "in", "ampSelect", "low", "mid", "high", "tight", "tame", "presence", "depth",
                            "CABA", "CABOFF", "CABC", "CABB", "led4", "led9", "logo", "quorvane logo", "background",
                            "no_cab", "cab_b", "cab_a", "cab_c", "PAGEPEDAL", "PAGEAMP", "PAGEFX", "PAGETUNER" };
    ASSERT_EQ (elements.size(), std::size (names));
    for (size_t i = 0; i < elements.size(); ++i)
        EXPECT_EQ (elements[i].name, juce::String (names[i])) << i;
    // Every entry has all eight members, in the writing order.
    for (const auto& v : *json.getArray())
    {
        auto* object = v.getDynamicObject();
        ASSERT_NE (object, nullptr);
        const auto& props = object->getProperties();
        ASSERT_EQ (props.size(), 8);
        const char* keys[] = { "name", "group", "type", "style", "x", "y", "width", "height" };
        for (int k = 0; k < 8; ++k)
            EXPECT_EQ (props.getName (k).toString(), juce::String (keys[k]));
    }
    // Two names keep their leading space in the file.
    EXPECT_EQ ((*json.getArray())[17]["name"].toString(), " meter out left");
    EXPECT_EQ ((*json.getArray())[19]["name"].toString(), " meter in left");
}

TEST (Layout, RectanglesTheLayoutRulesDependOn)
{
    const auto elements = layoutElements();
    // "in" twice, told apart by group; the amp one picks the knob strip.
    ASSERT_NE (find (elements, "in"), nullptr);
    EXPECT_EQ (find (elements, "in")->group, "pedal knobs/knob01_129");
    ASSERT_NE (find (elements, "in", "amp knobs"), nullptr);
    EXPECT_EQ (find (elements, "in", "amp knobs")->x, 341);
    EXPECT_EQ (find (elements, "in", "amp knobs")->group, "amp knobs/knob01_129");

    // The cab row: five buttons 151 apart from cab A to the right edge of OFF.
    const auto* a = find (elements, "CABA");
    const auto* off = find (elements, "CABOFF");
    ASSERT_TRUE (a != nullptr && off != nullptr);
    const double step = ((off->x + off->width) - (a->x + a->width)) * 0.25;
    EXPECT_DOUBLE_EQ (step, 151.0);
    const int expected[] = { 626, 777, 928, 1079, 1230 };
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ (a->x + static_cast<int> (std::lround (k * step)), expected[k]);
    EXPECT_EQ (a->width, 146);
    EXPECT_EQ (a->height, 147);
    EXPECT_EQ (a->y, 1194);

    // The tabs sit at the window's default tab rectangles.
    const char* tabs[] = { "PAGEPEDAL", "PAGEAMP", "PAGEFX", "PAGETUNER" };
    for (int i = 0; i < 4; ++i)
    {
        const auto* t = find (elements, tabs[i]);
        ASSERT_NE (t, nullptr);
        EXPECT_EQ (juce::Rectangle<int> (t->x, t->y, t->width, t->height), juce::Rectangle<int> (649 + 185 * i, 13, 148, 148));
    }

    // The pictures placed at elements fill them at the canvas's size.
    EXPECT_EQ (juce::Rectangle<int> (find (elements, "background")->x, find (elements, "background")->y,
                                     find (elements, "background")->width, find (elements, "background")->height),
               juce::Rectangle<int> (0, 0, 2000, 1348));
    EXPECT_EQ (find (elements, "info_background")->width, 1704);
    EXPECT_EQ (find (elements, "led9")->width, 165);
    EXPECT_EQ (find (elements, "led9")->height, 153);
}

TEST (Tuner, FaceplateDecodesAtItsSize)
{
    const auto image = juce::ImageFileFormat::loadFrom (TunerFaceplateData::png, static_cast<size_t> (TunerFaceplateData::pngSize));
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 2172);
    EXPECT_EQ (image.getHeight(), 724);
    EXPECT_EQ (TunerFaceplateData::png[TunerFaceplateData::pngSize], 0);
    // The display windows inside the area the tuner shows are dark.
    const auto window = image.getPixelAt (30 + 900 * 2112 / 1800, 230 + 90 * 234 / 180);
    EXPECT_LT (window.getBrightness(), 0.1f);
}

TEST (Tuner, FontHasEveryGlyphTheTunerDraws)
{
    auto typeface = juce::Typeface::createSystemTypefaceFor (TunerDigitalFontData::ttf, static_cast<size_t> (TunerDigitalFontData::ttfSize));
    ASSERT_NE (typeface, nullptr);
    // A character the font lacks is drawn as its "missing" box; a private-use
    // character shows what that box looks like.
    const auto outlineOf = [&typeface] (juce::juce_wchar c, float* advance = nullptr)
    {
        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        typeface->getGlyphPositions (juce::String::charToString (c), glyphs, offsets);
        juce::Path outline;
        if (glyphs.size() == 1)
            typeface->getOutlineForGlyph (glyphs[0], outline);
        if (advance != nullptr)
            *advance = offsets.size() > 1 ? offsets[1] : 0.0f;
        return outline.toString();
    };
    const auto missing = outlineOf (0xe000);
    const juce::String drawn = juce::String ("ABCDEFG#0123456789+-CENTS") + juce::String::charToString (0x2212);
    for (auto c : drawn)
    {
        SCOPED_TRACE (juce::String::charToString (c).toStdString());
        float advance = 0;
        const auto outline = outlineOf (c, &advance);
        EXPECT_TRUE (outline.isNotEmpty());
        EXPECT_NE (outline, missing);
        EXPECT_GT (advance, 0.3f);
    }
    // A letter the tuner never draws is missing, which is what the check
    // above tells apart.
    EXPECT_EQ (outlineOf ('Z'), missing);
}
