// The whole chain through processBlock at 48 kHz, case by case from a table:
// which stages run, what the input buses carry, the block size the host
// prepared and the block size it sends. Every block is timed in thread CPU
// time (process_block_loop.h); each case reports the real-time factor, the
// share of a core, and the mean, 99th-percentile and worst block.
//
//   ./bench/chain_bench                       every case
//   ./bench/chain_bench --benchmark_filter=Default
//   ./bench/chain_bench --benchmark_filter=MachineJitter   the machine's own spread
//
// Each case prepares a fresh processor, runs one second of warm-up (model
// windows, cabinet loads and the first blocks' caches) and then times ten
// seconds of a guitar-like signal.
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

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

namespace
{
constexpr double kRate = 48000.0;
namespace ids = gravik::dsp::ids;

// What runs.
enum class Stages
{
    Default,        // the "Default" preset as constructed: Dariva, amplifier, EQ, cabinet, chamber
    AmpAlone,       // the amplifier alone: gate, pedals, effects, EQ, levels and cabinet off
    AmpEqCabinet,   // the Default preset with its pedal and effect switched off
    Heaviest,       // Rivuv, Durod, Zoroz, Zired with their switches on, every effect, shimmer, transposer
    WorstBoardAlone // the same four pedals alone: amplifier, EQ, cabinet and effects off
};

// What the input bus carries.
enum class Input
{
    Mono,      // a mono input bus, stereo output
    Identical, // a stereo bus fed a mono source: left = right
    Stereo     // a stereo bus with different channels
};

struct Case
{
    const char* name;
    Stages stages;
    Input input;
    int preparedBlock; // the maximum block the host announced
    int block;         // the block it sends
};

constexpr Case kCases[] = {
    { "Default/mono", Stages::Default, Input::Mono, 128, 128 },
    { "Default/identical", Stages::Default, Input::Identical, 128, 128 },
    { "Default/stereo", Stages::Default, Input::Stereo, 128, 128 },
    { "AmpAlone/mono", Stages::AmpAlone, Input::Mono, 128, 128 },
    { "AmpAlone/identical", Stages::AmpAlone, Input::Identical, 128, 128 },
    { "AmpEqCabinet/mono", Stages::AmpEqCabinet, Input::Mono, 128, 128 },
    { "AmpEqCabinet/identical", Stages::AmpEqCabinet, Input::Identical, 128, 128 },
    { "Heaviest/mono", Stages::Heaviest, Input::Mono, 128, 128 },
    { "Heaviest/identical", Stages::Heaviest, Input::Identical, 128, 128 },
    { "Heaviest/stereo", Stages::Heaviest, Input::Stereo, 128, 128 },
    { "WorstBoard/identical", Stages::WorstBoardAlone, Input::Identical, 128, 128 },
    { "WorstBoard/stereo", Stages::WorstBoardAlone, Input::Stereo, 128, 128 },
    // Small host blocks after a large preparation.
    { "Default/identical/prepared4096/block32", Stages::Default, Input::Identical, 4096, 32 },
    { "Default/identical/prepared4096/block64", Stages::Default, Input::Identical, 4096, 64 },
    { "Default/identical/prepared8192/block32", Stages::Default, Input::Identical, 8192, 32 },
    { "Default/identical/prepared8192/block64", Stages::Default, Input::Identical, 8192, 64 },
    // The same small blocks after a preparation for them, for comparison.
    { "Default/identical/prepared32/block32", Stages::Default, Input::Identical, 32, 32 },
    { "Default/identical/prepared64/block64", Stages::Default, Input::Identical, 64, 64 },
    { "AmpAlone/identical/prepared64/block64", Stages::AmpAlone, Input::Identical, 64, 64 },
    { "AmpAlone/identical/prepared8192/block64", Stages::AmpAlone, Input::Identical, 8192, 64 },
    { "AmpEqCabinet/identical/prepared64/block64", Stages::AmpEqCabinet, Input::Identical, 64, 64 },
    { "AmpEqCabinet/identical/prepared8192/block64", Stages::AmpEqCabinet, Input::Identical, 8192, 64 },
};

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

void setStages (KELPWIREAudioProcessor& processor, Stages stages)
{
    using kelpwire::bench::setPlainValue;
    const auto setAll = [&] (std::initializer_list<const char*> list, float value)
    {
        for (const char* id : list)
            setPlainValue (processor, id, value);
    };
    const bool board = stages == Stages::Heaviest || stages == Stages::WorstBoardAlone;
    if (board)
    {
        // Rivuv, Durod, Zoroz, Zired in slots 1..4 (digit = pedal index + 1).
        setPlainValue (processor, ids::pedalChain, static_cast<float> (0x4732));
        setAll ({ ids::p1On, ids::p5On, ids::p6On }, 0.0f);
        setAll ({ ids::p2On, ids::p3On, ids::p4On, ids::p7On }, 1.0f);
        setAll ({ ids::p2Mode, ids::p3Mode, ids::p4Mode, ids::p7Crunch, ids::p7Scoop }, 1.0f);
    }
    if (stages == Stages::AmpAlone || stages == Stages::AmpEqCabinet)
        setAll ({ ids::p1On, ids::p2On, ids::p3On, ids::p4On, ids::p5On, ids::p6On, ids::p7On }, 0.0f);

    const bool effects = stages == Stages::Heaviest || stages == Stages::Default;
    if (! effects)
        setAll ({ ids::fx1On, ids::fx2On, ids::fx3On }, 0.0f);
    if (stages == Stages::Heaviest)
    {
        setAll ({ ids::fx1On, ids::fx2On, ids::fx3On, ids::fx2Shimmer, ids::transposeon }, 1.0f);
        for (const char* id : ids::fx3Band)
            setPlainValue (processor, id, 4.0f);
        setPlainValue (processor, ids::transpose, 7.0f);
    }

    if (stages == Stages::AmpAlone || stages == Stages::WorstBoardAlone)
    {
        setPlainValue (processor, ids::gatebypass, 1.0f);
        setPlainValue (processor, ids::irenable, 0.0f);
    }
    if (stages == Stages::WorstBoardAlone)
        setPlainValue (processor, ids::ampbypass, 1.0f);
}

// Ten seconds of a plucked-string-like signal; the right channel of a true
// stereo input is a second string, a fifth higher and out of step.
juce::AudioBuffer<float> makeSource (Input input)
{
    const int total = static_cast<int> (10 * kRate);
    juce::AudioBuffer<float> source (2, total);
    juce::Random random (3);
    for (int i = 0; i < total; ++i)
    {
        const auto t = static_cast<float> (i);
        const float envelope = std::exp (-3.0f * static_cast<float> (i % 24000) / 24000.0f);
        const float x = envelope * (0.3f * std::sin (0.0288f * t) + 0.02f * (random.nextFloat() - 0.5f));
        const float later = std::exp (-3.0f * static_cast<float> ((i + 9000) % 24000) / 24000.0f);
        const float y = later * (0.3f * std::sin (0.0432f * t) + 0.02f * (random.nextFloat() - 0.5f));
        source.setSample (0, i, x);
        source.setSample (1, i, input == Input::Stereo ? y : x);
    }
    return source;
}

void BM_Chain (benchmark::State& state, const Case& c)
{
    if (std::getenv ("KELPWIRE_BENCH_RESOURCES") != nullptr)
        kelpwire::setEmbeddedFileSource (&folderSource);

    KELPWIREAudioProcessor processor;
    if (c.input == Input::Mono)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::mono());
        layout.outputBuses.add (juce::AudioChannelSet::stereo());
        if (! processor.setBusesLayout (layout))
        {
            state.SkipWithError ("mono input refused");
            return;
        }
    }
    setStages (processor, c.stages);
    processor.prepareToPlay (kRate, c.preparedBlock);
    const bool amplified = processor.amp.getPublishedWindow() != nullptr;
    const bool cabinet = processor.cabinet.activeIr.load() != nullptr;

    const auto source = makeSource (c.input);
    const int total = source.getNumSamples();
    juce::AudioBuffer<float> buffer (2, c.block);
    juce::MidiBuffer midi;
    const auto blocks = static_cast<std::size_t> (total / c.block);
    kelpwire::bench::BlockTimes times (blocks);

    const auto play = [&] (int position)
    {
        buffer.copyFrom (0, 0, source, 0, position, c.block);
        buffer.copyFrom (1, 0, source, 1, position, c.block);
        return [&] { processor.processBlock (buffer, midi); };
    };
    for (int position = 0; position + c.block <= total / 10; position += c.block)
        play (position)();

    for (auto _ : state)
    {
        for (int position = 0; position + c.block <= total; position += c.block)
        {
            times.time (play (position));
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }
        state.SetIterationTime (times.totalSeconds());
    }
    times.report (state, c.block, kRate);
    state.SetLabel (juce::String (amplified ? "" : "no amplifier ").toStdString() + (cabinet ? "" : "no cabinet"));
    kelpwire::setEmbeddedFileSource (nullptr);
}

