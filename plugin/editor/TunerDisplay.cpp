// Tuner display: visibility and slide-in, the dimmer and the rack tuner.
#include "TunerDisplay.h"

#include "ArtworkStore.h"
#include "EditorPages.h"
#include "Overlays.h"

#include <TunerDigitalFontData.h>
#include <TunerFaceplateData.h>

#include <cmath>

namespace
{
// Milliseconds from a high-resolution counter; the values matter only as differences between two
// calls.
double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

int roundHalfAway (float v) { return (int) std::lroundf (v); }

// The rack falls from just above the window to its resting place in this time.
constexpr double kSlideMs = 280.0;
constexpr int kRestingY = 520;
constexpr int kStartY = -180;

// The design space the rack is drawn in.
constexpr float kRackWidth = 1800.0f;
constexpr float kRackHeight = 180.0f;

const juce::Colour kInTuneColour (0xff25ef39);
const juce::Colour kReadingColour (0xfff0f4f2);
const juce::Colour kDarkLedColour (0xff343a3c);
const juce::Colour kGuideColour (0xff777c7d);
const juce::Colour kTickColour (0xffa7acad);
const juce::Colour kScaleLabelColour (0xffd8dddd);
const juce::Colour kIdleColour (0xff747a7b);

// Indexed by MIDI note modulo 12, so C has to come first: note 69 gives index 9, "A". paint()
// takes a two-character name to mean a sharp.
const char* const kNoteNames[12] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

// The note's letter in the big window, sharp and octave in the small ones.
const juce::Rectangle<float> kLetterArea (184, 40, 84, 100);
const juce::Rectangle<float> kSharpArea (250, 45, 30, 33);
const juce::Rectangle<float> kOctaveArea (266, 103, 30, 31);
const juce::Rectangle<float> kCentsArea (1480, 49, 150, 50);
const juce::Rectangle<float> kCentsCaptionArea (1480, 101, 150, 30);
const juce::Rectangle<float> kIdleNoteArea (185, 48, 115, 82);
} // namespace

int tunerSlideDesignY (double elapsedMs)
{
    const double d = juce::jlimit (0.0, 1.0, elapsedMs / kSlideMs);
    // The distance left shrinks with the fourth power of the time left: at 140 ms d is 0.5, e is
    // 0.0625 and the result is 0.9375 * 700 - 180 = 476.25, so 476.
    const double e = std::pow (1.0 - d, 4.0);
    // Ties go to even, as the default rounding mode does.
    return (int) std::nearbyint ((1.0 - e) * (kRestingY - kStartY) + kStartY);
}

//==============================================================================
void TunerDisplaySmoother::update (float frequencyHz, float elapsedMs)
{
    // A step counts as 1 to 100 ms however late the timer runs, so one stalled step adds at most
    // 100 ms to the counters below.
    const float dt = juce::jlimit (1.0f, 100.0f, elapsedMs);

    // Accepted readings run from 38 to 1000 Hz, MIDI notes 27 to 83, so a real note is never
    // negative and -1 can stand for no note.
    if (! std::isfinite (frequencyHz) || frequencyHz > 1000.0f || frequencyHz < 38.0f)
    {
        // A short dropout keeps the last reading; a long one clears it.
        pendingNote = -1;
        pendingMs = 0.0f;
        invalidMs += dt;
        if (invalidMs >= 100.0f)
        {
            note = -1;
            cents = 0.0f;
            inTune = false;
            pendingMs = 0.0f;
            invalidMs = 0.0f;
        }
        return;
    }

    invalidMs = 0.0f;
    const float m = 12.0f * std::log2 (frequencyHz / 440.0f) + 69.0f;
    const int nearest = roundHalfAway (m);

    int newNote = nearest;
    bool smoothed = false;
    if (note < 0)
    {
        newNote = nearest;
    }
    else if (std::abs (m - (float) note) < 0.55f)
    {
        // The current note holds up to 0.55 semitone away.
        newNote = note;
        // Old and new cents refer to the same note here, so the value may glide. With note 69 and
        // m at 69.53 the nearest note is already 70, yet 69 stays.
        smoothed = true;
    }
    else
    {
        // Another note must stay nearest for 50 ms before the display moves.
        if (nearest == pendingNote)
        {
            pendingMs += dt;
        }
        else
        {
            // The step that first sees a candidate counts in full. With 16 ms steps the total goes
            // 16, 32, 48, 64, so the fourth step in a row switches the note.
            pendingNote = nearest;
            pendingMs = dt;
        }
        if (pendingMs < 50.0f)
            return;
        newNote = nearest;
    }

    pendingNote = -1;
    pendingMs = 0.0f;
    // The held note may be up to 55 cents away, more than the scale shows, hence the limit.
    const float c = juce::jlimit (-50.0f, 50.0f, 100.0f * (m - (float) newNote));

    float window = 1.0f;
    if (smoothed)
    {
        // Exponential smoothing with a 100 ms time constant, based on dt so that the speed doesn't
        // depend on the tick rate: a 16 ms step covers about 15 % of the gap.
        cents += (c - cents) * (1.0f - std::exp (-dt / 100.0f));
        // The light comes on within 1 cent and goes out only beyond 2, so it doesn't flicker at
        // the edge.
        window = inTune ? 2.0f : 1.0f;
    }
    else
    {
        // The old cents belong to another note or to none, so gliding from them would show a false
        // deviation.
        cents = c;
    }

    note = newNote;
    inTune = std::abs (cents) <= window;
}

