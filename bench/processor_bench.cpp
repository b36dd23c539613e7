// processBlock at 48 kHz stereo with the pedals and effects switched on.
//
//   ./bench/processor_bench --benchmark_min_time=2
//
// The counter `rtf` is the real-time factor: seconds of audio processed per
// second of processing (higher is better; 1 is just real time).
#include "process_block_loop.h"
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

namespace
{
constexpr double kRate = 48000.0;

enum Mode
{
    PedalsAndEffects = 0, // four pedals in the chain, echo, chamber and contour on
    Everything = 1,       // and the chamber's shimmer and the transposer
    NothingOn = 2         // every pedal and effect off
};

void BM_ProcessBlock (benchmark::State& state)
{
    const int block = static_cast<int> (state.range (0));
    const int chain = static_cast<int> (state.range (1));
    const auto mode = static_cast<Mode> (state.range (2));

    KELPWIREAudioProcessor processor;
    const bool on = mode != NothingOn;
    kelpwire::bench::setPlainValue (processor, "pedalChain", static_cast<float> (chain));
    for (const char* id : { "p1On", "p2On", "p3On", "p4On", "p5On", "p6On", "p7On", "fx1On", "fx2On", "fx3On" })
        kelpwire::bench::setPlainValue (processor, id, on ? 1.0f : 0.0f);
    for (const char* id : { "fx3b62", "fx3b1k", "fx3b8k" })
        kelpwire::bench::setPlainValue (processor, id, on ? 4.0f : 0.0f);
    kelpwire::bench::setPlainValue (processor, "fx2Shimmer", mode == Everything ? 1.0f : 0.0f);
    kelpwire::bench::setPlainValue (processor, "transposeon", mode == Everything ? 1.0f : 0.0f);
    kelpwire::bench::setPlainValue (processor, "transpose", 7.0f);
    processor.prepareToPlay (kRate, block);

    const auto source = kelpwire::bench::pluckedTestSignal (1.0f);
    kelpwire::bench::runProcessBlockLoop (state, processor, source, block, kRate);
    state.SetLabel (mode == Everything ? "everything on" : (mode == NothingOn ? "nothing on" : "pedals and effects on"));
}

BENCHMARK (BM_ProcessBlock)
    ->ArgNames ({ "block", "chain", "mode" })
    ->Args ({ 64, 0x4321, PedalsAndEffects })
    ->Args ({ 512, 0x4321, PedalsAndEffects })
    ->Args ({ 64, 0x7651, PedalsAndEffects })
    ->Args ({ 512, 0x7651, PedalsAndEffects })
    ->Args ({ 64, 0x4321, Everything })
    ->Args ({ 512, 0x4321, Everything })
    ->Args ({ 64, 0x7651, Everything })
    ->Args ({ 512, 0x7651, Everything })
    ->Args ({ 64, 1, NothingOn })
    ->Args ({ 512, 1, NothingOn })
    ->UseManualTime()
    ->Unit (benchmark::kMicrosecond);
} // namespace
