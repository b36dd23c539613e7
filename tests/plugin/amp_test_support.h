#pragma once

// Test support for the amplifier: small A2 model files whose output is an
// exact gain and delay of their input (so blends, delays and fades can be
// measured), served to the processor in place of the embedded files, a
// processor set up for amplifier measurements, and the amplifier stage run
// alone.

#include "AmpModelLoading.h"
#include "PluginProcessor.h"
#include "processor_test_support.h"
#include "tests/nam/a2_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>

namespace kelpwire::test
{
// An A2 model whose output is scale * input[i - delay] for inputs above -1:
// the first layer's activation is 1 + input (leaky ReLU in its linear part),
// every other layer is silent, and one head tap picks the activation `delay`
// samples back; the head bias removes the constant.
inline std::string linearA2File (float scale, int delay)
{
    auto w = A2Weights::zeros (3);
    w.layers[0].bias[0] = 1.0f;
    w.layers[0].mixin[0] = 1.0f;
    w.headTap (0, 15 - delay) = 1.0f;
    w.headBias = -1.0f;
    w.headScale = scale;
    return a2File (3, w.flatten()).dump();
}

// Gain of each built-in model in the test set: channel A rises from 0.2 to
// 1.0 along the gain positions, channel B from 0.15 to 0.55 (distinct, so a
// measured gain tells which models were blended).
inline float testModelGain (bool channelB, int model) { return channelB ? 0.1f + 0.05f * model : 0.1f * (model + 1); }

// The model files served to the processor, by name. Tests fill it; the
// processor's loaders read it through the embedded-file source.
class TestModelFiles
{
public:
    static TestModelFiles& instance()
    {
        static TestModelFiles files;
        return files;
    }

    // Every amplifier file: model m of a channel has gain testModelGain and
    // the given delay (zero when no delays are given).
    void installAmpSet (const std::array<int, 10>& delaysA = {}, const std::array<int, 10>& delaysB = {})
    {
        const std::lock_guard<std::mutex> lock (mutex);
        for (int m = 1; m <= 9; ++m)
        {
            files[juce::String::formatted ("amp%02d.nam", m).toStdString()] = linearA2File (testModelGain (false, m), delaysA[(size_t) m]);
            files[juce::String::formatted ("bamp%02d.nam", m).toStdString()] = linearA2File (testModelGain (true, m), delaysB[(size_t) m]);
        }
    }

    void set (const std::string& name, std::string bytes)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        files[name] = std::move (bytes);
    }

    void clear()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        files.clear();
    }

    static EmbeddedBytes serve (const char* name)
    {
        auto& self = instance();
        const std::lock_guard<std::mutex> lock (self.mutex);
        const auto it = self.files.find (name);
        if (it == self.files.end())
            return {};
        return { it->second.data(), it->second.size() };
    }

private:
    std::mutex mutex;
    // Entries are replaced only between tests, never while a stream reads them.
    std::map<std::string, std::string> files;
};

// Serves the test model set for the lifetime of the object.
struct ServeTestModels
{
    ServeTestModels()
    {
        TestModelFiles::instance().clear();
        TestModelFiles::instance().installAmpSet();
        setEmbeddedFileSource (&TestModelFiles::serve);
    }
    ~ServeTestModels()
    {
        setEmbeddedFileSource (nullptr);
        TestModelFiles::instance().clear();
    }
};

// Collects the framework's log lines while alive.
class LogCapture : public juce::Logger
{
public:
    LogCapture() : previous (juce::Logger::getCurrentLogger()) { juce::Logger::setCurrentLogger (this); }
    ~LogCapture() override { juce::Logger::setCurrentLogger (previous); }

    juce::StringArray lines() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return captured;
    }

protected:
    void logMessage (const juce::String& message) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        captured.add (message);
    }

private:
    juce::Logger* previous;
    mutable std::mutex mutex;
    juce::StringArray captured;
};

