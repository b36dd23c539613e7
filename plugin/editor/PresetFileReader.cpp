#include "PresetFileReader.h"

#include "XmlGate.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelpwire
{
// The file is opened without blocking and checked on the open descriptor, so
// a FIFO, a device or a link to one (/dev/zero) is refused before anything is
// read, and a file that grows past the limit while it is read (or whose size
// lies) is refused after reading one byte more than the limit.
bool readPresetFileBytes (const juce::File& file, juce::MemoryBlock& bytes, juce::String& error)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
    {
        error = "the file cannot be read";
        return false;
    }
    struct Closer
    {
        int fd;
        ~Closer() { ::close (fd); }
    } closer { fd };

    struct stat info {};
    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
    {
        error = "it is not a regular file";
        return false;
    }
    if (info.st_size > kMaxPresetFileBytes)
    {
        error = "the file is larger than a preset can be";
        return false;
    }

    bytes.setSize (static_cast<size_t> (kMaxPresetFileBytes) + 1);
    size_t total = 0;
    while (total < bytes.getSize())
    {
        const auto got = ::read (fd, static_cast<char*> (bytes.getData()) + total, bytes.getSize() - total);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
        {
            error = "the file cannot be read";
            return false;
        }
        if (got == 0)
            break;
        total += static_cast<size_t> (got);
    }
    if (total > static_cast<size_t> (kMaxPresetFileBytes))
    {
        error = "the file is larger than a preset can be";
        return false;
    }
    bytes.setSize (total);
    return true;
}

juce::ValueTree readPresetFile (const juce::File& file, juce::String& error)
{
    if (! file.existsAsFile())
    {
        error = "the file does not exist";
        return {};
    }

    juce::MemoryBlock bytes;
    if (! readPresetFileBytes (file, bytes, error))
        return {};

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
    xml::removeTextElements (*element);

    auto tree = juce::ValueTree::fromXml (*element);
    if (! tree.isValid())
        error = "the file is not a preset";
    return tree;
}
} // namespace kelpwire
