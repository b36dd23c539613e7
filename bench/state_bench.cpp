// Loading host state chunks, and opening the window on a state without a
// preset name with thousands of user presets in the folder.
//
//   tools/with_display.sh ./bench/state_bench --benchmark_counters_tabular=true
//
// BM_LoadState/0: the largest state the plug-in saves (every MIDI target
// bound); /1: the largest attribute flood a chunk may hold (distinct names
// new to the framework's string pool in every iteration, as a fresh project
// would bring them); /2: 262,144 distinct names, refused before the parser.
// Counters: the chunk's bytes and attributes.
// BM_OpenWindowOnNamelessState/N: the window's construction with N user
// presets (as the plug-in saves them) in a private preset folder.
// BM_LongNameChunkThenWindow: a chunk naming its preset with ten million
// characters, loaded, then the window opened; counter: the name's length kept.
#include "PluginEditor.h"
#include "XmlGate.h"
#include "xml_chunk.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

using kelpwire::test::attributeFloodText;
using kelpwire::test::xmlChunkFromText;

namespace
{
juce::MemoryBlock largestSavedState (KELPWIREAudioProcessor& p)
{
    juce::ValueTree bindings ("MidiMappings");
    for (int i = 0; i < p.midiControlMap.targetCount; ++i)
    {
        juce::ValueTree binding ("Binding");
        binding.setProperty ("parameter", p.midiControlMap.entries[static_cast<size_t> (i)].id, nullptr);
        binding.setProperty ("key", 0x3F00 + 1 + i % 128, nullptr);
        bindings.appendChild (binding, nullptr);
    }
    p.midiControlMap.restore (bindings);
    juce::MemoryBlock chunk;
    p.getStateInformation (chunk);
    return chunk;
}

int countAttributes (const juce::MemoryBlock& chunk)
{
    int count = 0;
    const auto* text = static_cast<const char*> (chunk.getData());
    for (size_t i = 9; i < chunk.getSize(); ++i)
        count += text[i] == '=' && text[i - 1] != ' ' ? 1 : 0;
    return count;
}

void BM_LoadState (benchmark::State& state)
{
    KELPWIREAudioProcessor processor;
    const auto saved = largestSavedState (processor);
    const int kind = static_cast<int> (state.range (0));
    int iteration = 0;
    juce::MemoryBlock chunk = saved;
    for (auto _ : state)
    {
        if (kind != 0)
        {
            state.PauseTiming();
            std::string prefix = "i"; // (appended: GCC 12 warns wrongly about "i" + std::string)
            prefix += std::to_string (iteration++);
            prefix += 'n';
            chunk = xmlChunkFromText (attributeFloodText (kind == 1 ? kelpwire::xml::kStateLimits.maxAttributes : 262'144, prefix));
            state.ResumeTiming();
        }
        processor.setStateInformation (chunk.getData(), static_cast<int> (chunk.getSize()));
    }
    state.counters["bytes"] = static_cast<double> (chunk.getSize());
    state.counters["attributes"] = countAttributes (chunk);
}
BENCHMARK (BM_LoadState)->Arg (0)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);

void BM_OpenWindowOnNamelessState (benchmark::State& state)
{
    const auto home = juce::File::createTempFile ("kelpwire-bench-home");
    const auto oldHome = juce::SystemStats::getEnvironmentVariable ("HOME", {});
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    const auto folder = home.getChildFile ("Documents/KELPWIRE/Presets");
    folder.createDirectory();

    KELPWIREAudioProcessor processor;
    for (int i = 0; i < state.range (0); ++i)
    {
        auto preset = processor.apvts.copyState();
        preset.setProperty ("kelpWireCurrentPresetName", "Preset " + juce::String (i), nullptr);
        preset.getChild (i % preset.getNumChildren()).setProperty ("value", 0.001 * i, nullptr);
        preset.createXml()->writeTo (folder.getChildFile ("Preset " + juce::String (i) + ".preset"));
    }
    processor.apvts.state.removeProperty ("kelpWireCurrentPresetName", nullptr);

    // The first window of a process loads the fonts and images; not counted.
    KELPWIREAudioProcessorEditor (processor).getWidth();

    for (auto _ : state)
    {
        KELPWIREAudioProcessorEditor editor (processor);
        benchmark::DoNotOptimize (editor.getWidth());
    }

    setenv ("HOME", oldHome.toRawUTF8(), 1);
    home.deleteRecursively();
}
BENCHMARK (BM_OpenWindowOnNamelessState)->Arg (0)->Arg (3000)->Unit (benchmark::kMillisecond);

// A chunk whose preset name is ten million characters long, then the window.
void BM_LongNameChunkThenWindow (benchmark::State& state)
{
    KELPWIREAudioProcessor processor;
    KELPWIREAudioProcessorEditor (processor).getWidth();
    const auto chunk = xmlChunkFromText ("<PARAMS kelpWireCurrentPresetName=\"" + std::string (10'000'000, 'x')
                                      + "\"><PARAM id=\"input\" value=\"-6\"/></PARAMS>");
    for (auto _ : state)
    {
        processor.setStateInformation (chunk.getData(), static_cast<int> (chunk.getSize()));
        KELPWIREAudioProcessorEditor editor (processor);
        benchmark::DoNotOptimize (editor.getWidth());
    }
    state.counters["name"] = processor.apvts.state.getProperty ("kelpWireCurrentPresetName").toString().length();
}
BENCHMARK (BM_LongNameChunkThenWindow)->Unit (benchmark::kMillisecond);
} // namespace
