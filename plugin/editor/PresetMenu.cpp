// The preset bar's Open menu and the Save and Remove flows.
#include "Presets.h"

void KELPWIREAudioProcessorEditor::onPresetOpenClicked() {}
void KELPWIREAudioProcessorEditor::onPresetSaveClicked() {}
void KELPWIREAudioProcessorEditor::onPresetRemoveClicked() {}
