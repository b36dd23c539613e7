// Presets: factory and user presets, applying, saving, stepping, the label.
#include "Presets.h"

std::vector<juce::String> getOrderedFactoryCategories (const FactoryPresetMap&) { return {}; }

std::vector<PresetEntry> buildCombinedPresetList (const FactoryPresetMap&, const juce::Array<juce::File>&)
{
    return {};
}

juce::ValueTree makeFactoryPresetValueTree (const std::vector<std::pair<const char*, float>>&) { return {}; }

void KELPWIREAudioProcessorEditor::buildFactoryPresets() {}
void KELPWIREAudioProcessorEditor::createPresetBar() {}
void KELPWIREAudioProcessorEditor::initialisePresetState() {}
void KELPWIREAudioProcessorEditor::ensureUserPresetDirExists() {}
juce::Array<juce::File> KELPWIREAudioProcessorEditor::listUserPresetFiles() const { return {}; }
void KELPWIREAudioProcessorEditor::applyValueTreePreset (const juce::ValueTree&, const juce::String&) {}
void KELPWIREAudioProcessorEditor::loadPresetFromFile (const juce::File&) {}
void KELPWIREAudioProcessorEditor::saveCurrentPresetToFile (const juce::String&, const juce::File&) {}
juce::String KELPWIREAudioProcessorEditor::sanitizePresetFileName (const juce::String& name) const { return name; }
void KELPWIREAudioProcessorEditor::refreshPresetLabel() {}
void KELPWIREAudioProcessorEditor::onPresetLeftClicked() {}
void KELPWIREAudioProcessorEditor::onPresetRightClicked() {}
