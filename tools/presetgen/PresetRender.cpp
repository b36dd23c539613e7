/*
 * Plays 48 kHz signals through a whole plug-in processor and reduces the stereo result to
 * loudness, peak and clipped-sample count. A preset goes in as a state chunk on a new processor, a
 * phrase or test signal follows a silent warm-up in blocks of up to 512 samples, and the output
 * goes to the loudness meter. runOnProcessors spreads such jobs over threads in rounds: processors
 * are made on the calling thread, played on workers and destroyed after the join. Workers share
 * the phrase cache, which they only read, and the results vector, where each job writes its own
 * slot.
 */
#include "PresetRender.h"

#include "PluginProcessor.h"
#include "guitar_phrase.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

namespace kelpwire::presets
{
namespace
{
// One biquad in direct form I, in double: the K-weighting's two sections.
struct Biquad
{
    // The coefficients are already divided by a0 and are filled in this order by the brace lists.
    // The state carries over between samples, so each channel needs its own instance.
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

// The floor keeps log10 away from zero: a silent block comes out at about -300.7, far below the
// absolute gate.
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
            // Channels add up with equal weight, so the same signal on both sides reads 3 dB
            // louder than on one.
            power[(size_t) i] += y * y;
        }
    }

    constexpr int block = 19200; // 400 ms
    constexpr int hop = 4800;    // 75 % overlap
    std::vector<double> blocks;
    // Only whole blocks count: 48000 samples give seven, starting at 0 to 28800, and fewer than
    // 19200 give none, which ends in the -200 result below.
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
    // Means are taken over power, not over dB values. This second pass cannot come back empty,
    // since the loudest block is at least the mean and so lies above a gate 10 LU under it.
    return toLufs (gatedMean (toLufs (ungated) - 10.0));
}

namespace
{
// Each phrase's name and maker, in the order of `Phrase`.
struct PhraseSource
{
    const char* name;
    std::vector<float> (*make) (double sampleRate);
};
constexpr std::array<PhraseSource, kNumPhrases> kPhraseSources { {
    { "built-in", kelpwire::makeGuitarPhrase },
    { "lead", kelpwire::makeLeadPhrase },
    { "chords", kelpwire::makeChordPhrase },
    { "held notes", kelpwire::makeHeldNotesPhrase },
    { "legato", kelpwire::makeLegatoPhrase },
    { "double-stops", kelpwire::makeDoubleStopPhrase },
    { "arpeggio", kelpwire::makeArpeggioPhrase },
} };
} // namespace

const char* phraseName (Phrase phrase) { return kPhraseSources[(size_t) phrase].name; }

