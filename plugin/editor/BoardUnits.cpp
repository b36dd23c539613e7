// Board units: construction, placement and lamp refresh of the pedal and
// effect units.
#include "BoardUnits.h"

#include "BoardPainting.h"
#include "ValuePopup.h"

#include <cmath>

namespace
{
using kelpwire::editor::loadEmbeddedImage;
// A fully transparent overlay makes the button draw its images in their own colours, without a
// tint.
const juce::Colour noOverlay = juce::Colours::transparentBlack;

// Tile areas of the four slots in the pedal artwork (image pixels).
const juce::Rectangle<int> kTileAreas[4] = {
    { 30, 430, 490, 779 }, { 520, 430, 490, 779 }, { 1015, 430, 490, 779 }, { 1510, 430, 490, 779 }
};

// The four drive pedals p1..p4, one row each.
struct DriveRow
{
    // Left edge and width in image pixels. Top and height are the same for the four drives, so
    // createBoardControls supplies them.
    int x, w;
    const char* onId;
    const char* knobIds[4];
    const char* modeId;
    // Index into ledColourImages, in the order of ledNames in createBoardControls: 0 is green, 3
    // is red.
    int ledColour;
};
// A row holds four knobs. The fifth knob of the last pedal, p4Mix, does not fit here and is added
// in createBoardControls.
const DriveRow kDrives[4] = {
    { 58, 421, "p1On", { "p1Drive", "p1Tone", "p1Level", "p1Mix" }, "p1Mode", 0 },
    { 549, 423, "p2On", { "p2Dist", "p2Tone", "p2Level", "p2Mix" }, "p2Mode", 1 },
    { 1042, 422, "p3On", { "p3Fuzz", "p3Tone", "p3Burn", "p3Mix" }, "p3Mode", 2 },
    { 1536, 422, "p4On", { "p4Dist", "p4Level", "p4High", "p4Low" }, "p4Mode", 3 },
};

// The switch each pedal's toggle1 shows, by pedal index (none for p5).
const char* const kPedalToggleIds[7] = { "p1Mode", "p2Mode", "p3Mode", "p4Mode", nullptr, "p6Push", "p7Crunch" };

// The order is the left to right order on screen, since layoutBoardUnit places fader i by its
// index.
const char* const kEqBandIds[10] = { "fx3b31", "fx3b62", "fx3b125", "fx3b250", "fx3b500",
                                     "fx3b1k", "fx3b2k", "fx3b4k", "fx3b8k", "fx3b16k" };

// A copy of an area of an image, in pixel data of its own: the framework's
// image cache hands the same decoded image to every window, so nothing cut or
// cleared here may share its pixels.
juce::Image copyOfArea (const juce::Image& source, juce::Rectangle<int> area)
{
    // The pixels start out cleared, so a part of the area that lies outside the source stays
    // transparent. Drawing at the negated origin moves the area's top left corner to 0, 0, and the
    // rest is clipped.
    juce::Image copy (juce::Image::ARGB, area.getWidth(), area.getHeight(), true);
    juce::Graphics g (copy);
    g.drawImageAt (source, -area.getX(), -area.getY());
    return copy;
}

// Nearest whole number, halves to even (the layout's centre rounding).
int roundEven (double v) { return (int) std::nearbyint (v); }

// Same image for normal, over and down, rescaled with the button, proportions kept.
void setSwitchImages (juce::ImageButton& button, const juce::Image& normal, const juce::Image& down)
{
    // The first argument keeps the button from resizing itself to the image. Without it, each
    // image change in refreshBoardLamps would undo the bounds set by layoutBoardUnit.
    button.setImages (false, true, true, normal, 1.0f, noOverlay, normal, 1.0f, noOverlay, down, 1.0f, noOverlay);
}

// A parameter that does not exist counts as off.
bool isOn (const std::atomic<float>* raw) { return raw != nullptr && raw->load() > 0.5f; }
} // namespace

//==============================================================================
KELPWIREAudioProcessorEditor::LedLamp::LedLamp() { setInterceptsMouseClicks (false, false); }

