// Board page painting: pedal tiles, bays, badges, order strip, unit labels.
#include "BoardPainting.h"
#include "BoardUnits.h"
#include "PedalSlotEditing.h"

#include "effects/FxChamber.h"
#include "effects/FxEcho.h"

#include <cmath>

using kelpwire::editor::kPedalTileX;

namespace
{
// Short pedal names of the order strip, by pedal index.
const char* const kPedalShortNames[7] = { "SCREAM", "SNARL", "HYPER", "CHAOS", "GRIMMOCK", "RZ-4", "ZOROZ" };

// The contour EQ's band captions under the fader centres.
const KELPWIREAudioProcessorEditor::BoardLabel eqL[10] = {
    { 10.4f, 64.0f, "31", true },  { 19.2f, 64.0f, "62", true },  { 28.0f, 64.0f, "125", true },
    { 36.8f, 64.0f, "250", true }, { 45.6f, 64.0f, "500", true }, { 54.4f, 64.0f, "1k", true },
    { 63.2f, 64.0f, "2k", true },  { 72.0f, 64.0f, "4k", true },  { 80.8f, 64.0f, "8k", true },
    { 89.6f, 64.0f, "16k", true },
};

// Halves go away from zero here but to the even neighbour in roundEven under the default rounding
// mode: 2.5 becomes 3 here and 2 there. Swapping the two can move a label by a pixel.
int roundAway (double v) { return (int) std::lround (v); }
int roundEven (double v) { return (int) std::nearbyint (v); }

juce::Font boardFont (float scale) { return kelpwire::editor::sansFont (17.5f * scale, juce::Font::bold); }

// A soft dark disc under a control, pushed down by v x its height.
void paintUnitShadow (juce::Graphics& g, const juce::Component* c, float k, float v)
{
    // A unit may lack a lamp or a second toggle, so a null pointer is normal here and simply casts
    // no shadow, as does a hidden control.
    if (c == nullptr || ! c->isVisible())
        return;
    const auto b = c->getBounds().toFloat();
    // The factor k scales half the control's width, so a 60-pixel footswitch with k = 1.3 gets a
    // radius of 39. With v = 0.1 and the same height, the centre drops by 6 pixels.
    const float radius = k * b.getWidth() / 2.0f;
    if (radius <= 1.0f)
        return;
    const float cx = b.getX() + b.getWidth() / 2.0f;
    const float cy = b.getY() + b.getHeight() / 2.0f + v * b.getHeight();
    // The gradient is radial. Its second point lies one radius above the centre, so the colour has
    // faded out completely at the rim and the ellipse shows no hard edge.
    juce::ColourGradient gradient (juce::Colours::black.withAlpha (0.55f), cx, cy, juce::Colours::transparentBlack, cx,
                                   cy - radius, true);
    gradient.addColour (0.55, juce::Colours::black.withAlpha (0.28f));
    g.setGradientFill (gradient);
    g.fillEllipse (cx - radius, cy - 0.92f * radius, 2.0f * radius, 1.84f * radius);
}

void paintShadowsOf (juce::Graphics& g, const KELPWIREAudioProcessorEditor::BoardUnit& unit)
{
    paintUnitShadow (g, unit.footswitch.get(), 1.3f, 0.1f);
    paintUnitShadow (g, unit.led.get(), 1.6f, 0.12f);
    paintUnitShadow (g, unit.toggle1.get(), 1.25f, 0.12f);
    paintUnitShadow (g, unit.toggle2.get(), 1.25f, 0.12f);
}
} // namespace

//==============================================================================
juce::Rectangle<int> KELPWIREAudioProcessorEditor::reverbTypeLabelBounds() const
{
    // The reverb is the second effects unit. Until that unit exists the result is an empty
    // rectangle, which callers must expect. Otherwise it is a 280 x 30 box in design pixels,
    // centred on cx, so it still has to go through toScaled.
    if (fxUnits.size() < 2)
        return {};
    const auto& b = fxUnits[1].bounds;
    const int cx = roundEven (b.getX() + 0.77 * b.getWidth() - 10.0);
    const int top = roundEven (b.getY() + 0.60 * b.getHeight() - 30.0);
    return { cx - 140, top, 280, 30 };
}

