// The whole chain at 48 kHz stereo in 128-sample blocks: the Default setting
// (amplifier, EQ and cabinet; pedals and effects off) and every pedal and
// effect on as well. Each run processes 10 s of a guitar-like signal block by
// block and reports the real-time factor, the mean and the worst block time.
//
//   ./bench/chain_bench
//
// The amplifier models and cabinets come from the plug-in's embedded files.
// A build whose catalogue lacks them can take them from a folder instead:
//   KELPWIRE_BENCH_RESOURCES=/path/to/resources ./bench/chain_bench
// (the label says "no amplifier" when no model could be loaded).
#include "process_block_loop.h"
#include "AmpModelLoading.h"
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 128;

// Embedded files from a folder, read once and kept for the process.
kelpwire::EmbeddedBytes folderSource (const char* name)
{
    static std::mutex mutex;
    static std::map<std::string, juce::MemoryBlock> cache;
    const std::lock_guard<std::mutex> lock (mutex);
    auto it = cache.find (name);
    if (it == cache.end())
    {
        juce::MemoryBlock bytes;
        const juce::File file = juce::File (std::getenv ("KELPWIRE_BENCH_RESOURCES")).getChildFile (name);
        if (! file.loadFileAsData (bytes))
            return kelpwire::catalogueBytes (name);
        it = cache.emplace (name, std::move (bytes)).first;
    }
    return { it->second.getData(), it->second.getSize() };
}

void BM_Chain (benchmark::State& state)
{
    // 0: Default setting; 1: every pedal and effect on; 2: and the chamber's
    // shimmer and the transposer as well; 3: the seven pedals alone; 4: the
    // Default setting with its pedal and effect switched off (amplifier, EQ
    // and cabinet alone).
    const int mode = static_cast<int> (state.range (0));
    const bool everything = mode == 1 || mode == 2 || mode == 3;
    if (std::getenv ("KELPWIRE_BENCH_RESOURCES") != nullptr)
        kelpwire::setEmbeddedFileSource (&folderSource);

    KELPWIREAudioProcessor processor;
    if (everything)
    {
        kelpwire::bench::setPlainValue (processor, "pedalChain", static_cast<float> (0x4321));
        for (const char* id : { "p1On", "p2On", "p3On", "p4On", "p5On", "p6On", "p7On", "fx1On", "fx2On", "fx3On" })
            kelpwire::bench::setPlainValue (processor, id, mode == 3 && id[0] == 'f' ? 0.0f : 1.0f);
        for (const char* id : { "fx3b62", "fx3b1k", "fx3b8k" })
            kelpwire::bench::setPlainValue (processor, id, 4.0f);
        kelpwire::bench::setPlainValue (processor, "fx2Shimmer", mode == 2 ? 1.0f : 0.0f);
        kelpwire::bench::setPlainValue (processor, "transposeon", mode == 2 ? 1.0f : 0.0f);
        kelpwire::bench::setPlainValue (processor, "transpose", 7.0f);
    }
    if (mode == 4)
        for (const char* id : { "p1On", "p2On", "p3On", "p4On", "p5On", "p6On", "p7On", "fx1On", "fx2On", "fx3On" })
            kelpwire::bench::setPlainValue (processor, id, 0.0f);
    processor.prepareToPlay (kRate, kBlock);
    const bool amplified = processor.amp.getPublishedWindow() != nullptr;
    const bool cabinet = processor.cabinet.activeIr.load() != nullptr;

    // Ten seconds of a plucked-string-like signal.
    const int total = static_cast<int> (10 * kRate);
    juce::AudioBuffer<float> source (2, total);
    juce::Random random (3);
    for (int i = 0; i < total; ++i)
    {
        const float envelope = std::exp (-3.0f * static_cast<float> (i % 24000) / 24000.0f);
        const float x = envelope * (0.3f * std::sin (0.0288f * static_cast<float> (i)) + 0.02f * (random.nextFloat() - 0.5f));
        source.setSample (0, i, x);
        source.setSample (1, i, x);
    }

    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer midi;
    double worst = 0.0, sum = 0.0;
    int blocks = 0;
    for (auto _ : state)
    {
        worst = sum = 0.0;
        blocks = 0;
        for (int position = 0; position + kBlock <= total; position += kBlock)
        {
            buffer.copyFrom (0, 0, source, 0, position, kBlock);
            buffer.copyFrom (1, 0, source, 1, position, kBlock);
            const auto start = std::chrono::steady_clock::now();
            processor.processBlock (buffer, midi);
            const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
            worst = std::max (worst, seconds);
            sum += seconds;
            ++blocks;
        }
    }

    const double audioSeconds = static_cast<double> (blocks) * kBlock / kRate;
    state.counters["rtf"] = audioSeconds / sum;
    state.counters["mean_us"] = 1e6 * sum / blocks;
    state.counters["worst_us"] = 1e6 * worst;
    state.counters["budget_us"] = 1e6 * kBlock / kRate;
    static const char* const labels[] = { "Default setting", "every pedal and effect on",
                                          "everything, shimmer and transposer on", "the seven pedals alone",
                                          "amplifier, EQ and cabinet alone" };
    state.SetLabel (std::string (labels[mode])
                    + (amplified ? "" : ", no amplifier") + (cabinet ? "" : ", no cabinet"));
    kelpwire::setEmbeddedFileSource (nullptr);
}

BENCHMARK (BM_Chain)->ArgNames ({ "everything" })->Arg (0)->Arg (4)->Arg (1)->Arg (2)->Arg (3)->Iterations (1)->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