// Stretches the whole image over the component, whatever its size. With an image that failed to
// load, nothing is painted.
void KELPWIREAudioProcessorEditor::LedLamp::paint (juce::Graphics& g)
{
    const auto& image = lit ? litImage : offImage;
    if (image.isValid())
        g.drawImage (image, 0, 0, getWidth(), getHeight(), 0, 0, image.getWidth(), image.getHeight(), false);
}

//==============================================================================
void KELPWIREAudioProcessorEditor::createBoardControls()
{
    auto& params = audioProcessor.apvts;

    // 1. Images; the tiles and the page overlay are copies (see copyOfArea).
    gravikPedalsImage = loadEmbeddedImage ("gravikpedals_png");
    gravikFxImage = loadEmbeddedImage ("gravikfx_png");
    zelPedalsImage = loadEmbeddedImage ("zelpedals_png");
    swolePedalImage = loadEmbeddedImage ("swolepedal_png");
    orangeKnobImage = loadEmbeddedImage ("orangeknob101_png");
    zelKnobImage = loadEmbeddedImage ("zelknob128_png");
    footswitchOnImage = loadEmbeddedImage ("Footswitch_ON_512x512_png");
    footswitchOffImage = loadEmbeddedImage ("Footswitch_OFF_512x512_png");
    ledOffImage = loadEmbeddedImage ("LED_OFF_256x256_png");
    // The position in this list is the ledColour number that makeFootswitch takes. The loop below
    // reads one name per entry of ledColourImages, so that array must not grow beyond seven
    // without a new name here.
    const char* ledNames[7] = { "led_green_png", "led_yellow_png", "led_orange_png", "led_red_png",
                                "led_blue_png",  "led_pink_png",   "led_white_png" };
    for (size_t i = 0; i < ledColourImages.size(); ++i)
        ledColourImages[i] = loadEmbeddedImage (ledNames[i]);

    if (gravikPedalsImage.isValid())
    {
        for (int i = 0; i < 4; ++i)
            pedalTiles[(size_t) i] = copyOfArea (gravikPedalsImage, kTileAreas[i]);
        // The copy has an alpha channel, so clearing the four slots leaves real holes in it and
        // only the artwork around the tiles remains.
        pedalPageOverlay = copyOfArea (gravikPedalsImage, gravikPedalsImage.getBounds());
        for (const auto& area : kTileAreas)
            pedalPageOverlay.clear (area);
    }
    if (zelPedalsImage.isValid())
    {
        // The fifth and sixth tiles come from the first two slots of a second sheet with the same
        // slot geometry. The seventh is a whole image, so it needs no cutting.
        pedalTiles[4] = copyOfArea (zelPedalsImage, kTileAreas[0]);
        pedalTiles[5] = copyOfArea (zelPedalsImage, kTileAreas[1]);
    }
    pedalTiles[6] = swolePedalImage;

    // 2.
    if (orangeKnobImage.isValid())
    {
        orangeKnobLookAndFeel.image = orangeKnobImage;
        orangeKnobLookAndFeel.frameCount = 101;
    }
    if (zelKnobImage.isValid())
    {
        zelKnobLookAndFeel.image = zelKnobImage;
        zelKnobLookAndFeel.frameCount = 128;
    }

    // Creates one rotary knob and appends it to the unit. The order of calls matters:
    // layoutBoardUnit finds knobs by index, so the first id made becomes knob 0.
    const auto makeKnob = [this, &params] (BoardUnit& unit, const char* id) {
        auto knob = std::make_unique<MidiLearnControl<juce::Slider>>();
        bindMidiControl (*knob, id);
        knob->setSliderStyle (juce::Slider::RotaryVerticalDrag);
        knob->setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
        if (orangeKnobImage.isValid())
            knob->setLookAndFeel (&orangeKnobLookAndFeel);
        const bool isType = juce::String (id) == "fx2Type";
        if (isType)
        {
            knob->setRange (0.0, 3.0, 1.0);
            knob->setSliderSnapsToMousePosition (false);
        }
        knob->getProperties().set ("boardFmt", isType ? "type" : "setting");
        if (valuePopupListener != nullptr)
            knob->addListener (valuePopupListener.get());
        addAndMakeVisible (*knob);
        // The attachment refers to the slider itself, not to the pointer, so moving the unique_ptr
        // into the unit afterwards leaves it valid.
        unit.knobAttachments.push_back (std::make_unique<SliderAttachment> (params, id, *knob));
        unit.knobs.push_back (std::move (knob));
    };

    // Always fills toggle1. A unit with two switches therefore makes the one for toggle2 first,
    // shifts it with moveToggle1ToToggle2 and then calls this again.
    const auto makeSwitch = [this, &params] (BoardUnit& unit, const char* id) {
        auto sw = std::make_unique<MidiLearnControl<juce::ImageButton>>();
        bindMidiControl (*sw, id);
        sw->setClickingTogglesState (true);
        // loadImages fills these two images, so it has to run before this method for the switch to
        // get them here.
        if (switchOnImage.isValid() && switchOffImage.isValid())
        {
            // The push switch is drawn the other way round.
            const bool reversed = juce::String (id) == "p6Push";
            const auto& normal = reversed ? switchOnImage : switchOffImage;
            const auto& down = reversed ? switchOffImage : switchOnImage;
            setSwitchImages (*sw, normal, down);
        }
        addAndMakeVisible (*sw);
        // An attachment must go before the button it refers to. Any earlier button is destroyed
        // only by the assignment to toggle1 below, when its attachment is already gone.
        unit.toggle1Attachment.reset();
        unit.toggle1Attachment = std::make_unique<BoardUnit::ButtonAttachment> (params, id, *sw);
        unit.toggle1 = std::move (sw);
    };
    // Moves the button and its attachment together. The button keeps its address, so the binding
    // still holds, and toggle1 is left empty for the next makeSwitch.
    const auto moveToggle1ToToggle2 = [] (BoardUnit& unit) {
        unit.toggle2Attachment.reset();
        unit.toggle2 = std::move (unit.toggle1);
        unit.toggle2Attachment = std::move (unit.toggle1Attachment);
    };

    const auto makeFootswitch = [this] (BoardUnit& unit, const char* onId, int ledColour) {
        auto fs = std::make_unique<MidiLearnControl<juce::ImageButton>>();
        bindMidiControl (*fs, onId);
        // The footswitch has no lasting state of its own: its pressed image shows only while it is
        // held, and the lamp shows whether the unit is on. There is no attachment either; onClick
        // writes the parameter.
        fs->setClickingTogglesState (false);
        if (footswitchOnImage.isValid() && footswitchOffImage.isValid())
            setSwitchImages (*fs, footswitchOffImage, footswitchOnImage);
        const juce::String id (onId);
        // The id is captured as a string by value because the handler runs long after this call
        // has returned.
        fs->onClick = [this, id] {
            const auto* raw = audioProcessor.apvts.getRawParameterValue (id);
            // A click: inside a change gesture, so hosts record it as automation.
            setParamNormalised (id.toRawUTF8(), isOn (raw) ? 0.0f : 1.0f);
            // Updates the lamp at once instead of leaving it to a later refresh.
            refreshBoardLamps();
        };
        addAndMakeVisible (*fs);
        unit.footswitch = std::move (fs);

        auto led = std::make_unique<LedLamp>();
        led->offImage = ledOffImage;
        led->litImage = ledColourImages[(size_t) ledColour];
        addAndMakeVisible (*led);
        unit.led = std::move (led);
        unit.onId = id;
    };

    // 3-7. Pedals.
    pedalUnits.resize (7);
    for (int i = 0; i < 4; ++i)
    {
        // Taking references to the elements is fine because the vector already has its final size;
        // a later resize could move the units and leave them dangling.
        const auto& row = kDrives[i];
        auto& unit = pedalUnits[(size_t) i];
        unit.bounds = { row.x, 394, row.w, 746 };
        // The distance from the tile's left edge to the pedal's own left edge: 58 - 30 = 28 for
        // the first pedal, 1536 - 1510 = 26 for the fourth.
        pedalXOffset[(size_t) i] = row.x - kTileAreas[i].getX();
        pedalWidth[(size_t) i] = row.w;
        for (const char* id : row.knobIds)
            makeKnob (unit, id);
        // Becomes knob 4, which layoutBoardUnit puts in the middle between the two rows.
        if (i == 3)
            makeKnob (unit, "p4Mix");
        makeSwitch (unit, row.modeId);
        makeFootswitch (unit, row.onId, row.ledColour);
    }

    // The same placement for the pedals outside the drive table. `tile` is the slot whose left
    // edge the offset is measured from, not the pedal's index: pedal 6 uses slot 0, giving 58 - 30
    // = 28. `kind` selects the layout.
    const auto setPedalPlace = [this] (int pedal, juce::Rectangle<int> bounds, int tile, int kind) {
        auto& unit = pedalUnits[(size_t) pedal];
        unit.bounds = bounds;
        unit.kind = kind;
        pedalXOffset[(size_t) pedal] = bounds.getX() - kTileAreas[tile].getX();
        pedalWidth[(size_t) pedal] = bounds.getWidth();
    };

    setPedalPlace (4, { 58, 394, 421, 746 }, 0, 1);
    for (const char* id : { "p5Level", "p5Tone", "p5Drive" })
        makeKnob (pedalUnits[4], id);
    makeFootswitch (pedalUnits[4], "p5On", 0);

    setPedalPlace (5, { 549, 394, 423, 746 }, 1, 2);
    for (const char* id : { "p6Bass", "p6Tone", "p6Level", "p6Drive" })
        makeKnob (pedalUnits[5], id);
    makeSwitch (pedalUnits[5], "p6Push");
    makeFootswitch (pedalUnits[5], "p6On", 3);

    // makeKnob has already given these knobs the orange look, so this must come after both pedals
    // have theirs. The seventh pedal is made later and keeps the orange one.
    if (zelKnobImage.isValid())
        for (int i : { 4, 5 })
            for (auto& knob : pedalUnits[(size_t) i].knobs)
                knob->setLookAndFeel (&zelKnobLookAndFeel);

    setPedalPlace (6, { 58, 394, 423, 746 }, 0, 3);
    for (const char* id : { "p7Loudness", "p7Filter", "p7Sustain", "p7Mix" })
        makeKnob (pedalUnits[6], id);
    // Made first so that it ends up in toggle2, with p7Crunch in toggle1. refreshBoardLamps relies
    // on this assignment when it pairs buttons with parameter ids.
    makeSwitch (pedalUnits[6], "p7Scoop");
    moveToggle1ToToggle2 (pedalUnits[6]);
    makeSwitch (pedalUnits[6], "p7Crunch");
    makeFootswitch (pedalUnits[6], "p7On", 4);

    // 8-10. Effects.
    fxUnits.resize (3);
    auto& echo = fxUnits[0];
    echo.bounds = { 197, 395, 383, 744 };
    for (const char* id : { "fx1Time", "fx1Feedback", "fx1Tone", "fx1Mix" })
        makeKnob (echo, id);
    makeFootswitch (echo, "fx1On", 4);
    makeSwitch (echo, "fx1PingPong");
    moveToggle1ToToggle2 (echo);
    makeSwitch (echo, "fx1Sync");
    echo.kind = 6;
    // The switches overlap the knobs next to them and were added later, so they would lie on top
    // and take the knobs' clicks. Going behind the first knob, the lowest one, puts them behind
    // all four.
    echo.toggle1->toBehind (echo.knobs.front().get());
    echo.toggle2->toBehind (echo.knobs.front().get());

    auto& chamber = fxUnits[1];
    chamber.bounds = { 737, 395, 384, 744 };
    for (const char* id : { "fx2Decay", "fx2Tone", "fx2Blend", "fx2Type" })
        makeKnob (chamber, id);
    makeFootswitch (chamber, "fx2On", 5);
    makeSwitch (chamber, "fx2Shimmer");
    chamber.kind = 7;
    chamber.toggle1->toBehind (chamber.knobs.front().get());

    auto& contour = fxUnits[2];
    contour.bounds = { 1274, 470, 540, 595 };
    // Sends layoutBoardUnit into its fader branch, which returns before it looks at `kind`.
    contour.faderStyle = true;
    for (const char* id : kEqBandIds)
    {
        auto fader = std::make_unique<MidiLearnControl<juce::Slider>>();
        bindMidiControl (*fader, id);
        fader->setSliderStyle (juce::Slider::LinearVertical);
        fader->setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
        fader->setLookAndFeel (&faderLookAndFeel);
        fader->getProperties().set ("boardFmt", "setting");
        if (valuePopupListener != nullptr)
            fader->addListener (valuePopupListener.get());
        addAndMakeVisible (*fader);
        contour.knobAttachments.push_back (std::make_unique<SliderAttachment> (params, id, *fader));
        // Faders are kept in the same list as knobs, so layout, visibility and teardown need no
        // separate handling.
        contour.knobs.push_back (std::move (fader));
    }
    makeFootswitch (contour, "fx3On", 6);
}

