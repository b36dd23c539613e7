#pragma once

#include <benchmark/benchmark.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>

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

// The benchmark loop: `source` played in a loop through processBlock in blocks
// of `block` samples; reports the real-time factor as the "rtf" counter.
inline void runProcessBlockLoop (benchmark::State& state, juce::AudioProcessor& processor,
                                 const juce::AudioBuffer<float>& source, int block, double rate)
{
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    int position = 0;
    for (auto _ : state)
    {
        if (position + block > source.getNumSamples())
            position = 0;
        buffer.copyFrom (0, 0, source, 0, position, block);
        buffer.copyFrom (1, 0, source, 1, position, block);
        position += block;
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.counters["rtf"] = benchmark::Counter (static_cast<double> (state.iterations()) * block / rate,
                                                benchmark::Counter::kIsRate);
}
} // namespace kelpwire::bench
