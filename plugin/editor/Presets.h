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
juce::ValueTree makeFactoryPresetValueTree (const std::vector<std::pair<const char*, float>>& values);
