#pragma once

// A gate in front of the framework's XML parser for outside text (host state
// chunks, preset files). The framework's parser, the XmlElement it builds and
// the ValueTree made from it all recurse once per nesting level, and the
// ValueTree conversion looks up every attribute among those before it, so
// deep nesting exhausts the stack and long lists take quadratic time. The
// gate reads the text once, without recursion, and lets through only plain
// XML within set limits; what it refuses is never parsed.
//
// Plain XML is what the framework writes: an optional "<?xml ... ?>"
// declaration, comments and processing instructions before the root element,
// comments inside it, elements with ASCII names and quoted attribute values,
// text, CDATA sections, the five named entities and numeric character
// references. Text the parser would read differently from the gate (a
// malformed tag, an unknown entity, a document type declaration, an
// unterminated comment) is refused rather than guessed at, so the gate's
// count of nesting levels is the parser's.

#include <juce_core/juce_core.h>

namespace kelpwire::xml
{
// Every new attribute name the parser meets goes into the framework's shared
// string pool, whose insert shifts the whole pool: the time grows with the
// square of the number of distinct names in a text. The total attribute count
// and the text's size are bounded for that reason, whatever the element
// limits allow.
struct Limits
{
    int maxDepth = 32;                 // nesting levels, the root element being 1
    int maxElements = 4096;            // elements in the whole text
    int maxAttributesPerElement = 256; // attributes of any one element
    int maxAttributes = 8192;          // attributes in the whole text
    std::size_t maxBytes = 1 << 20;    // the text's length in UTF-8 bytes
};

// Limits for the plug-in's state and preset files: their trees are two or
// three levels deep: the largest the plug-in writes (every MIDI target bound)
// holds about 230 elements and 460 attributes in 9 KB. The largest flood of
// distinct attribute names let through loads in well under a second
// (bench/state_bench.cpp).
inline constexpr Limits kStateLimits {};

// Whether `text` is plain XML (see above) whose root element ends and which
// stays within `limits`. Linear in the length of the text.
bool isPlainXmlWithin (const juce::String& text, const Limits& limits = kStateLimits);

// State and preset trees hold elements only: the text between them, at every
// level, is dropped before the XML becomes a ValueTree (which has no text).
void removeTextElements (juce::XmlElement& element);
} // namespace kelpwire::xml
