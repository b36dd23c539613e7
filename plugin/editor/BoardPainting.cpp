// Board page painting: pedal tiles, bays, badges, order strip, unit labels.
#include "BoardPainting.h"
#include "BoardUnits.h"

void KELPWIREAudioProcessorEditor::paintBoardPage (juce::Graphics&) {}
void KELPWIREAudioProcessorEditor::paintEmptyPedalBay (juce::Graphics&, int, bool) {}
void KELPWIREAudioProcessorEditor::paintPedalBadges (juce::Graphics&, int) {}
void KELPWIREAudioProcessorEditor::drawPedalOrderStrip (juce::Graphics&) {}
void KELPWIREAudioProcessorEditor::paintUnitLabels (juce::Graphics&, const BoardUnit&, const BoardLabel*, int) {}
juce::Rectangle<int> KELPWIREAudioProcessorEditor::reverbTypeLabelBounds() const { return {}; }
juce::Rectangle<int> KELPWIREAudioProcessorEditor::echoDivisionLabelBounds() const { return {}; }
juce::Rectangle<int> KELPWIREAudioProcessorEditor::pedalSlotBay (int) const { return {}; }
