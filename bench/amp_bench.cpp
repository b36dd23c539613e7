// The amplifier: processBlock at 48 kHz stereo with the gain between two
// captured settings, so two models run per side (four in all), everything
// else off, each block timed in thread CPU time; and the time to build one
// model window (three loads and prewarms) off the audio thread.
//
//   ./bench/amp_bench --benchmark_min_time=2
//
// The counter `rtf` is the real-time factor: seconds of audio processed per
// second of processing. The built-in model files are used when the plug-in
// carries them; otherwise A2 models of the same shape with random weights.
#include "process_block_loop.h"
#include "AmpModelLoading.h"
#include "PluginProcessor.h"
#include "tests/nam/a2_test_support.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <map>
#include <string>

namespace
{
std::map<std::string, std::string>& generatedFiles()
{
    static std::map<std::string, std::string> files = []
    {
        std::map<std::string, std::string> f;
        for (int m = 1; m <= 9; ++m)
            for (const char* pattern : { "amp%02d.nam", "bamp%02d.nam" })
            {
                auto w = kelpwire::test::A2Weights::random (3, (unsigned) (m * 7 + (pattern[0] == 'b')));
                f[juce::String::formatted (pattern, m).toStdString()] = kelpwire::test::a2File (3, w.flatten()).dump();
            }
        return f;
    }();
    return files;
}

kelpwire::EmbeddedBytes serveGenerated (const char* name)
{
    const auto& files = generatedFiles();
    const auto it = files.find (name);
    if (it == files.end())
        return {};
    return { it->second.data(), it->second.size() };
}

// Uses the built-in models when all eighteen are in the catalogue.
const char* useModels()
{
    for (int m = 1; m <= 9; ++m)
        for (const char* pattern : { "amp%02d.nam", "bamp%02d.nam" })
            if (kelpwire::catalogueBytes (juce::String::formatted (pattern, m).toRawUTF8()).data == nullptr)
            {
                kelpwire::setEmbeddedFileSource (&serveGenerated);
                return "generated A2 models";
            }
    kelpwire::setEmbeddedFileSource (nullptr);
    return "built-in models";
}

void BM_ProcessBlockAmpBlend (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    const auto models = useModels();
    const int block = static_cast<int> (state.range (0));
    constexpr double rate = 48000.0;

    KELPWIREAudioProcessor processor;
    kelpwire::bench::setPlainValue (processor, "ampProfile", 5.5f); // models 5 and 6, half each
    // The amplifier alone: the Default preset's pedal and chamber, the gate
    // and cabinet off (the tone stack and level stages, a few biquads and
    // gains, run with it).
    for (const char* id : { "p1On", "fx2On", "gatebypass", "irenable" })
        kelpwire::bench::setPlainValue (processor, id, juce::String (id) == "gatebypass" ? 1.0f : 0.0f);
    processor.prepareToPlay (rate, block);
    if (processor.amp.activeWindow() == nullptr || processor.amp.activeWindow()->slots[0].right == nullptr)
    {
        state.SkipWithError ("no stereo amplifier window");
        return;
    }

    const auto source = kelpwire::bench::pluckedTestSignal (0.9f);
    kelpwire::bench::runProcessBlockLoop (state, processor, source, block, rate);
    state.SetLabel (models);
}
BENCHMARK (BM_ProcessBlockAmpBlend)->ArgName ("block")->Arg (128)->Arg (512)->UseManualTime()->Unit (benchmark::kMicrosecond);

// One window of three models built from scratch: parse, build, reset and
// prewarm each (with right models: six).
void BM_BuildAmpWindow (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    const auto models = useModels();
    const bool wantRight = state.range (0) != 0;
    KELPWIREAudioProcessor processor;
    processor.prepareToPlay (48000.0, 128);
    int center = 2;
    for (auto _ : state)
    {
        auto window = processor.amp.buildWindow (center, false, wantRight);
        if (window == nullptr)
        {
            state.SkipWithError ("window build failed");
            break;
        }
        center = center == 8 ? 2 : center + 3;
        benchmark::DoNotOptimize (window.get());
    }
    state.SetLabel (models);
}
BENCHMARK (BM_BuildAmpWindow)->ArgName ("right")->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