juce::Rectangle<int> KELPWIREAudioProcessorEditor::echoDivisionLabelBounds() const
{
    // Same scheme as the reverb label, but for the first effects unit, so one unit is enough here.
    if (fxUnits.empty())
        return {};
    const auto& b = fxUnits[0].bounds;
    const int cx = roundEven (b.getX() + 0.23 * b.getWidth() + 10.0);
    const int top = roundEven (b.getY() + 0.2952 * b.getHeight());
    return { cx - 140, top, 280, 30 };
}

// The slot is clamped to 0..3, so an out-of-range index yields the nearest bay instead of reading
// past the table. The result is in design pixels, inset 20 from the left of the tile.
juce::Rectangle<int> KELPWIREAudioProcessorEditor::pedalSlotBay (int slot) const
{
    return { kPedalTileX[(size_t) juce::jlimit (0, 3, slot)] + 20, 410, 450, 739 };
}

//==============================================================================
void KELPWIREAudioProcessorEditor::paintBoardPage (juce::Graphics& g)
{
    using namespace kelpwire::editor;
    const bool pedalPage = currentPage == 0;

    // 1. The page artwork sits 40 design pixels above the canvas.
    const auto& artwork = pedalPage ? pedalPageOverlay : gravikFxImage;
    if (artwork.isValid())
    {
        g.setOpacity (1.0f);
        const auto r = toScaled ({ 0, -40, kDesignWidth, kDesignHeight });
        g.drawImage (artwork, r.getX(), r.getY(), r.getWidth(), r.getHeight(), 0, 0, artwork.getWidth(),
                     artwork.getHeight(), false);
    }

    // 2. Pedals in their slots, empty bays, badges, the dragged pedal, the order strip.
    if (pedalPage)
    {
        // A press alone does not count as a drag; the board changes only once the pointer has
        // moved. The dragged pedal's own slot then becomes the drop target and is painted as an
        // empty bay, while the pedal itself follows as a ghost.
        const bool dragging = dragPedal >= 0 && dragMoved;
        const int dropTarget = dragging ? slotOfPedal (dragPedal) : -1;
        for (int k = 0; k < 4; ++k)
        {
            const int pedal = slots[(size_t) k];
            // Any value outside 0..6 means an empty slot. The check also protects the pedalTiles
            // index below.
            if (pedal < 0 || pedal > 6 || k == dropTarget)
            {
                paintEmptyPedalBay (g, k, k == dropTarget);
                continue;
            }
            const auto& tile = pedalTiles[(size_t) pedal];
            if (! tile.isValid())
                continue;
            // Images are drawn with the context's current opacity, and the bays and badges of
            // earlier slots leave translucent colours behind. Without this reset the next tile
            // would come out faint.
            g.setOpacity (1.0f);
            const auto r = toScaled ({ kPedalTileX[(size_t) k], kPedalTileY, kPedalTileWidth, kPedalTileHeight });
            g.drawImage (tile, r.getX(), r.getY(), r.getWidth(), r.getHeight(), 0, 0, tile.getWidth(),
                         tile.getHeight());
            // During a drag the other tiles are dimmed under 45% black and lose their badges, so
            // that the ghost stands out.
            if (dragging)
            {
                g.setColour (juce::Colour (0x73000000));
                g.fillRect (r);
            }
            else
                paintPedalBadges (g, k);
        }

        // The ghost comes after the slot loop so that it lies over every tile. Testing dragging
        // first keeps a dragPedal of -1 from being used as an index.
        if (dragging && pedalTiles[(size_t) dragPedal].isValid())
        {
            const auto& tile = pedalTiles[(size_t) dragPedal];
            const auto ghost = toScaled ({ dragX, kPedalTileY - 14, kPedalTileWidth, kPedalTileHeight }).toFloat();
            g.setColour (juce::Colour (0x50000000));
            g.fillRoundedRectangle (ghost.getX() + 18.0f, ghost.getY() + 28.0f, juce::jmax (0.0f, ghost.getWidth() - 36.0f),
                                    juce::jmax (0.0f, ghost.getHeight() - 36.0f), 0.03f * ghost.getHeight());
            g.setOpacity (80.0f / 255.0f);
            g.drawImage (tile, ghost, juce::RectanglePlacement::stretchToFit);
            g.setOpacity (1.0f);
        }
        drawPedalOrderStrip (g);
    }

    // 3. The panel behind the contour faders.
    if (! pedalPage && fxUnits.size() >= 3)
    {
        // The panel leaves 4% of the unit's width free on either side and covers its height from
        // 15.5% to 69%. The sizes are truncated to whole design pixels before scaling.
        const auto& b = fxUnits[2].bounds;
        const auto panel = toScaled ({ b.getX() + (int) (0.04 * b.getWidth()), b.getY() + (int) (0.155 * b.getHeight()),
                                       (int) (0.92 * b.getWidth()), (int) (0.535 * b.getHeight()) })
                               .toFloat();
        const float r = 0.06f * panel.getHeight();
        // Five stacked rectangles, growing by 7 down to 1.4 pixels, imitate a blur. The outermost
        // ring gets one layer of 11% black, while the area next to the panel collects all five,
        // about 44%. The corner radius grows by half of each expansion.
        for (int i = 0; i < 5; ++i)
        {
            const float grow = 7.0f - 1.4f * (float) i;
            const auto shadow = panel.expanded (grow);
            g.setColour (juce::Colours::black.withAlpha (0.11f));
            g.fillRoundedRectangle (shadow.getX(), shadow.getY(), juce::jmax (0.0f, shadow.getWidth()),
                                    juce::jmax (0.0f, shadow.getHeight()), r + 3.5f - 0.7f * (float) i);
        }
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xF2101012), panel.getX(), panel.getY(),
                                                 juce::Colour (0xF01A1A1E), panel.getX(), panel.getBottom(), false));
        g.fillRoundedRectangle (panel, r);
        g.setColour (juce::Colour (0x22FFFFFF));
        // The highlight starts and ends one corner radius in, so it stays on the straight part of
        // the top edge.
        g.drawLine (panel.getX() + r, panel.getY() + 0.75f, panel.getRight() - r, panel.getY() + 0.75f, 1.5f);
        g.setColour (juce::Colour (0x70000000));
        g.drawRoundedRectangle (panel, r, 1.0f);
    }

    // 4. Soft shadows under the footswitches, lamps and switches.
    for (const auto& unit : pedalPage ? pedalUnits : fxUnits)
        paintShadowsOf (g, unit);

    // 5. Texts of the effects page.
    if (! pedalPage && fxUnits.size() == 3)
    {
        g.setFont (boardFont (scale));
        g.setColour (juce::Colours::white.withAlpha (0.8f));
        // Type 1 stands in when the parameter is not found. The stored value is a float, so it is
        // rounded and then clamped to 0..3 before it picks a name.
        int type = 1;
        if (const auto* raw = audioProcessor.apvts.getRawParameterValue ("fx2Type"))
            type = juce::jlimit (0, 3, roundAway (raw->load()));
        g.drawText (juce::String (gravik::dsp::FxChamber::typeName (type)).toUpperCase(),
                    toScaled (reverbTypeLabelBounds()), juce::Justification::centredTop, false);
        // A negative cached division means there is nothing to show, and the label is left out.
        if (cachedEchoDivision >= 0)
            g.drawText (gravik::dsp::FxEcho::divisionName (juce::jlimit (0, 20, cachedEchoDivision)),
                        toScaled (echoDivisionLabelBounds()), juce::Justification::centredTop, false);
        paintUnitLabels (g, fxUnits[2], eqL, 10);
    }
}

