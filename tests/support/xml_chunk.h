#pragma once

// The framework's XML-in-binary chunk form ("VC2!", a 32-bit length, the text
// and its terminating zero) around any text, parsable or not: what a host
// hands setStateInformation, so tests and benchmarks can feed it text the
// plug-in would never write.
#include <juce_core/juce_core.h>

#include <string>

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

// State text of `attributes` attributes in all: PARAM elements setting `input`
// to -10, each carrying up to 254 more attributes of distinct names starting
// with `prefix` (a prefix per call makes every name new to the framework's
// string pool). Built as a std::string: appending to a juce::String copies it
// every time.
inline std::string attributeFloodText (int attributes, const std::string& prefix = "n")
{
    std::string text = "<PARAMS>";
    int name = 0;
    while (attributes > 0)
    {
        text += "<PARAM id=\"input\" value=\"-10\"";
        attributes -= 2;
        for (int a = 0; a < 254 && attributes > 0; ++a, --attributes)
        {
            text += ' ';
            text += prefix;
            text += std::to_string (name++);
            text += "=\"\"";
        }
        text += "/>";
    }
    return text + "</PARAMS>";
}
} // namespace kelpwire::test
