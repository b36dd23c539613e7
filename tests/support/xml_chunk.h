#pragma once

// The framework's XML-in-binary chunk form ("VC2!", a 32-bit length, the text
// and its terminating zero) around any text, parsable or not: what a host
// hands setStateInformation, so tests and benchmarks can feed it text the
// plug-in would never write.
#include <juce_core/juce_core.h>

namespace kelpwire::test
{
inline juce::MemoryBlock xmlChunkFromText (const juce::String& text)
{
    juce::MemoryBlock block;
    const auto length = static_cast<juce::uint32> (text.getNumBytesAsUTF8() + 1);
    block.append ("\x56\x43\x32\x21", 4);
    block.append (&length, 4);
    block.append (text.toRawUTF8(), length);
    return block;
}
} // namespace kelpwire::test