void KELPWIREAudioProcessorEditor::paintEmptyPedalBay (juce::Graphics& g, int slot, bool dropTarget)
{
    // A bay lights up only when no pedal is pressed or dragged and the pointer is not on a badge.
    const bool hovered = dragPedal < 0 && ! dropTarget && hoverSlot == slot && hoverBadge < 0;
    const auto bay = toScaled (pedalSlotBay (slot)).toFloat();
    g.setColour (juce::Colour (hovered ? 0x66FFFFFFu : 0x30FFFFFFu));
    g.drawRoundedRectangle (bay, 0.03f * bay.getHeight(), 3.0f);
    // A drop target keeps just its outline; the plus sign would invite a click in the middle of a
    // drag.
    if (dropTarget)
        return;

    const float a = 34.0f * scale;
    // The bar thickness has a floor of 2 pixels so that the plus stays visible in a small window:
    // at scale 0.25 it would otherwise be 1.5.
    const float t = juce::jmax (6.0f * scale, 2.0f);
    const float alpha = hovered ? 0.8f : (dragPedal >= 0 ? 0.18f : 0.35f);
    const auto c = bay.getCentre();
    g.setColour (juce::Colours::white.withAlpha (alpha));
    g.fillRoundedRectangle (c.x - a, c.y - t / 2.0f, 2.0f * a, t, t / 2.0f);
    g.fillRoundedRectangle (c.x - t / 2.0f, c.y - a, t, 2.0f * a, t / 2.0f);

    if (hovered)
    {
        g.setFont (boardFont (scale));
        g.setColour (juce::Colours::white.withAlpha (0.7f));
        g.drawText ("ADD PEDAL", toScaled ({ kPedalTileX[(size_t) slot], 829, 490, 30 }),
                    juce::Justification::centredTop, false);
    }
}

