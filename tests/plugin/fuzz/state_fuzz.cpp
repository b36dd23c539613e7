// Fuzz entry for the plug-in state: arbitrary bytes are handed to
// setStateInformation as a host would hand a saved chunk. Every input must be
// applied or refused without a crash, a sanitizer finding, or a parameter left
// outside its range; the state saved afterwards must load again.
//
// Built as a libFuzzer target with clang (KELPWIRE_BUILD_FUZZERS) and, in every
// build, as a replay program that runs the seed corpus once under ctest.

#include "PluginProcessor.h"
#include "parameter_checks.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Made once and never destroyed: a fuzz program ends by exiting, and the
    // framework's singletons must not be torn down under a live processor.
    struct Fixture
    {
        juce::ScopedJuceInitialiser_GUI framework;
        KELPWIREAudioProcessor processor;
    };
    static auto* fixture = new Fixture();
    auto& processor = fixture->processor;

    processor.setStateInformation (data, static_cast<int> (std::min<std::size_t> (size, 1u << 24)));

    kelpwire::fuzz::abortUnlessParametersInRange (processor);

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    processor.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    return 0;
}