//==============================================================================
TunerDimmerComponent::TunerDimmerComponent()
{
    setName ("Tuner background dimmer");
    setInterceptsMouseClicks (false, false);
}

void TunerDimmerComponent::paint (juce::Graphics& g) { g.fillAll (juce::Colours::black.withAlpha (0.66f)); }

//==============================================================================
RackTunerComponent::RackTunerComponent (KELPWIREAudioProcessor& p) : processor (p)
{
    setName ("Halvex rack tuner");
    setTitle ("Chromatic tuner");

    const auto plate = juce::SharedResourcePointer<kelpwire::editor::ArtworkStore>()->get (
        TunerFaceplateData::png, (size_t) TunerFaceplateData::pngSize);
    // An invalid image leaves faceplate null; resized() then makes no scaled copy and paint()
    // draws the readings without a plate.
    if (plate.isValid())
        faceplate = plate.getClippedImage ({ 30, 230, 2112, 234 });

    digitalTypeface = juce::Typeface::createSystemTypefaceFor (TunerDigitalFontData::ttf,
                                                               (size_t) TunerDigitalFontData::ttfSize);
    setInterceptsMouseClicks (true, true);
}

RackTunerComponent::~RackTunerComponent() { stopTimer(); }

juce::Font RackTunerComponent::digitalFont (float height) const
{
    // Without the embedded font the readings fall back to a bold sans serif.
    if (digitalTypeface == nullptr)
        return juce::Font (height, juce::Font::bold);
    return juce::Font (digitalTypeface).withHeight (height);
}

void RackTunerComponent::resized()
{
    if (getWidth() <= 0 || getHeight() <= 0 || ! faceplate.isValid())
        return;

    // Rescaled once per size, so each paint draws it unscaled.
    scaledFaceplate = juce::Image (juce::Image::ARGB, getWidth(), getHeight(), true);
    juce::Graphics g (scaledFaceplate);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImage (faceplate, scaledFaceplate.getBounds().toFloat());
}

void RackTunerComponent::visibilityChanged()
{
    if (isVisible())
    {
        // Each showing starts from an empty smoother, so the note from last time doesn't reappear.
        // lastTickMs is set before tick() so that the hidden time isn't counted as a step.
        smoother = {};
        lastTickMs = nowMs();
        tick();
        startTimerHz (60);
    }
    else
    {
        stopTimer();
    }
}

void RackTunerComponent::timerCallback() { tick(); }

