#pragma once

#include "PluginEditor.h"

// Painting of the pedal and effects pages over their background.

// One text anchored in a unit, in percent of the unit's width and height.
struct KELPWIREAudioProcessorEditor::BoardLabel
{
    float xPercent = 0.0f;
    float yPercent = 0.0f;
    juce::String text;
    bool small = false;
};