//==============================================================================
void KELPWIREAudioProcessorEditor::layoutBoardUnit (BoardUnit& unit)
{
    const double X = unit.bounds.getX(), Y = unit.bounds.getY(), W = unit.bounds.getWidth(),
                 H = unit.bounds.getHeight();

    // A component given by its centre and size in design pixels.
    const auto place = [this] (juce::Component* c, double cx, double cy, double w, double h) {
        if (c == nullptr)
            return;
        // Centre and half size are rounded separately, halves to even. For the first pedal's
        // footswitch the centre 58 + 210.5 = 268.5 becomes 268, the width 0.27 * 421 = 113.67 has
        // a half that rounds to 57, so x is 211 and the width 114.
        const int x = roundEven (cx) - roundEven (w / 2.0);
        const int y = roundEven (cy) - roundEven (h / 2.0);
        c->setBounds (toScaled ({ x, y, roundEven (w), roundEven (h) }));
    };
    const auto square = [&place] (juce::Component* c, double cx, double cy, double d) { place (c, cx, cy, d, d); };
    const auto placeSwitch = [&place, W] (juce::Component* c, double cx, double cy) {
        const double w = 0.28 * W;
        place (c, cx, cy, w, w * 1.1777778);
    };
    // Gives null for an index the unit does not have, which `place` skips, so layouts can name
    // optional knobs.
    const auto knob = [&unit] (size_t i) -> juce::Component* {
        return i < unit.knobs.size() ? unit.knobs[i].get() : nullptr;
    };

    if (unit.faderStyle)
    {
        const int fw = roundEven (0.06 * W);
        const int fh = roundEven (0.40 * H);
        const int top = roundEven (Y + 0.21 * H);
        for (size_t i = 0; i < unit.knobs.size(); ++i)
        {
            // Centres start at 10.4 % of the width and step by 8.8 %. With a width of 540 the
            // faders are 32 wide and about 47.5 apart: the first centre is 1330, its left edge
            // 1314, and the last left edge is 1742.
            const int left = roundEven (X + (10.4 + 8.8 * (double) i) / 100.0 * W) - fw / 2;
            unit.knobs[i]->setBounds (toScaled ({ left, top, fw, fh }));
        }
        square (unit.footswitch.get(), X + 0.50 * W, Y + 0.86 * H, 0.21 * W);
        square (unit.led.get(), X + 0.78 * W, Y + 0.86 * H, 0.15 * W);
        return;
    }

    // Two by two, row by row: knobs 0 and 1 on top, 2 and 3 below. The fixed pixel terms pull the
    // columns and rows towards each other.
    const auto grid = [&] (double diameter) {
        const double cols[2] = { X + 0.23 * W + 10.0, X + 0.77 * W - 10.0 };
        const double rows[2] = { Y + 0.185 * H + 15.0, Y + 0.50 * H - 30.0 };
        for (size_t i = 0; i < 4; ++i)
            square (knob (i), cols[i % 2], rows[i / 2], diameter);
    };

    switch (unit.kind)
    {
        case 0:
        case 3:
        {
            // With four knobs and a switch the space is tight, so knobs, footswitch and lamp are
            // drawn slightly smaller.
            const bool full = unit.knobs.size() >= 4 && unit.toggle1 != nullptr;
            grid ((full ? 0.355 : 0.37) * W);
            // Only the fourth pedal has a fifth knob; for the others this does nothing.
            square (knob (4), X + 0.50 * W, Y + 0.34 * H, 0.28 * W);
            if (unit.kind == 0)
                placeSwitch (unit.toggle1.get(), X + 0.19 * W, Y + 0.84 * H);
            else
            {
                placeSwitch (unit.toggle1.get(), X + 0.258 * W, Y + 0.673 * H);
                placeSwitch (unit.toggle2.get(), X + 0.746 * W, Y + 0.673 * H);
            }
            square (unit.footswitch.get(), X + 0.50 * W, Y + 0.84 * H, (full ? 0.27 : 0.30) * W);
            square (unit.led.get(), X + 0.78 * W, Y + 0.84 * H, (full ? 0.19 : 0.21) * W);
            break;
        }
        case 1:
        case 2:
        {
            if (unit.kind == 1)
            {
                const double cols[3] = { X + 0.181 * W, X + 0.495 * W, X + 0.814 * W };
                for (size_t i = 0; i < 3; ++i)
                    square (knob (i), cols[i], Y + 0.126 * H, 0.27 * W);
            }
            else
            {
                const double centres[4][2] = { { 0.197, 0.126 }, { 0.799, 0.126 }, { 0.197, 0.445 }, { 0.798, 0.445 } };
                for (size_t i = 0; i < 4; ++i)
                    square (knob (i), X + centres[i][0] * W, Y + centres[i][1] * H, 0.27 * W);
                placeSwitch (unit.toggle1.get(), X + 0.496 * W, Y + 0.126 * H);
            }
            square (unit.footswitch.get(), X + 0.50 * W, Y + 0.84 * H, 0.27 * W);
            // The lamp sits left of the footswitch on these two pedals, and right of it in the
            // other layouts.
            square (unit.led.get(), X + 0.21 * W, Y + 0.84 * H, 0.19 * W);
            break;
        }
        case 6:
        case 7:
        {
            grid (0.37 * W);
            if (unit.kind == 6)
            {
                placeSwitch (unit.toggle1.get(), X + 0.4935 * W, Y + 0.2386 * H);
                placeSwitch (unit.toggle2.get(), X + 0.4935 * W, Y + 0.3703 * H);
            }
            else
            {
                placeSwitch (unit.toggle1.get(), X + 0.5078 * W, Y + 0.3528 * H);
                // The chamber has no second switch, so toggle2 is null and `place` ignores it.
                placeSwitch (unit.toggle2.get(), X + 0.5078 * W, Y + 0.3703 * H);
            }
            square (unit.footswitch.get(), X + 0.50 * W, Y + 0.84 * H, 0.30 * W);
            square (unit.led.get(), X + 0.78 * W, Y + 0.84 * H, 0.21 * W);
            break;
        }
        default:
            break;
    }
}