juce::AudioBuffer<float> renderInput (KELPWIREAudioProcessor& processor, const juce::AudioBuffer<float>& input,
                                      InputBus bus)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (bus == InputBus::mono ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    const bool accepted = processor.setBusesLayout (layout);
    jassert (accepted);
    juce::ignoreUnused (accepted);

    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;
    processor.prepareToPlay (rate, blockSize);

    // Silence until the cabinet's response, which loads on the convolution's
    // own thread, is installed and its cross-fade (50 ms) is over: normally
    // a fixed 40 blocks, so every render starts from the same state; more
    // only when that thread has not finished by then.
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer (2, blockSize);
    // No active engine counts as installed, so nothing is waited for; a response of one sample or
    // less counts as not loaded yet.
    const auto responseInstalled = [&processor] {
        const auto* engine = processor.cabinet.activeIr.load();
        return engine == nullptr || engine->getCurrentIRSize() > 1;
    };
    int afterInstall = 0;
    const auto giveUp = juce::Time::getMillisecondCounterHiRes() + 20000.0;
    // Ten blocks after installation are about 107 ms, longer than the cross-fade. A response seen
    // from the sixth block on still gives 40 blocks in all; one first seen in the 40th gives 49.
    // After 20 s without one, the loop ends and the render goes ahead as things stand.
    for (int block = 0; block < 40 || afterInstall < 10; ++block)
    {
        buffer.clear();
        processor.processBlock (buffer, midi);
        if (responseInstalled())
            ++afterInstall;
        else if (juce::Time::getMillisecondCounterHiRes() > giveUp)
            break;
        else
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    const int length = input.getNumSamples();
    juce::AudioBuffer<float> output (2, length);
    for (int start = 0; start < length; start += blockSize)
    {
        const int count = std::min (blockSize, length - start);
        // The last block may be shorter (1000 samples run as 512 and 488); the final argument lets
        // the buffer shrink without reallocating.
        buffer.setSize (2, count, false, false, true);
        buffer.copyFrom (0, 0, input, 0, start, count);
        // On a mono bus the second channel still holds the previous block's output, so it is
        // cleared rather than left.
        if (bus == InputBus::stereo)
            buffer.copyFrom (1, 0, input, 0, start, count);
        else
            buffer.clear (1, 0, count);
        processor.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            output.copyFrom (ch, start, buffer, ch, 0, count);
    }
    return output;
}

juce::AudioBuffer<float> renderPhrase (KELPWIREAudioProcessor& processor, Phrase phrase, InputBus bus)
{
    // The phrases are made once (they are the same samples every time).
    static const auto phrases = [] {
        // Worker threads can arrive here together: a static local is initialised by one of them
        // while the others wait.
        std::array<std::vector<float>, kNumPhrases> made;
        for (size_t i = 0; i < made.size(); ++i)
            made[i] = kPhraseSources[i].make (48000.0);
        return made;
    }();
    const auto& samples = phrases[(size_t) phrase];
    // Played at a direct-input level, followed by one second of tail.
    juce::AudioBuffer<float> input (1, (int) samples.size() + 48000);
    input.clear();
    input.copyFrom (0, 0, samples.data(), (int) samples.size(), 0.5f);
    return renderInput (processor, input, bus);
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
            // Counted per channel, so an instant over full scale on both sides adds two; exactly
            // 1.0 does not count.
            result.clippedSamples += a > 1.0f ? 1 : 0;
        }
    return result;
}

std::unique_ptr<KELPWIREAudioProcessor> makeProcessorWithPreset (const juce::ValueTree& preset)
{
    auto processor = std::make_unique<KELPWIREAudioProcessor>();
    if (auto xml = preset.createXml())
    {
        juce::MemoryBlock chunk;
        juce::AudioProcessor::copyXmlToBinary (*xml, chunk);
        processor->setStateInformation (chunk.getData(), (int) chunk.getSize());
    }
    return processor;
}

void runOnProcessors (size_t jobs, const std::function<std::unique_ptr<KELPWIREAudioProcessor> (size_t)>& make,
                      const std::function<void (size_t, KELPWIREAudioProcessor&)>& play)
{
    // hardware_concurrency may return 0, which the lower limit turns into one worker. Ten jobs on
    // four workers run as 4, 4 and 2, and a round waits for its slowest job.
    const size_t workers = (size_t) juce::jlimit (1, 4, (int) std::thread::hardware_concurrency());
    for (size_t first = 0; first < jobs; first += workers)
    {
        const size_t count = std::min (workers, jobs - first);
        std::vector<std::unique_ptr<KELPWIREAudioProcessor>> processors;
        // All of a round's processors exist before its first thread starts, so the vector no
        // longer changes while workers index it.
        for (size_t j = 0; j < count; ++j)
            processors.push_back (make (first + j));

        std::vector<std::thread> threads;
        for (size_t j = 0; j < count; ++j)
            threads.emplace_back ([&, j] {
                play (first + j, *processors[j]);
                processors[j]->releaseResources();
            });
        for (auto& thread : threads)
            thread.join();
    }
}

std::vector<std::array<RenderResult, kNumPhrases>> renderPresetsOnPhrases (const std::vector<juce::ValueTree>& presets)
{
    // Jobs phrase by phrase, so that the renders running together take about
    // as long as each other.
    std::vector<std::pair<size_t, Phrase>> jobs;
    for (const auto phrase : kPhrases)
        for (size_t p = 0; p < presets.size(); ++p)
            jobs.emplace_back (p, phrase);

    std::vector<std::array<RenderResult, kNumPhrases>> results (presets.size());
    runOnProcessors (
        jobs.size(), [&] (size_t job) { return makeProcessorWithPreset (presets[jobs[job].first]); },
        [&] (size_t job, KELPWIREAudioProcessor& processor) {
            const auto [p, phrase] = jobs[job];
            results[p][(size_t) phrase] = measure (renderPhrase (processor, phrase, InputBus::mono));
        });
    return results;
}
} // namespace kelpwire::presets