void RackTunerComponent::tick()
{
    // The state before the step, compared below: a short dropout or a pending note leaves it
    // unchanged and costs no repaint.
    const int oldNote = smoother.note;
    const float oldCents = smoother.cents;
    const bool oldInTune = smoother.inTune;
    const double now = nowMs();

    if (processor.tunerEnabled.load())
    {
        smoother.update (processor.tunerFrequency.load(), (float) (now - lastTickMs));
        lastTickMs = now;
        if (smoother.note != oldNote)
        {
            repaint();
            return;
        }
    }
    else
    {
        smoother = {};
        lastTickMs = now;
        if (oldNote != -1)
        {
            repaint();
            return;
        }
    }

    // inTune is compared on its own because a tiny move can flip it: going from 1.01 to 0.99 cents
    // is under the 0.03 limit but turns the light on.
    if (std::abs (oldCents - smoother.cents) > 0.03f || oldInTune != smoother.inTune)
        repaint();
}

void RackTunerComponent::paint (juce::Graphics& g)
{
    // Drawn before the transform because this copy is already in component pixels; everything
    // after it uses design units.
    if (scaledFaceplate.isValid())
        g.drawImageAt (scaledFaceplate, 0, 0);
    g.addTransform (juce::AffineTransform::scale ((float) getWidth() / kRackWidth, (float) getHeight() / kRackHeight));

    const bool hasNote = smoother.note >= 0;
    const auto colour = smoother.inTune ? kInTuneColour : kReadingColour;
    // While in tune the centre LED is lit even if cents stands at 1.6, so the light and the row
    // agree.
    const int litLed = smoother.inTune ? 0 : juce::jlimit (-50, 50, (int) std::nearbyint (smoother.cents));

    g.setColour (kGuideColour);
    g.drawLine (340.0f, 42.0f, 340.0f, 140.0f, 1.0f);
    g.drawLine (1460.0f, 42.0f, 1460.0f, 140.0f, 1.0f);

    // The LED row, -50 to +50 cents.
    for (int i = -50; i <= 50; ++i)
    {
        // One LED per cent, 10 units apart around x = 900: -50 lands on 400 and +50 on 1400,
        // inside the guide lines.
        const float x = 900.0f + 10.0f * (float) i;
        if (hasNote && i == litLed)
        {
            g.setColour (colour.withAlpha (0.1f));
            g.fillRect (x - 8.0f, 51.0f, 16.0f, 45.0f);
            g.setColour (colour.withAlpha (0.18f));
            g.fillRect (x - 5.0f, 54.0f, 10.0f, 39.0f);
            g.setColour (colour);
        }
        else
        {
            g.setColour (kDarkLedColour);
        }
        g.fillRect (x - 3.0f, 57.0f, 6.0f, 33.0f);
    }

    // The cents scale.
    g.setFont (digitalFont (22.0f));
    for (int v = -50; v <= 50; v += 10)
    {
        const float x = 900.0f + 10.0f * (float) v;
        g.setColour (kTickColour);
        g.drawLine (x, 99.0f, x, 112.0f, 1.0f);
        g.setColour (kScaleLabelColour);
        g.drawText ((v > 0 ? "+" : "") + juce::String (v), juce::Rectangle<float> (x - 30.0f, 116.0f, 60.0f, 25.0f),
                    juce::Justification::centred, false);
    }

    if (hasNote)
    {
        g.setColour (colour);
        // Valid only behind hasNote: a note of -1 would index before the table.
        const juce::String name (kNoteNames[smoother.note % 12]);
        g.setFont (digitalFont (106.0f));
        g.drawText (name.substring (0, 1), kLetterArea, juce::Justification::centred, false);

        g.setFont (digitalFont (30.0f));
        if (name.length() == 2)
            g.drawText ("#", kSharpArea, juce::Justification::centred, false);
        // Note 69 gives 69 / 12 - 1 = 4, the usual A4.
        g.drawText (juce::String (smoother.note / 12 - 1), kOctaveArea, juce::Justification::centred, false);

        const int roundedCents = roundHalfAway (smoother.cents);
        g.setFont (digitalFont (34.0f));
        g.drawText ((roundedCents > 0 ? "+" : "") + juce::String (roundedCents), kCentsArea,
                    juce::Justification::centred, false);
    }
    else
    {
        g.setColour (kIdleColour);
        g.setFont (digitalFont (58.0f));
        g.drawText ("--", kIdleNoteArea, juce::Justification::centred, false);
        g.setFont (digitalFont (34.0f));
        g.drawText ("--", kCentsArea, juce::Justification::centred, false);
    }
    g.setFont (digitalFont (22.0f));
    g.drawText ("CENTS", kCentsCaptionArea, juce::Justification::centred, false);
}

