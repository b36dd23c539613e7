#pragma once

// Built-in cabinets for the processor tests: impulses of 0.5, 0.6 and 0.7 in
// place of "CAB1.wav" .. "CAB3.wav", served with the test amplifier models.

#include "amp_test_support.h"
#include "cabinet_test_support.h"

#include <array>
#include <string>

namespace kelpwire::test
{
struct ServeTestCabinets : ServeTestModels
{
    std::array<juce::MemoryBlock, 3> cabs;
    ServeTestCabinets()
    {
        for (int k = 0; k < 3; ++k)
        {
            cabs[(size_t) k] = encodeAudio (impulseResponse (2, 256, 0.5f + 0.1f * k), 48000, FileFormat::wav, 32);
            TestModelFiles::instance().set (juce::String::formatted ("CAB%d.wav", k + 1).toStdString(),
                                            std::string (static_cast<const char*> (cabs[(size_t) k].getData()),
                                                         cabs[(size_t) k].getSize()));
        }
    }
};
} // namespace kelpwire::test