inline bool setLayout (KELPWIREAudioProcessor& p, int inputs, int outputs)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (inputs));
    layout.outputBuses.add (juce::AudioChannelSet::canonicalChannelSet (outputs));
    return p.setBusesLayout (layout);
}

// Amplifier measurements at the layout's defaults (not the "Default" preset
// of construction), input gate and cabinet off, at a gain and channel.
inline void setUpForAmpMeasurement (KELPWIREAudioProcessor& p, float gain = 5.0f, bool channelB = false)
{
    for (auto* parameter : p.getParameters())
        parameter->setValueNotifyingHost (parameter->getDefaultValue());
    setPlainValue (p, "gatebypass", 1.0f);
    setPlainValue (p, "irenable", 0.0f);
    setPlainValue (p, "ampBank", channelB ? 1.0f : 0.0f);
    setPlainValue (p, "ampProfile", gain);
}

// One chunk (at most the prepared block size, at most two channels) through
// the processor's amplifier stage alone, as the chain runs it: the window
// pick-up, the amplifier bypass path, the render and the window fade, a
// one-channel result copied to both sides, and the end of the chunk. The tone
// and level stages around it are left out, so the output is the blended
// models themselves (pre gain at its default of 0 dB).
inline void renderAmplifierAlone (KELPWIREAudioProcessor& p, juce::AudioBuffer<float>& chunk)
{
    const auto value = [&p] (const char* id) { return p.apvts.getRawParameterValue (id)->load(); };
    const int n = chunk.getNumSamples();
    const int c = chunk.getNumChannels();
    const int totalIn = p.signalInputChannels();
    const int numIn = std::min (totalIn > 0 ? totalIn : c, c);
    for (int ch = numIn; ch < std::min (c, p.getTotalNumOutputChannels()); ++ch)
        chunk.clear (ch, 0, n);

    const float gain = std::clamp (value ("ampProfile"), 1.0f, 9.0f);
    const bool ampBypass = value ("ampbypass") > 0.5f;
    p.amp.pickUp (gain, ampBypass || value ("bypass") > 0.5f || p.tunerEnabled.load());
    bool channelB = value ("ampBank") > 0.5f;
    if (const auto* window = p.amp.activeWindow())
        channelB = window->channelB;

    bool mono = numIn == 1 && c >= 2;
    const bool runs = ! ampBypass && p.amp.activeWindow() != nullptr;
    p.ampBypassDelay.process (chunk, c, ! runs);
    if (runs)
    {
        mono = p.amp.render (chunk, numIn, p.hasStereoBuses(), channelB, gain) && c >= 2;
        p.amp.applyFade (chunk, mono ? 1 : c, gain);
    }
    else
    {
        p.amp.clearAlignHistory();
    }
    if (mono && n > 0)
        chunk.copyFrom (1, 0, chunk, 0, 0, n);
    p.amp.finishChunk();
}

// Marks the calling thread as the audio thread while alive, and counts every
// window destroyed on a thread so marked.
struct AudioThreadMarker
{
    AudioThreadMarker() { inAudio() = true; }
    ~AudioThreadMarker() { inAudio() = false; }

    static bool& inAudio()
    {
        static thread_local bool flag = false;
        return flag;
    }
    static std::atomic<int>& windowsFreedOnAudioThread()
    {
        static std::atomic<int> count { 0 };
        return count;
    }
    static std::atomic<int>& windowsFreed()
    {
        static std::atomic<int> count { 0 };
        return count;
    }
    static void observe (const AmpModelWindow&)
    {
        windowsFreed()++;
        if (inAudio())
            windowsFreedOnAudioThread()++;
    }
};

// Installs the free-path observer for the lifetime of the object.
struct WatchWindowFrees
{
    WatchWindowFrees()
    {
        AudioThreadMarker::windowsFreed() = 0;
        AudioThreadMarker::windowsFreedOnAudioThread() = 0;
        AmpModelWindow::destructionObserver.store (&AudioThreadMarker::observe);
    }
    ~WatchWindowFrees() { AmpModelWindow::destructionObserver.store (nullptr); }
};
} // namespace kelpwire::test