void KELPWIREAudioProcessorEditor::paintPedalBadges (juce::Graphics& g, int slot)
{
    const int pedal = slots[(size_t) slot];
    if (pedal < 0 || pedal > 6)
        return;
    // Badges align with the right edge of the pedal's own drawing inside the tile, which differs
    // per pedal, and not with the tile's edge.
    const int right = kPedalTileX[(size_t) slot] + pedalXOffset[(size_t) pedal] + pedalWidth[(size_t) pedal];
    const float d = (float) roundAway (34.0 * scale);

    for (int badge = 0; badge < 2; ++badge)
    {
        const bool hovered = hoverSlot == slot && hoverBadge == badge;
        // Replace sits 80 and remove 34 design pixels left of that edge. With a diameter of 34
        // this leaves a gap of 12 between them. The rectangle has no size because only its scaled
        // position is used.
        const auto topLeft = toScaled ({ right - (badge == 0 ? 80 : 34), 344, 0, 0 }).getPosition().toFloat();
        const float bx = topLeft.x, by = topLeft.y;

        g.setColour (juce::Colour (hovered ? 0xE8303036u : 0xB018181Bu));
        g.fillEllipse (bx, by, d, d);
        g.setColour (juce::Colours::white.withAlpha (hovered ? 0.85f : 0.35f));
        g.drawEllipse (bx + 0.75f, by + 0.75f, juce::jmax (0.0f, d - 1.5f), juce::jmax (0.0f, d - 1.5f), 1.5f);

        g.setColour (juce::Colours::white.withAlpha (hovered ? 1.0f : 0.7f));
        const float lw = juce::jmax (0.075f * d, 1.5f);
        const float a = 0.22f * d;
        const float cx = bx + d / 2.0f, cy = by + d / 2.0f;
        if (badge == 0)
        {
            g.drawArrow ({ cx - a, cy - 0.55f * a, cx + a, cy - 0.55f * a }, lw, 2.8f * lw, 2.4f * lw);
            g.drawArrow ({ cx + a, cy + 0.55f * a, cx - a, cy + 0.55f * a }, lw, 2.8f * lw, 2.4f * lw);
        }
        else
        {
            g.drawLine (cx - a, cy - a, cx + a, cy + a, lw);
            g.drawLine (cx - a, cy + a, cx + a, cy - a, lw);
        }
    }

    if (hoverSlot == slot && hoverBadge >= 0)
    {
        g.setFont (boardFont (scale));
        g.setColour (juce::Colours::white.withAlpha (0.8f));
        // The caption box ends at right - 92, which is 12 design pixels before the replace badge,
        // and its right-justified text grows to the left.
        g.drawText (hoverBadge == 0 ? "REPLACE" : "REMOVE", toScaled ({ right - 310, 344, 218, 34 }),
                    juce::Justification::centredRight, false);
    }
}

