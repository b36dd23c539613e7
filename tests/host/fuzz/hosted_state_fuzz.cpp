// Fuzz entry for state chunks through the real VST3 boundary: the built bundle
// is hosted in this process by the framework's VST3 hosting, and arbitrary
// bytes are handed to its component as a project's saved chunk would be
// (IComponent::setState). That path runs the framework's VST3 client first
// (its private-data trailer), then the plug-in's own setStateInformation.
// Every input must be applied or refused without a crash, a sanitizer finding,
// a hang, or a parameter left outside its range.
//
// Built only with KELPWIRE_BUILD_FUZZERS (clang); ordinary builds replay the
// seed corpus through kelpwire-host ("chunks" command) under ctest.

#include <juce_audio_utils/juce_audio_utils.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Made once and never destroyed: a fuzz program ends by exiting.
    struct Fixture
    {
        juce::ScopedJuceInitialiser_GUI framework;
        std::unique_ptr<juce::AudioPluginInstance> plugin;

        Fixture()
        {
            juce::VST3PluginFormat format;
            juce::OwnedArray<juce::PluginDescription> types;
            format.findAllTypesForFile (types, KELPWIRE_BUNDLE_PATH);
            juce::String error;
            if (! types.isEmpty())
                plugin = format.createInstanceFromDescription (*types[0], 48000.0, 512, error);
            if (plugin == nullptr)
            {
                std::fprintf (stderr, "cannot host %s: %s\n", KELPWIRE_BUNDLE_PATH, error.toRawUTF8());
                std::abort();
            }
            plugin->prepareToPlay (48000.0, 512);
        }
    };
    static auto* fixture = new Fixture();
    auto& plugin = *fixture->plugin;

    juce::XmlElement state ("VST3PluginState");
    state.createNewChildElement ("IComponent")->addTextElement (juce::MemoryBlock (data, size).toBase64Encoding());
    juce::MemoryBlock hostState;
    juce::AudioProcessor::copyXmlToBinary (state, hostState);
    plugin.setStateInformation (hostState.getData(), static_cast<int> (hostState.getSize()));

    for (auto* parameter : plugin.getParameters())
    {
        const float v = parameter->getValue();
        if (! std::isfinite (v) || v < 0.0f || v > 1.0f)
            std::abort();
    }
    return 0;
}
