// Fuzz entry for user preset files: arbitrary bytes are written to a
// ".preset" file, read as the window reads one and, when it holds a usable
// value, applied as the window applies a preset. Every input must be refused
// or applied without a crash, a sanitizer finding or a parameter left outside
// its range, and the state saved afterwards must load again with the same
// values.
//
// Built as a libFuzzer target with clang (KELPWIRE_BUILD_FUZZERS) and, in every
// build, as a replay program that runs the seed corpus once under ctest.

#include "PluginProcessor.h"
#include "parameter_checks.h"
#include "PresetFileReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Made once and never destroyed: a fuzz program ends by exiting, and the
    // framework's singletons must not be torn down under a live processor.
    struct Fixture
    {
        juce::ScopedJuceInitialiser_GUI framework;
        KELPWIREAudioProcessor processor;
        KELPWIREAudioProcessor reloaded;
    };
    static auto* fixture = new Fixture();
    auto& processor = fixture->processor;

    // One file per process, rewritten for every input.
    static const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                 .getChildFile ("kelpwire-preset-fuzz-" + juce::String (static_cast<int> (::getpid())))
                                 .withFileExtension ("preset");
    if (! file.replaceWithData (data, size))
        std::abort();

    juce::String error;
    const auto tree = kelpwire::readPresetFile (file, error);
    if (tree.isValid() != error.isEmpty())
        std::abort();
    if (! tree.isValid() || ! processor.holdsUsableParameter (tree))
        return 0;

    // Never prepared, so the preset applies at once rather than at a dip.
    processor.applyPreset (tree, file.getFileNameWithoutExtension());

    kelpwire::fuzz::abortUnlessParametersInRange (processor);

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    fixture->reloaded.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    const auto& a = processor.getParameters();
    const auto& b = fixture->reloaded.getParameters();
    for (int i = 0; i < a.size(); ++i)
        if (a[i]->getValue() != b[i]->getValue())
            std::abort();
    return 0;
}
