#include "PresetFileReader.h"

#include "XmlGate.h"


namespace kelpwire
{
juce::ValueTree readPresetFile (const juce::File& file, juce::String& error)
{
    if (! file.existsAsFile())
    {
        error = "the file does not exist";
        return {};
    }
    if (file.getSize() > kMaxPresetFileBytes)
    {
        error = "the file is larger than a preset can be";
        return {};
    }

    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
    {
        error = "the file cannot be read";
        return {};
    }

    auto* data = static_cast<const char*> (bytes.getData());
    auto size = (int) bytes.getSize();
    if (size >= 3 && juce::CharPointer_UTF8::isByteOrderMark (data))
    {
        data += 3;
        size -= 3;
    }
    if (! juce::CharPointer_UTF8::isValidString (data, size))
    {
        error = "the file is not UTF-8 text";
        return {};
    }

    const auto text = juce::String::fromUTF8 (data, size);
    if (! xml::isPlainXmlWithin (text))
    {
        error = "the file is not a well-formed preset";
        return {};
    }

    const auto element = juce::parseXML (text);
    if (element == nullptr || ! element->hasTagName ("PARAMS"))
    {
        error = "the file is not a preset";
        return {};
    }
    element->deleteAllTextElements();

    auto tree = juce::ValueTree::fromXml (*element);
    if (! tree.isValid())
        error = "the file is not a preset";
    return tree;
}
} // namespace kelpwire
