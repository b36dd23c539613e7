#pragma once

// Registration of the pedal board and effects board parameters in the
// plug-in's parameter layout. The IDs are fixed: saved states, presets and
// MIDI bindings refer to them.

#include <array>

#include <juce_audio_processors/juce_audio_processors.h>

namespace gravik::dsp
{
namespace ids
{
    // Contour band gain IDs, band 0 (31.25 Hz) to band 9 (16 kHz).
    inline constexpr std::array<const char*, 10> fx3Band {
        "fx3b31", "fx3b62", "fx3b125", "fx3b250", "fx3b500",
        "fx3b1k", "fx3b2k", "fx3b4k", "fx3b8k", "fx3b16k",
    };
} // namespace ids

// The window page, the order code, pedals 1 to 4 and the three effects (48).
void addBoardParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout);

// The board code and pedals 5 and 6 (11).
void addZelPedalParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout);

// The chain code and pedal 7 (8).
void addZorozParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout);
} // namespace gravik::dsp
