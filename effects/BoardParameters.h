#pragma once

// Registration of the pedal board and effects board parameters in the
// plug-in's parameter layout, with the IDs of ParameterIds.h.

#include "effects/ParameterIds.h"

#include <array>

#include <juce_audio_processors/juce_audio_processors.h>

namespace gravik::dsp
{
// The window page, the order code, pedals 1 to 4 and the three effects (48).
void addBoardParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout);

// The board code and pedals 5 and 6 (11).
void addZelPedalParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout);

// The chain code and pedal 7 (8).
void addZorozParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout);
} // namespace gravik::dsp