void KELPWIREAudioProcessorEditor::drawPedalOrderStrip (juce::Graphics& g)
{
    // Nothing is drawn until all seven pedal units exist.
    if (pedalUnits.size() != 7)
        return;
    const int side = roundAway (34.0 * scale);
    for (int k = 0; k < 4; ++k)
    {
        const int pedal = slots[(size_t) k];
        const bool empty = pedal < 0 || pedal > 6;
        const bool highlighted = ! empty && pedal == dragPedal && dragMoved;
        // Each step of 150 is a readout of 116 plus a 34-wide square for the arrow: the first
        // readout ends at 833 and the second starts at 867.
        const int x = 717 + 150 * k;
        drawBoardReadout (g, toScaled ({ x, 1177, 116, 34 }).toFloat(), empty ? "EMPTY" : kPedalShortNames[pedal],
                          highlighted, empty);
        if (k < 3)
        {
            g.setColour (juce::Colours::white.withAlpha (0.45f));
            g.setFont (juce::Font (0.55f * (float) side));
            const juce::Rectangle<int> square (roundAway ((x + 116) * scale) + offsetX,
                                               roundAway (1177 * scale) + offsetY, side, side);
            g.drawText (juce::String (juce::CharPointer_UTF8 ("\xe2\x86\x92")), square, juce::Justification::centred,
                        false);
        }
    }
}

// Label positions are percentages of the unit's bounds, with xPercent marking the text's centre.
// For a unit at x = 1000 and 500 wide, 10.4 gives 1052, so the 280-wide box starts at 912. The
// caller must pass a count no larger than the label array.
void KELPWIREAudioProcessorEditor::paintUnitLabels (juce::Graphics& g, const BoardUnit& unit, const BoardLabel* labels,
                                                    int count)
{
    const auto& b = unit.bounds;
    for (int i = 0; i < count; ++i)
    {
        const auto& label = labels[i];
        g.setFont (juce::Font ((label.small ? 17.5f : 21.5f) * scale, juce::Font::bold));
        const int left = roundEven (b.getX() + b.getWidth() * label.xPercent / 100.0) - 140;
        const int top = roundEven (b.getY() + b.getHeight() * label.yPercent / 100.0);
        const auto box = toScaled ({ left, top, 280, 30 });

        // A 2-pixel dark outline, then the text.
        g.setColour (juce::Colour (0xD0000000));
        // The loops visit nine offsets and skip the centre, leaving eight dark copies. The offsets
        // are applied after scaling, so the outline stays 2 pixels wide at any window size. The
        // white text must come last to lie on top.
        for (int dx = -2; dx <= 2; dx += 2)
            for (int dy = -2; dy <= 2; dy += 2)
                if (dx != 0 || dy != 0)
                    g.drawText (label.text, box.translated (dx, dy), juce::Justification::centredTop, false);
        g.setColour (juce::Colours::white);
        g.drawText (label.text, box, juce::Justification::centredTop, false);
    }
}
