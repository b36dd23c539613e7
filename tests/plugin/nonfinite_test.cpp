// Non-finite audio: a NaN or infinite input sample is heard as silence, and a
// stage in which an overflow makes a non-finite value recovers at once instead
// of poisoning every later chunk. Measured on the whole chain (amplifier,
// pedals, cabinet and all three effects on).
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 256;
constexpr int kPreRoll = 24000;  // lets the cabinets finish loading and cross-fading in
constexpr int kSignal = 24000;

float phrase (int channel, int i)
{
    // A decaying plucked tone per half second, slightly different per side.
    const int t = i % 12000;
    const float env = std::exp (-static_cast<float> (t) / 3000.0f);
    return 0.3f * env * std::sin (0.0411f * static_cast<float> (i) + 0.3f * static_cast<float> (channel));
}

// A processor with every stateful stage switched on.
struct FullChain
{
    KELPWIREAudioProcessor processor;

    explicit FullChain (float inputDb = 0.0f)
    {
        const auto set = [this] (const char* id, float plain)
        {
            auto* p = processor.apvts.getParameter (id);
            ASSERT_NE (p, nullptr) << id;
            p->setValueNotifyingHost (p->convertTo0to1 (plain));
        };
        set ("input", inputDb);
        set ("p1On", 1.0f);
        set ("fx1On", 1.0f);
        set ("fx1Mix", 0.5f);
        set ("fx2On", 1.0f);
        set ("fx3On", 1.0f);
        set ("fx3b250", 6.0f);
        set ("irenable", 1.0f);
        set ("transposeon", 1.0f);
        set ("transpose", 0.0f);
        processor.prepareToPlay (kRate, kBlock);
        // The convolution engines load on their own thread; give them time,
        // then run silence until their cross-fade has ended.
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        juce::AudioBuffer<float> silence (2, kPreRoll);
        silence.clear();
        render (silence);
    }

    void render (juce::AudioBuffer<float>& audio)
    {
        juce::MidiBuffer midi;
        for (int start = 0; start < audio.getNumSamples(); start += kBlock)
        {
            const int n = std::min (kBlock, audio.getNumSamples() - start);
            juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), 2, start, n);
            processor.processBlock (block, midi);
        }
    }
};

juce::AudioBuffer<float> signalWith (int at, float value)
{
    juce::AudioBuffer<float> audio (2, kSignal);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < kSignal; ++i)
            audio.setSample (ch, i, phrase (ch, i));
    if (at >= 0)
        audio.setSample (0, at, value);
    return audio;
}

int firstNonFinite (const juce::AudioBuffer<float>& audio)
{
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            if (! std::isfinite (audio.getSample (ch, i)))
                return i;
    return -1;
}

float rms (const juce::AudioBuffer<float>& audio, int start, int length)
{
    double sum = 0.0;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int i = start; i < start + length; ++i)
            sum += static_cast<double> (audio.getSample (ch, i)) * audio.getSample (ch, i);
    return static_cast<float> (std::sqrt (sum / (audio.getNumChannels() * length)));
}

struct BadSample
{
    const char* name;
    float value;
};

void PrintTo (const BadSample& sample, std::ostream* os) { *os << sample.name; }

class NonFiniteInput : public ::testing::TestWithParam<BadSample>
{
};

TEST_P (NonFiniteInput, IsHeardAsSilence)
{
    FullChain withBad, withZero;
    auto bad = signalWith (3001, GetParam().value);
    auto zero = signalWith (3001, 0.0f);
    withBad.render (bad);
    withZero.render (zero);

    ASSERT_EQ (firstNonFinite (bad), -1);
    ASSERT_GT (rms (zero, 0, kSignal), 1.0e-3f); // the chain is audible
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < kSignal; ++i)
            ASSERT_EQ (bad.getSample (ch, i), zero.getSample (ch, i)) << "channel " << ch << " sample " << i;
}

INSTANTIATE_TEST_SUITE_P (Values, NonFiniteInput,
                          ::testing::Values (BadSample { "NaN", std::numeric_limits<float>::quiet_NaN() },
                                             BadSample { "PlusInfinity", std::numeric_limits<float>::infinity() },
                                             BadSample { "MinusInfinity", -std::numeric_limits<float>::infinity() }),
                          [] (const auto& info) { return std::string (info.param.name); });

// A finite input sample near the float limit, raised by the input gain,
// overflows inside the chain. The output stays finite and the chain plays on.
TEST (NonFiniteInsideTheChain, AnOverflowIsSilencedAndEveryStageRecovers)
{
    FullChain chain (24.0f);
    FullChain reference (24.0f);
    auto hit = signalWith (3001, 3.0e38f);
    auto clean = signalWith (-1, 0.0f);
    chain.render (hit);
    reference.render (clean);

    ASSERT_EQ (firstNonFinite (hit), -1);
    // Half a second after the overflow the chain sounds as loud as without it.
    const int tail = kSignal - 6000;
    EXPECT_GT (rms (hit, tail, 6000), 0.5f * rms (clean, tail, 6000));
}
} // namespace
