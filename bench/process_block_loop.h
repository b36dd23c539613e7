#pragma once

#include <benchmark/benchmark.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <vector>

namespace kelpwire::bench
{
// Sets the parameter with this ID by its plain value, as the plug-in shows it.
inline void setPlainValue (juce::AudioProcessor& processor, const juce::String& id, float plain)
{
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter); ranged != nullptr && ranged->getParameterID() == id)
            ranged->setValueNotifyingHost (ranged->convertTo0to1 (plain));
}

// A second of a plucked-string-like stereo test signal (decaying tone plus a
// little noise), the right channel `rightGain` times the left.
inline juce::AudioBuffer<float> pluckedTestSignal (float rightGain = 1.0f)
{
    juce::AudioBuffer<float> source (2, 48000);
    juce::Random random (3);
    for (int i = 0; i < source.getNumSamples(); ++i)
    {
        const float envelope = std::exp (-3.0f * static_cast<float> (i % 24000) / 24000.0f);
        const float x = envelope * (0.3f * std::sin (0.0288f * static_cast<float> (i)) + 0.02f * (random.nextFloat() - 0.5f));
        source.setSample (0, i, x);
        source.setSample (1, i, rightGain * x);
    }
    return source;
}

// CPU time of the calling thread in nanoseconds. Thread time, not wall time:
// a loaded machine makes blocks wait, not cost more, so the figures stay
// those of the code and not of the neighbours.
inline std::int64_t threadCpuNanoseconds() noexcept
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<std::int64_t> (t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Per-block CPU times of one run. The cost of reading the clock itself (a
// system call, a few hundred nanoseconds) is measured at construction and
// taken off every block.
class BlockTimes
{
public:
    explicit BlockTimes (std::size_t expectedBlocks)
    {
        times.reserve (expectedBlocks);
        std::vector<std::int64_t> empty (201);
        for (auto& e : empty)
        {
            const auto start = threadCpuNanoseconds();
            e = threadCpuNanoseconds() - start;
        }
        std::nth_element (empty.begin(), empty.begin() + 100, empty.end());
        clockCost = empty[100];
    }

    // Times one call of `work`; returns its CPU time in seconds.
    template <typename Work>
    double time (Work&& work)
    {
        const auto start = threadCpuNanoseconds();
        work();
        const auto elapsed = threadCpuNanoseconds() - start - clockCost;
        times.push_back (static_cast<double> (std::max<std::int64_t> (0, elapsed)));
        return times.back() * 1.0e-9;
    }

    double totalSeconds() const
    {
        double sum = 0.0;
        for (double t : times)
            sum += t;
        return sum * 1.0e-9;
    }

    // Counters: real-time factor (audio seconds per CPU second), share of a
    // core in percent, mean, 99th percentile and worst block in microseconds,
    // and the 99th percentile over the mean. Google Benchmark's own time
    // column is set to the summed block times (manual time).
    void report (benchmark::State& state, int blockSamples, double rate) const
    {
        if (times.empty())
            return;
        auto sorted = times;
        std::sort (sorted.begin(), sorted.end());
        const double total = totalSeconds();
        const double mean = total / static_cast<double> (sorted.size());
        const auto p99Index = std::min (sorted.size() - 1, static_cast<std::size_t> (std::ceil (0.99 * static_cast<double> (sorted.size()))) - 1);
        const double p99 = sorted[p99Index] * 1.0e-9;
        const double audio = static_cast<double> (sorted.size()) * blockSamples / rate;
        state.counters["rtf"] = audio / total;
        state.counters["core_pct"] = 100.0 * total / audio;
        state.counters["mean_us"] = 1.0e6 * mean;
        state.counters["p99_us"] = 1.0e6 * p99;
        state.counters["worst_us"] = 1.0e-3 * sorted.back();
        state.counters["p99/mean"] = p99 / mean;
    }

private:
    std::vector<double> times;
    std::int64_t clockCost = 0;
};

// The benchmark loop: `source` played in a loop through processBlock in blocks
// of `block` samples, each block timed in thread CPU time. Register the
// benchmark with ->UseManualTime().
inline void runProcessBlockLoop (benchmark::State& state, juce::AudioProcessor& processor,
                                 const juce::AudioBuffer<float>& source, int block, double rate)
{
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    int position = 0;
    BlockTimes all (1 << 16);
    for (auto _ : state)
    {
        if (position + block > source.getNumSamples())
            position = 0;
        buffer.copyFrom (0, 0, source, 0, position, block);
        buffer.copyFrom (1, 0, source, 1, position, block);
        position += block;
        state.SetIterationTime (all.time ([&] { processor.processBlock (buffer, midi); }));
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    all.report (state, block, rate);
}
} // namespace kelpwire::bench
