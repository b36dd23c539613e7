// The cabinet's convolution alone: one stereo engine of the framework's
// zero-latency uniform partitioned convolution, prepared with a partition
// (its block size) and fed host blocks of another size, sliced to the
// partition as CabinetStage::convolve does. Every host block is timed in
// thread CPU time; counters as in chain_bench.
//
//   ./bench/cabinet_bench --benchmark_counters_tabular=true
//
// Arguments: response length in samples (3361 is the built-in cabinets'
// length, 192000 a four-second user file), partition, host block.
#include "process_block_loop.h"

#include <juce_dsp/juce_dsp.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

namespace
{
constexpr double kRate = 48000.0;

void BM_Convolution (benchmark::State& state)
{
    const int length = static_cast<int> (state.range (0));
    const int partition = static_cast<int> (state.range (1));
    const int block = static_cast<int> (state.range (2));
    const int head = static_cast<int> (state.range (3)); // 0: uniform partitions

    // A decaying noise response, the shape of a cabinet's.
    juce::AudioBuffer<float> response (2, length);
    std::mt19937 rng (5);
    std::normal_distribution<float> noise (0.0f, 0.1f);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            response.setSample (ch, i, noise (rng) * std::exp (-6.0f * static_cast<float> (i) / static_cast<float> (length)));

    juce::dsp::Convolution engine { juce::dsp::Convolution::NonUniform { head } };
    engine.loadImpulseResponse (std::move (response), kRate, juce::dsp::Convolution::Stereo::yes,
                                juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
    engine.prepare ({ kRate, static_cast<juce::uint32> (partition), 2 });

    juce::AudioBuffer<float> buffer (2, block);
    std::uniform_real_distribution<float> u (-0.3f, 0.3f);
    kelpwire::bench::BlockTimes times (1 << 16);
    for (auto _ : state)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
                buffer.setSample (ch, i, u (rng));
        juce::dsp::AudioBlock<float> whole (buffer);
        state.SetIterationTime (times.time (
            [&]
            {
                for (int start = 0; start < block; start += partition)
                {
                    auto piece = whole.getSubBlock (static_cast<size_t> (start),
                                                    static_cast<size_t> (std::min (partition, block - start)));
                    engine.process (juce::dsp::ProcessContextReplacing<float> (piece));
                }
            }));
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    times.report (state, block, kRate);
    state.counters["ns_per_sample"] = 1.0e9 * times.totalSeconds() / (static_cast<double> (state.iterations()) * block);
}

void cases (benchmark::internal::Benchmark* b)
{
    for (int length : { 3361, 48000, 192000 })
        for (int partition : { 32, 64, 128, 256, 512, 1024, 8192 })
            for (int head : { 0, 256, 512, 1024 })
                for (int block : { 32, 64, 128, 512 })
                    if (head == 0 || partition < head)
                        b->Args ({ length, partition, block, head });
    b->ArgNames ({ "length", "partition", "block", "head" })->UseManualTime()->Unit (benchmark::kMicrosecond);
}
BENCHMARK (BM_Convolution)->Apply (cases);
} // namespace
