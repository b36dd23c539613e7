#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace kelpwire
{
// The largest user preset file read. A preset written by the plug-in is about
// 5 KB; anything near this size is not one of ours.
inline constexpr juce::int64 kMaxPresetFileBytes = 1 << 20;

// Reads a user ".preset" file into a parameter tree. A preset file is outside
// input: a file that is too large, not UTF-8, not plain XML within the state
// limits (the gate state chunks pass), or whose root is not a PARAMS element gives an invalid tree and a
// one-line reason in `error`, and nothing of it is applied.
juce::ValueTree readPresetFile (const juce::File& file, juce::String& error);
} // namespace kelpwire
