// Board units: construction, placement and lamp refresh of the pedal and
// effect units.
#include "BoardUnits.h"

KELPWIREAudioProcessorEditor::LedLamp::LedLamp() { setInterceptsMouseClicks (false, false); }

void KELPWIREAudioProcessorEditor::LedLamp::paint (juce::Graphics&) {}

void KELPWIREAudioProcessorEditor::createBoardControls() {}

void KELPWIREAudioProcessorEditor::layoutBoardUnit (BoardUnit&) {}

void KELPWIREAudioProcessorEditor::setBoardUnitVisible (BoardUnit&, bool) {}

void KELPWIREAudioProcessorEditor::refreshBoardLamps() {}