void KELPWIREAudioProcessorEditor::setBoardUnitVisible (BoardUnit& unit, bool visible)
{
    for (auto& knob : unit.knobs)
        knob->setVisible (visible);
    // Not every unit has both switches, hence the null check that the knobs above do not need.
    for (juce::Component* c : std::initializer_list<juce::Component*> { unit.toggle1.get(), unit.toggle2.get(),
                                                                        unit.footswitch.get(), unit.led.get() })
        if (c != nullptr)
            c->setVisible (visible);
}

//==============================================================================
void KELPWIREAudioProcessorEditor::refreshBoardLamps()
{
    // Compares each parameter with the state last shown and touches a component only when they
    // differ, so repeated calls cost little and cause no needless repaints.
    auto& params = audioProcessor.apvts;

    // 1. Chamber type label.
    if (currentPage == 2 && fxUnits.size() >= 2)
        if (const auto* raw = params.getRawParameterValue ("fx2Type"))
        {
            const int type = juce::jlimit (0, 3, (int) std::lround (raw->load()));
            if (type != cachedChamberType)
            {
                // Remembered only while the effects page is showing. A change made on another page
                // is therefore still noticed by the first refresh after returning.
                cachedChamberType = type;
                repaint (toScaled (reverbTypeLabelBounds()).expanded (3));
            }
        }

    const auto refreshLamp = [&params] (BoardUnit& unit) {
        if (unit.onId.isEmpty() || unit.led == nullptr)
            return;
        const auto* raw = params.getRawParameterValue (unit.onId);
        if (raw == nullptr)
            return;
        const bool lit = raw->load() > 0.5f;
        if (lit != unit.led->lit)
        {
            unit.led->lit = lit;
            unit.led->repaint();
        }
    };
    // A switch's image from its parameter; `reversed` for the push switch.
    const auto refreshSwitch = [this, &params] (juce::ImageButton* button, int& state, const char* id, bool reversed) {
        // The fifth pedal has neither a switch nor an id, so it ends here.
        if (id == nullptr || button == nullptr)
            return;
        const auto* raw = params.getRawParameterValue (id);
        if (raw == nullptr)
            return;
        const bool on = raw->load() > 0.5f;
        // The stored state starts at -1, which matches neither 0 nor 1, so the first refresh
        // always sets the image.
        if ((on ? 1 : 0) == state)
            return;
        // For p6Push, on gives the off image and off gives the on image; for the other switches
        // the image matches the state.
        const auto& image = on != reversed ? switchOnImage : switchOffImage;
        // Both states get the same image, so the picture follows the parameter alone and not the
        // button's toggle state.
        if (image.isValid())
            setSwitchImages (*button, image, image);
        // Sends no notification, as the value came from the parameter and must not be written back
        // to it.
        button->setToggleState (on, juce::dontSendNotification);
        state = on ? 1 : 0;
    };

    // 2-3. Pedals.
    for (size_t i = 0; i < pedalUnits.size(); ++i)
    {
        auto& unit = pedalUnits[i];
        refreshLamp (unit);
        if (i < 7)
            refreshSwitch (unit.toggle1.get(), unit.toggle1State, kPedalToggleIds[i], i == 5);
    }
    if (pedalUnits.size() == 7)
        refreshSwitch (pedalUnits[6].toggle2.get(), pedalUnits[6].toggle2State, "p7Scoop", false);

    // 4-5. Effects.
    for (auto& unit : fxUnits)
        refreshLamp (unit);
    if (fxUnits.size() < 2)
        return;
    refreshSwitch (fxUnits[0].toggle1.get(), fxUnits[0].toggle1State, "fx1Sync", false);
    refreshSwitch (fxUnits[1].toggle1.get(), fxUnits[1].toggle1State, "fx2Shimmer", false);
    refreshSwitch (fxUnits[0].toggle2.get(), fxUnits[0].toggle2State, "fx1PingPong", false);

    // 6. Echo division label: shown while the echo follows the tempo.
    int division = -1;
    const auto* sync = params.getRawParameterValue ("fx1Sync");
    const auto* time = params.getRawParameterValue ("fx1Time");
    // Maps 0 to 1 onto 21 steps: a time of 0.33 gives 6.6, which rounds to 7. The limits keep an
    // out of range value within 0 to 20.
    if (isOn (sync) && time != nullptr)
        division = juce::jlimit (0, 20, (int) std::lround (juce::jlimit (0.0f, 1.0f, time->load()) * 20.0f));
    if (division == cachedEchoDivision)
        return;
    // Unlike the chamber type, this is stored on every page, and only the repaint depends on the
    // page.
    cachedEchoDivision = division;
    if (currentPage == 2)
        repaint (toScaled (echoDivisionLabelBounds()).expanded (3));
}
