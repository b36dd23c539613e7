// Pages and section switches: page change with its slide, tuner and section
// toggles, tab look, page visibility, cab-button and switch refresh.
#include "EditorPages.h"

void PageSlideComponent::advance() {}
void PageSlideComponent::paint (juce::Graphics&) {}

void KELPWIREAudioProcessorEditor::setPage (int) {}
void KELPWIREAudioProcessorEditor::toggleTuner() {}
void KELPWIREAudioProcessorEditor::toggleSectionBypass (int) {}
void KELPWIREAudioProcessorEditor::refreshPageButtons() {}
void KELPWIREAudioProcessorEditor::applyPageVisibility() {}
void KELPWIREAudioProcessorEditor::refreshCabButtonsAndLEDs() {}
void KELPWIREAudioProcessorEditor::syncTransposeControls() {}
void KELPWIREAudioProcessorEditor::hideStandaloneOptionsButton() {}
void KELPWIREAudioProcessorEditor::runStartupCall() {}
