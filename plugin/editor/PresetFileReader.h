#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace kelpwire
{
// The largest user preset file read. A preset written by the plug-in is about
// 5 KB; anything near this size is not one of ours.
inline constexpr juce::int64 kMaxPresetFileBytes = 1 << 20;

// Reads a user ".preset" file into a parameter tree. A preset file is outside
// input: a file that is not a regular file (a FIFO, a device, a link to one),
// larger than the limit (whatever size it claims), not UTF-8, not plain XML
// within the state limits (the gate state chunks pass), or whose root is not a
// PARAMS element gives an invalid tree and a one-line reason in `error`, and
// nothing of it is applied. Never blocks and never reads more than the limit.
juce::ValueTree readPresetFile (const juce::File& file, juce::String& error);

// The bytes of a user preset file, read as readPresetFile reads them: only a
// regular file (a symbolic link is followed) of at most kMaxPresetFileBytes.
// False, with a one-line reason in `error`, for anything else.
bool readPresetFileBytes (const juce::File& file, juce::MemoryBlock& bytes, juce::String& error);
} // namespace kelpwire