// The machine's own jitter: the same fixed arithmetic in every block (a
// chain of dependent multiply-adds on a few registers, no memory traffic),
// timed as the chain's blocks are. Whatever spread its 99th percentile shows
// comes from the machine (interrupts, frequency changes, a hypervisor), not
// from the code; the chain's spread can be read against it.
void BM_FixedWork (benchmark::State& state, int steps)
{
    const auto blocks = static_cast<std::size_t> (10 * kRate / 128);
    kelpwire::bench::BlockTimes times (blocks);
    double x = 1.0;
    for (auto _ : state)
    {
        for (std::size_t b = 0; b < blocks; ++b)
        {
            times.time ([&] {
                for (int i = 0; i < steps; ++i)
                    x = x * 0.999999 + 1.0e-6;
            });
            benchmark::DoNotOptimize (x);
        }
        state.SetIterationTime (times.totalSeconds());
    }
    times.report (state, 128, kRate);
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    for (const auto& c : kCases)
        benchmark::RegisterBenchmark (c.name, [&c] (benchmark::State& s) { BM_Chain (s, c); })
            ->Iterations (1)
            ->UseManualTime()
            ->Unit (benchmark::kMillisecond);
    // About 20 and 60 microseconds per block, the amplifier's and the Default
    // preset's mean.
    for (const int steps : { 5000, 15000 })
        benchmark::RegisterBenchmark (("MachineJitter/steps:" + std::to_string (steps)).c_str(),
                                      [steps] (benchmark::State& s) { BM_FixedWork (s, steps); })
            ->Iterations (1)
            ->UseManualTime()
            ->Unit (benchmark::kMillisecond);
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
