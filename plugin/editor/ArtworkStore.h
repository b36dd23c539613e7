#pragma once

#include <juce_graphics/juce_graphics.h>

#include <map>
#include <mutex>

namespace kelpwire::editor
{
// The window's decoded artwork. Each embedded image is decoded once and then
// shared by every window of every instance (a juce::Image shares its pixels,
// so handing out copies costs nothing). Each processor holds the store through
// a juce::SharedResourcePointer, so it lives from the first instance to the
// last and is freed with them when the host unloads the plug-in.
//
// The framework's ImageCache is not used for this: it purges on a timer of its
// own, and that timer is still running when the framework shuts down at unload
// (on the host's thread), which trips the framework's timer assertion.
//
// Called from the message thread (windows, their components, tests); the lock
// covers a host that opens windows from more than one thread. The audio thread
// never touches it.
class ArtworkStore
{
public:
    // The image decoded from `size` embedded bytes at `data`; null when they do
    // not decode. Keyed by the address, which is fixed for the module's life.
    juce::Image get (const void* data, size_t size);

private:
    std::mutex lock;
    std::map<const void*, juce::Image> images;
};
} // namespace kelpwire::editor
