// Pedal-slot editing: menus, badges, dragging and the pedal chain code.
#include "PedalSlotEditing.h"
#include "BoardUnits.h"

void KELPWIREAudioProcessorEditor::mouseMove (const juce::MouseEvent&) {}
void KELPWIREAudioProcessorEditor::mouseExit (const juce::MouseEvent&) {}
void KELPWIREAudioProcessorEditor::mouseDown (const juce::MouseEvent&) {}
void KELPWIREAudioProcessorEditor::mouseDrag (const juce::MouseEvent&) {}
void KELPWIREAudioProcessorEditor::mouseUp (const juce::MouseEvent&) {}

int KELPWIREAudioProcessorEditor::pedalHitTest (juce::Point<int>, int& slot, int& badge) const
{
    slot = -1;
    badge = -1;
    return -1;
}

int KELPWIREAudioProcessorEditor::slotOfPedal (int) const { return -1; }
int KELPWIREAudioProcessorEditor::pedalSlotFromDesignX (int) const { return 0; }
void KELPWIREAudioProcessorEditor::applyPedalOrder() {}
void KELPWIREAudioProcessorEditor::showAddPedalMenu (int) {}
void KELPWIREAudioProcessorEditor::showPedalSlotMenu (int) {}
void KELPWIREAudioProcessorEditor::placePedalInSlot (int, int) {}
void KELPWIREAudioProcessorEditor::removePedalFromSlot (int) {}
void KELPWIREAudioProcessorEditor::writePedalSlotsParam() {}
void KELPWIREAudioProcessorEditor::syncPedalSlotsFromParam() {}
void KELPWIREAudioProcessorEditor::repaintPedalBoard() {}
