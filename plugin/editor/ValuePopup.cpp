// The value popup: a small label over the knob being dragged.
#include "ValuePopup.h"
#include "BoardUnits.h"

#include "effects/FxChamber.h"
#include "effects/FxEcho.h"

#include <cmath>

void SliderValueListenerImpl::sliderValueChanged (juce::Slider* slider)
{
    if (editor != nullptr)
        editor->updateValuePopupForSlider (slider);
}

void SliderValueListenerImpl::sliderDragStarted (juce::Slider* slider)
{
    if (editor != nullptr)
        editor->showValuePopupForSlider (slider);
}

void SliderValueListenerImpl::sliderDragEnded (juce::Slider*)
{
    // The popup is shared, so it doesn't matter which slider was released.
    if (editor != nullptr)
        editor->hideValuePopup();
}

namespace kelpwire::editor
{
namespace
{
// A parameter text with a unit or a word in it; "0.35" or "-66.60" is numeric.
bool hasNonNumericCharacter (const juce::String& s)
{
    // Spaces and plus signs count too, so "350 ms" and "+3.0" both pass as worded text; an empty
    // string doesn't.
    for (auto c : s)
        if (! (juce::CharacterFunctions::isDigit (c) || c == ',' || c == '-' || c == '.'))
            return true;
    return false;
}
} // namespace

juce::String valuePopupText (juce::Slider& slider, bool isEchoTimeKnob, const std::atomic<float>* echoSyncOn)
{
    const double v = slider.getValue();

    juce::String text;
    if (slider.getMinimum() < slider.getMaximum() && slider.getInterval() >= 1.0)
        text = juce::String ((juce::int64) std::llround (v));
    else
        text = juce::String (v, 2);

    const auto parameterText = slider.getTextFromValue (v);
    if (parameterText.isNotEmpty() && hasNonNumericCharacter (parameterText))
        text = parameterText;

    // A slider without this property keeps the text chosen above; with it, that text is replaced.
    const auto format = slider.getProperties().getWithDefault ("boardFmt", juce::var()).toString();
    if (format.isNotEmpty())
    {
        if (format == "type")
        {
            text = gravik::dsp::FxChamber::typeName (juce::jlimit (0, 3, (int) std::lround (v)));
        }
        else
        {
            // Position along the track, skew included, shown on a 0 to 10 dial: a proportion of
            // 0.35 reads 3.5.
            const double p = juce::jlimit (0.0, 1.0, slider.valueToProportionOfLength (v));
            text = juce::String (p * 10.0, 1);
        }

        if (isEchoTimeKnob && echoSyncOn != nullptr && echoSyncOn->load() > 0.5f)
        {
            // The knob's 0 to 1 value picks one of 21 divisions: 0.33 * 20 = 6.6 rounds to index
            // 7.
            const auto clamped = juce::jlimit (0.0f, 1.0f, (float) v);
            const int index = juce::jlimit (0, 20, (int) std::lroundf (clamped * 20.0f));
            text = gravik::dsp::FxEcho::divisionName (index);
        }
    }
    return text;
}

juce::Rectangle<int> valuePopupBounds (juce::Rectangle<int> sb, juce::Point<int> editorSize)
{
    const int w = juce::jmax (60, sb.getWidth());
    int x = sb.getX() + sb.getWidth() / 2 - w / 2;
    int y = sb.getY();
    // The 24-pixel label sits with a 6-pixel gap above the slider, or the same gap below it when
    // the slider starts less than 30 pixels from the top.
    if (y < 30)
        y += sb.getHeight() + 6;
    else
        y -= 30;

    // The right and bottom limits come first, so in an editor too small for both, the 4-pixel
    // margin at the left and top wins.
    x = juce::jmin (x, editorSize.x - w - 4);
    if (x < 4)
        x = 4;
    y = juce::jmin (y, editorSize.y - 28);
    if (y < 4)
        y = 4;
    return { x, y, w, 24 };
}
} // namespace kelpwire::editor

void KELPWIREAudioProcessorEditor::updateValuePopupForSlider (juce::Slider* slider)
{
    if (slider == nullptr || valuePopup == nullptr)
        return;

    // The emptiness tests have to come before the indexing, which would be undefined on an empty
    // list.
    const bool isEchoTimeKnob = ! fxUnits.empty() && ! fxUnits[0].knobs.empty() && fxUnits[0].knobs[0].get() == slider;
    const auto* sync = audioProcessor.apvts.getRawParameterValue ("fx1Sync");
    valuePopup->setText (kelpwire::editor::valuePopupText (*slider, isEchoTimeKnob, sync), juce::dontSendNotification);

    if (valuePopup->isVisible())
    {
        // Both positions are taken on screen, so the difference is right however deeply the slider
        // is nested.
        const auto sb = slider->getScreenBounds().translated (-getScreenX(), -getScreenY());
        valuePopup->setBounds (kelpwire::editor::valuePopupBounds (sb, { getWidth(), getHeight() }));
        valuePopup->toFront (false);
    }
}

void KELPWIREAudioProcessorEditor::showValuePopupForSlider (juce::Slider* slider)
{
    if (slider == nullptr || valuePopup == nullptr)
        return;

    // Writes the text; while the popup is still hidden that call skips placing it, so the bounds
    // are set below, before it appears.
    updateValuePopupForSlider (slider);
    const auto sb = slider->getScreenBounds().translated (-getScreenX(), -getScreenY());
    valuePopup->setBounds (kelpwire::editor::valuePopupBounds (sb, { getWidth(), getHeight() }));
    valuePopup->setVisible (true);
    valuePopup->toFront (false);
}

void KELPWIREAudioProcessorEditor::hideValuePopup()
{
    if (valuePopup != nullptr)
        valuePopup->setVisible (false);
}
