#pragma once

#include "PluginEditor.h"

// The editor's preset store: factory presets, user ".preset" files, the
// combined list the arrow buttons step through.

using FactoryPresetMap = std::map<juce::String, std::vector<std::pair<juce::String, juce::ValueTree>>>;

// One row of the combined factory-and-user preset list.
struct PresetEntry
{
    juce::String name;
    bool isFactory = false;
    juce::File file;
    juce::ValueTree tree;
    juce::String category;
};

std::vector<juce::String> getOrderedFactoryCategories (const FactoryPresetMap& factory);
std::vector<PresetEntry> buildCombinedPresetList (const FactoryPresetMap& factory,
                                                  const juce::Array<juce::File>& userFiles);
// The Open menu's result: 1 "Default", 1000 + k the k-th factory preset in
// menu order, 2000 + k the k-th user file of a fresh listing; anything else
// (0 when dismissed, the "(empty)" items) does nothing.
void applyPresetMenuChoice (KELPWIREAudioProcessorEditor& editor, int id);

juce::ValueTree makeFactoryPresetValueTree (const std::vector<std::pair<const char*, float>>& values);

// The factory presets by category: the four coded ones ("Quorvane") and the
// rows of the compiled table that parse.
FactoryPresetMap makeFactoryPresetMap();
