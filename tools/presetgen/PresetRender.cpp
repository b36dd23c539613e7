#include "PresetRender.h"

#include "PluginProcessor.h"
#include "guitar_phrase.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace kelpwire::presets
{
namespace
{
// One biquad in direct form I, in double: the K-weighting's two sections.
struct Biquad
{
    double b0, b1, b2, a1, a2;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    double process (double x)
    {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

double toLufs (double meanSquare) { return -0.691 + 10.0 * std::log10 (std::max (meanSquare, 1.0e-30)); }
} // namespace

double integratedLoudness48k (const juce::AudioBuffer<float>& audio)
{
    const int n = audio.getNumSamples();
    std::vector<double> power ((size_t) n, 0.0);
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        // The recommendation's coefficients for 48 kHz: a high shelf (the
        // head's effect) and a high-pass (the revised low-frequency B curve).
        Biquad shelf { 1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241, 0.73248077421585 };
        Biquad highPass { 1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621 };
        const auto* x = audio.getReadPointer (ch);
        for (int i = 0; i < n; ++i)
        {
            const double y = highPass.process (shelf.process (x[i]));
            power[(size_t) i] += y * y;
        }
    }

    constexpr int block = 19200; // 400 ms
    constexpr int hop = 4800;    // 75 % overlap
    std::vector<double> blocks;
    for (int start = 0; start + block <= n; start += hop)
    {
        double sum = 0.0;
        for (int i = start; i < start + block; ++i)
            sum += power[(size_t) i];
        blocks.push_back (sum / block);
    }

    auto gatedMean = [&blocks] (double thresholdLufs) {
        double sum = 0.0;
        int count = 0;
        for (const auto z : blocks)
            if (toLufs (z) > thresholdLufs)
            {
                sum += z;
                ++count;
            }
        return count > 0 ? sum / count : 0.0;
    };

    const double ungated = gatedMean (-70.0);
    if (ungated <= 0.0)
        return -200.0;
    return toLufs (gatedMean (toLufs (ungated) - 10.0));
}

juce::AudioBuffer<float> renderPhrase (KELPWIREAudioProcessor& processor)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;
    processor.prepareToPlay (rate, blockSize);

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer (2, blockSize);
    for (int i = 0; i < 40; ++i) // the cabinet's response loads off the audio thread
    {
        buffer.clear();
        processor.processBlock (buffer, midi);
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    const auto phrase = kelpwire::makeGuitarPhrase (rate);
    const int length = (int) phrase.size() + (int) rate;
    juce::AudioBuffer<float> output (2, length);
    for (int start = 0; start < length; start += blockSize)
    {
        const int count = std::min (blockSize, length - start);
        buffer.setSize (2, count, false, false, true);
        for (int i = 0; i < count; ++i)
        {
            const auto index = (size_t) (start + i);
            const float x = index < phrase.size() ? 0.5f * phrase[index] : 0.0f;
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, x);
        }
        processor.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            output.copyFrom (ch, start, buffer, ch, 0, count);
    }
    return output;
}

RenderResult measure (const juce::AudioBuffer<float>& audio)
{
    RenderResult result;
    result.loudnessLufs = integratedLoudness48k (audio);
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            const float a = std::abs (audio.getSample (ch, i));
            result.peak = std::max (result.peak, a);
            result.clippedSamples += a > 1.0f ? 1 : 0;
        }
    return result;
}

RenderResult renderPhraseWithPreset (const juce::ValueTree& preset)
{
    KELPWIREAudioProcessor processor;
    if (auto xml = preset.createXml())
    {
        juce::MemoryBlock chunk;
        juce::AudioProcessor::copyXmlToBinary (*xml, chunk);
        processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
    }
    const auto output = renderPhrase (processor);
    processor.releaseResources();
    return measure (output);
}
} // namespace kelpwire::presets
