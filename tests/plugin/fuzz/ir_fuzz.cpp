// Fuzz entry for the user impulse-response reader: arbitrary bytes are written
// to a file and read as the user's response would be. Every input must be
// refused or give a finite response of at most four seconds on two channels,
// without a crash, a sanitizer finding or a long stall.
//
// Built as a libFuzzer target with clang (KELPWIRE_BUILD_FUZZERS) and, in every
// build, as a replay program that runs the seed corpus once under ctest.

#include "CabinetStage.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // The framework picks the readers to try by the file's extension: the
    // first byte chooses it ("aifc", which no format claims, leaves the
    // choice to the file's first bytes), the rest is the file. One file per
    // process, rewritten for every input.
    if (size == 0)
        return 0;
    static const char* const extensions[] = { "wav", "aiff", "flac", "ogg", "aifc" };
    static const auto base = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                 .getChildFile ("kelpwire-ir-fuzz-" + juce::String (static_cast<int> (::getpid())));
    const auto file = base.withFileExtension (extensions[data[0] % 5]);
    if (! file.replaceWithData (data + 1, size - 1))
        std::abort();

    if (const auto response = kelpwire::cabinet::readUserResponse (file))
    {
        const auto& buffer = response->buffer;
        if (buffer.getNumChannels() != 2 || buffer.getNumSamples() <= 0
            || buffer.getNumSamples() > std::llround (4.0 * response->sampleRate) || ! std::isfinite (response->gainDb))
            std::abort();
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (! std::isfinite (buffer.getSample (ch, i)))
                    std::abort();
    }
    return 0;
}