//==============================================================================
void KELPWIREAudioProcessorEditor::refreshTunerVisibility()
{
    // The slide moves only when this runs: each call places the rack from the time since the
    // switch, so it has to be called repeatedly while tunerAnimating is set.
    const bool shown = audioProcessor.tunerEnabled.load();
    const double now = nowMs();
    // Only a change restarts the clock; restarting it on every call would hold the rack at its
    // starting height.
    if (shown != tunerShown)
    {
        tunerShown = shown;
        tunerAnimating = shown;
        tunerChangeTime = now;
    }

    if (shown && rackTuner != nullptr)
    {
        const double elapsed = now - tunerChangeTime;
        const int y = tunerSlideDesignY (elapsed);
        // At scale 0.5 with no offset the resting rack sits at 50, 260 and measures 900 by 90.
        // During the slide only y changes, so resized() doesn't rescale the faceplate on each
        // step.
        rackTuner->setBounds (roundHalfAway (100.0f * scale) + offsetX, roundHalfAway ((float) y * scale) + offsetY,
                              roundHalfAway (1800.0f * scale), roundHalfAway (180.0f * scale));
        tunerAnimating = elapsed < kSlideMs;
    }

    // A fast timer while something moves.
    const bool sliding = pageSlide != nullptr && pageSlide->isVisible();
    const int rate = (tunerAnimating || sliding) ? 60 : 30;
    // Starting a running timer restarts its countdown, so it is left alone while the interval, 16
    // or 33 ms, is right.
    if (getTimerInterval() != 1000 / rate)
        startTimerHz (rate);

    if (tunerDimmer != nullptr)
        tunerDimmer->setVisible (shown);
    // Shown after its bounds are set, so it doesn't flash at an old place; the change also runs
    // its visibilityChanged(), which starts or stops its timer.
    if (rackTuner != nullptr)
        rackTuner->setVisible (shown);

    if (! shown || tunerDimmer == nullptr || rackTuner == nullptr)
        return;

    // The dimmer right under the rack, both above everything but the
    // overlays and the value bubble. Dialogs count as overlays: when the
    // window is its own top-level component they are its children, and the
    // tuner must not cover a question. The framework's resize corner stays
    // on top of everything and does not count.
    const auto isOverlay = [] (juce::Component* c) {
        return dynamic_cast<InfoOverlay*> (c) != nullptr || dynamic_cast<ModalOverlay*> (c) != nullptr;
    };
    const auto isExempt = [this, &isOverlay] (juce::Component* c) {
        return c == valuePopup.get() || c->isAlwaysOnTop() || isOverlay (c);
    };
    int top = -1;
    for (int i = getNumChildComponents(); --i >= 0;)
        if (! isExempt (getChildComponent (i)))
        {
            top = i;
            break;
        }
    // With children page, dimmer, rack, popup, top and rackIndex are both 2 and the dimmer is at
    // 1, so nothing moves. Without this test each call would reorder the children.
    const int rackIndex = getIndexOfChildComponent (rackTuner.get());
    if (rackIndex >= top && getIndexOfChildComponent (tunerDimmer.get()) == rackIndex - 1)
        return;

    // The rack is raised after the dimmer and so ends above it; false leaves the keyboard focus
    // alone.
    tunerDimmer->toFront (false);
    rackTuner->toFront (false);
    // toFront() reorders the child list, so the loop walks a copy. Going from back to front keeps
    // the overlays' order among themselves.
    for (auto* child : juce::Array<juce::Component*> (getChildren().begin(), getChildren().size()))
        if (isOverlay (child))
            child->toFront (false);
}
