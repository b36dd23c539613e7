// The absolute output level with the built-in amplifier models: the standard
// guitar phrase at a direct-input level (peaks at -12 dBFS, as the host's
// render plays it) through the whole processor must leave headroom for a
// recording at the "Default" preset, at the amplifier's extreme positions and
// behind every pedal, and the "Default" preset must sit at an ordinary
// loudness.
#include "guitar_phrase.h"
#include "layout_defaults_processor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

namespace
{
void setPlain (KELPWIREAudioProcessor& p, const char* id, float plain)
{
    auto* param = p.apvts.getParameter (id);
    ASSERT_NE (param, nullptr) << id;
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

// Integrated loudness (ITU-R BS.1770: K-weighting at 48 kHz, 400 ms blocks
// every 100 ms, the absolute gate at -70 LUFS and the relative gate 10 LU
// below) of a two-channel signal.
double integratedLoudness (const juce::AudioBuffer<float>& audio)
{
    const double b[2][3] = { { 1.53512485958697, -2.69169618940638, 1.19839281085285 }, { 1.0, -2.0, 1.0 } };
    const double a[2][2] = { { -1.69065929318241, 0.73248077421585 }, { -1.99004745483398, 0.99007225036621 } };
    const int n = audio.getNumSamples();
    std::vector<double> power ((size_t) n, 0.0);
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        double s[2][2] = {};
        for (int i = 0; i < n; ++i)
        {
            double x = audio.getSample (ch, i);
            for (int k = 0; k < 2; ++k) // transposed direct form II
            {
                const double y = b[k][0] * x + s[k][0];
                s[k][0] = b[k][1] * x - a[k][0] * y + s[k][1];
                s[k][1] = b[k][2] * x - a[k][1] * y;
                x = y;
            }
            power[(size_t) i] += x * x;
        }
    }
    const int block = 19200, hop = 4800;
    std::vector<double> blocks;
    for (int start = 0; start + block <= n; start += hop)
    {
        double sum = 0.0;
        for (int i = start; i < start + block; ++i)
            sum += power[(size_t) i];
        blocks.push_back (sum / block);
    }
    const auto loudness = [] (double z) { return -0.691 + 10.0 * std::log10 (z + 1e-30); };
    const auto gatedMean = [&] (double gate)
    {
        double sum = 0.0;
        int count = 0;
        for (double z : blocks)
            if (loudness (z) > gate)
            {
                sum += z;
                ++count;
            }
        return count > 0 ? sum / count : 0.0;
    };
    return loudness (gatedMean (loudness (gatedMean (-70.0)) - 10.0));
}

// The phrase at a direct-input level through the processor (stereo, both
// inputs equal, blocks of 512), after the cabinet's loading and fade-in.
juce::AudioBuffer<float> renderPhrase (KELPWIREAudioProcessor& p)
{
    p.prepareToPlay (48000.0, 512);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> block (2, 512);
    for (int i = 0; i < 40; ++i) // the cabinet's response loads off the audio thread
    {
        block.clear();
        p.processBlock (block, midi);
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    const auto phrase = kelpwire::makeGuitarPhrase (48000.0);
    const int tail = 48000;
    juce::AudioBuffer<float> out (2, (int) phrase.size() + tail);
    for (int pos = 0; pos < out.getNumSamples(); pos += 512)
    {
        const int len = std::min (512, out.getNumSamples() - pos);
        juce::AudioBuffer<float> chunk (2, len);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < len; ++i)
                chunk.setSample (ch, i, (size_t) (pos + i) < phrase.size() ? 0.5f * phrase[(size_t) (pos + i)] : 0.0f);
        p.processBlock (chunk, midi);
        for (int ch = 0; ch < 2; ++ch)
            out.copyFrom (ch, pos, chunk, ch, 0, len);
    }
    return out;
}

double peakDb (const juce::AudioBuffer<float>& audio)
{
    float peak = 0.0f;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        peak = std::max (peak, audio.getMagnitude (ch, 0, audio.getNumSamples()));
    return 20.0 * std::log10 (peak + 1e-30);
}

struct LevelCase
{
    const char* name;
    bool defaultPreset; // the "Default" preset of construction, else the layout's defaults
    std::function<void (KELPWIREAudioProcessor&)> set;
};

void amp (KELPWIREAudioProcessor& p, bool channelB, float gain, bool cabinet)
{
    setPlain (p, "ampBank", channelB ? 1.0f : 0.0f);
    setPlain (p, "ampProfile", gain);
    setPlain (p, "irenable", cabinet ? 1.0f : 0.0f);
}

std::vector<LevelCase> levelCases()
{
    std::vector<LevelCase> cases { { "Default preset", true, [] (KELPWIREAudioProcessor&) {} } };
    for (bool channelB : { false, true })
        for (float gain : { 1.0f, 5.0f, 9.0f })
            for (bool cabinet : { true, false })
                cases.push_back ({ "amplifier", false, [=] (KELPWIREAudioProcessor& p) { amp (p, channelB, gain, cabinet); } });
    // Each pedal alone in the chain's first slot, at its own defaults, in
    // front of the clean channel (A) with everything else at its defaults.
    static const char* const pedals[] = { "p1On", "p2On", "p3On", "p4On", "p5On", "p6On", "p7On" };
    for (int i = 0; i < 7; ++i)
        cases.push_back ({ pedals[i], false, [=] (KELPWIREAudioProcessor& p)
                           {
                               setPlain (p, "ampBank", 0.0f);
                               setPlain (p, "pedalChain", (float) (i + 1));
                               setPlain (p, pedals[i], 1.0f);
                           } });
    return cases;
}
} // namespace

TEST (OutputLevel, ThePhraseAtADirectInputLevelLeavesHeadroomEverywhere)
{
    for (const auto& c : levelCases())
    {
        std::unique_ptr<KELPWIREAudioProcessor> p;
        if (c.defaultPreset)
            p = std::make_unique<KELPWIREAudioProcessor>();
        else
            p = std::make_unique<LayoutDefaultsProcessor>();
        c.set (*p);
        const auto out = renderPhrase (*p);
        const double peak = peakDb (out), loudness = integratedLoudness (out);
        const juce::String what = juce::String (c.name) + " (channel " + (p->apvts.getRawParameterValue ("ampBank")->load() > 0.5f ? "B" : "A")
                                  + ", gain " + juce::String (p->apvts.getRawParameterValue ("ampProfile")->load(), 3) + ", cabinet "
                                  + (p->apvts.getRawParameterValue ("irenable")->load() > 0.5f ? "on" : "off") + ")";
        SCOPED_TRACE (what.toStdString());
        std::cout << what << ": peak " << peak << " dBFS, " << loudness << " LUFS\n";
        ASSERT_GT (peak, -60.0) << "the phrase came through";
        EXPECT_LE (peak, 0.0);
        if (c.defaultPreset)
        {
            EXPECT_LE (peak, -1.0);
            EXPECT_GE (loudness, -20.0);
            EXPECT_LE (loudness, -14.0);
        }
    }
}
