#pragma once

#include "PluginEditor.h"

// Drives the value popup: shown when a drag starts, re-worded and re-placed on
// every value change while shown, hidden when the drag ends. A value change
// without a drag (automation, MIDI) only rewrites the hidden label's text.
class SliderValueListenerImpl : public juce::Slider::Listener
{
public:
    explicit SliderValueListenerImpl (KELPWIREAudioProcessorEditor* e) : editor (e) {}

    void sliderValueChanged (juce::Slider* slider) override;
    void sliderDragStarted (juce::Slider* slider) override;
    void sliderDragEnded (juce::Slider* slider) override;

    KELPWIREAudioProcessorEditor* editor = nullptr; // null: does nothing
};

namespace kelpwire::editor
{
// The popup's text for a slider at its current value: the parameter's own text
// when it has a unit, else the value; a 0 to 10 setting for board knobs, the
// chamber type name, or the echo division while the echo is synced.
// `echoSyncOn` is the raw fx1Sync value, or null when there is none.
juce::String valuePopupText (juce::Slider& slider, bool isEchoTimeKnob, const std::atomic<float>* echoSyncOn);

// The popup's bounds in the editor for a slider at `sliderInEditor`, in an
// editor of size `editorSize`.
juce::Rectangle<int> valuePopupBounds (juce::Rectangle<int> sliderInEditor, juce::Point<int> editorSize);
} // namespace kelpwire::editor
