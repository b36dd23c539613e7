// MIDI-learn menus: binding controls, the per-control menu, the overview and
// the Mono/Stereo pickers.
#include "MidiLearnMenus.h"

void KELPWIREAudioProcessorEditor::initialiseMidiControls() {}
void KELPWIREAudioProcessorEditor::bindMidiControl (MidiLearnControl<juce::Slider>&, const juce::String&) {}
void KELPWIREAudioProcessorEditor::bindMidiControl (MidiLearnControl<juce::ImageButton>&, const juce::String&) {}
void KELPWIREAudioProcessorEditor::showMidiMenu (const juce::String&) {}
void KELPWIREAudioProcessorEditor::showMidiOverview (juce::Component*) {}
void KELPWIREAudioProcessorEditor::syncFxModeButtons() {}
