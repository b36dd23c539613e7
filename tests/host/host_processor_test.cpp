// The processor through the real VST3 boundary: the built bundle loaded by
// kelpwire-host, its parameters listed and automated by the host.
#include "host_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

using kelpwire::test::runHost;
using ::testing::HasSubstr;

namespace
{
juce::String bundle() { return kelpwire::test::pluginBundle().getFullPathName(); }

const float kTrim = std::pow (10.0f, 3.47f / 20.0f);
// The cabinet stage's level with the cabinet off and the amplifier bypassed.
const float kCabOff = std::pow (10.0f, -6.5f / 20.0f);

juce::AudioBuffer<float> sine (int channels, int samples, double rate, double hz, float level)
{
    juce::AudioBuffer<float> audio (channels, samples);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            audio.setSample (ch, i, level * (float) std::sin (juce::MathConstants<double>::twoPi * hz * i / rate + 0.3 * ch));
    return audio;
}

// Renders `input` with the given parameter assignments and returns the output.
juce::AudioBuffer<float> render (const juce::AudioBuffer<float>& input, double rate, const juce::StringArray& params,
                                 int block = 512)
{
    kelpwire::test::ScratchFolder scratch;
    kelpwire::test::writeWav (scratch.file ("in.wav"), input, rate);
    juce::StringArray args { "render", bundle(), scratch.file ("in.wav").getFullPathName(),
                             scratch.file ("out.wav").getFullPathName(), "--block", juce::String (block),
                             "--defaults" };
    // The amplifier is bypassed: these renders measure the stages around it.
    args.addArray ({ "--param", "ampbypass=@1" });
    for (const auto& p : params)
        args.addArray ({ "--param", p });
    const auto r = runHost (args);
    EXPECT_EQ (r.exitCode, 0) << r.output;
    return kelpwire::test::readAudioFile (scratch.file ("out.wav"));
}

// Frequency from the zero crossings of one channel over [start, end).
double zeroCrossingFrequency (const juce::AudioBuffer<float>& audio, int start, int end, double rate)
{
    int first = -1, last = -1, crossings = 0;
    for (int i = start + 1; i < end; ++i)
        if (audio.getSample (0, i - 1) < 0.0f && audio.getSample (0, i) >= 0.0f)
        {
            if (first < 0)
                first = i;
            last = i;
            ++crossings;
        }
    return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}

TEST (HostParameters, TheHostSeesTheHundredParametersInOrderAndTheFrameworkBypass)
{
    const auto r = runHost ({ "info", bundle(), "--defaults" });
    ASSERT_EQ (r.exitCode, 0) << r.output;
    EXPECT_THAT (r.output, HasSubstr ("parameters: 101\n"));
    const char* lines[] = {
        "  0 Input = 0.00\n",         "  1 Pre = 0.00\n",          "  3 Gate = -66.60\n",
        "  8 Channel = On\n",         "  18 Gain = 6.000\n",       "  23 FX Bypass = Off\n",
        "  24 Page = 1\n",            "  25 Pedal Order = 0\n",    "  60 Chamber Type = Plate\n",
        "  71 EQ 16 kHz = 0.0\n",     "  72 Transpose = 0 st\n",   "  74 Pedal Slots = 1\n",
        "  75 Pedal Board = 1\n",     "  86 Pedal Chain = 1\n",    "  93 Zoroz Scoop = On\n",
        "  94 Stereo FX = On\n",      "  99 Chamber Shimmer = Off\n", "  100 Bypass = Off\n",
    };
    for (const char* line : lines)
        EXPECT_THAT (r.output, HasSubstr (line));
    EXPECT_THAT (r.output, HasSubstr ("tail: 0.15 s\n"));
}

struct GainCase
{
    const char* name;
    std::vector<const char*> params;
    float gain;      // expected output / input once settled
    bool monoToBoth; // the right output copies the left input
};

class HostAutomation : public ::testing::TestWithParam<GainCase>
{
};

// Automation written by the host reaches the chain: the settled output gain
// is measured against the input.
TEST_P (HostAutomation, SettledGainMatches)
{
    const auto& c = GetParam();
    constexpr double rate = 48000.0;
    const auto input = sine (2, 24000, rate, 441.0, 0.2f);
    // Amplifier bypassed and cabinet off: the rest of the chain is a gain.
    juce::StringArray params { "ampbypass=@1", "irenable=@0" };
    for (const char* p : c.params)
        params.add (p);
    const auto out = render (input, rate, params);
    ASSERT_EQ (out.getNumSamples(), input.getNumSamples());
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 4800; i < input.getNumSamples(); ++i)
            ASSERT_NEAR (out.getSample (ch, i), c.gain * input.getSample (c.monoToBoth ? 0 : ch, i), 2.0e-6f * c.gain + 1.0e-6f)
                << "channel " << ch << " sample " << i;
}

INSTANTIATE_TEST_SUITE_P (
    Parameters, HostAutomation,
    ::testing::Values (GainCase { "defaults", {}, kTrim * kCabOff, false },
                       GainCase { "output_minus24", { "output=-24" }, kCabOff * std::pow (10.0f, (-24.0f + 3.47f) / 20.0f), false },
                       GainCase { "output_plus6_input_minus12", { "output=6", "input=-12" },
                                  kCabOff * std::pow (10.0f, (6.0f - 12.0f + 3.47f) / 20.0f), false },
                       GainCase { "plugin_bypass_skips_output", { "bypass=@1", "output=-24", "input=3" },
                                  std::pow (10.0f, 3.0f / 20.0f), false },
                       GainCase { "pedals_in_chain_but_bypassed", { "p1On=@1", "pedalbypass=@1" }, kTrim * kCabOff, false },
                       GainCase { "effects_on_but_bypassed", { "fx1On=@1", "fx2On=@1", "fx3On=@1", "fxbypass=@1" },
                                  kTrim * kCabOff, false }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (HostAutomationSound, TransposerShiftsAnOctaveWhenSwitchedOn)
{
    constexpr double rate = 48000.0;
    const auto input = sine (1, 48000, rate, 220.0, 0.3f);
    const auto out = render (input, rate, { "transposeon=@1", "transpose=12" });
    EXPECT_NEAR (zeroCrossingFrequency (input, 24000, 48000, rate), 220.0, 1.0);
    EXPECT_NEAR (zeroCrossingFrequency (out, 24000, 48000, rate), 440.0, 440.0 * 0.02);
}

TEST (HostAutomationSound, EchoRepeatsAnImpulseAfterItsTime)
{
    constexpr double rate = 48000.0;
    juce::AudioBuffer<float> input (1, 96000);
    input.clear();
    constexpr int click = 72000; // after the echo's delay has settled on its target
    input.setSample (0, click, 0.5f);
    // Unsynced time 0: 40 ms.
    const auto out = render (input, rate, { "gatebypass=@1", "fx1On=@1", "fx1Time=@0", "fx1Feedback=@0", "fx1Mix=@1",
                                            "fx1PingPong=@0", "ampbypass=@1", "irenable=@0" });
    int peak = click + 200;
    for (int i = click + 200; i < out.getNumSamples(); ++i)
        if (std::abs (out.getSample (0, i)) > std::abs (out.getSample (0, peak)))
            peak = i;
    EXPECT_NEAR (peak - click, 0.04 * rate, 8.0);
    EXPECT_GT (std::abs (out.getSample (0, peak)), 0.05f);
}

TEST (HostAutomationSound, APedalInTheChainChangesTheSound)
{
    constexpr double rate = 48000.0;
    const auto input = sine (2, 24000, rate, 110.0, 0.3f);
    const auto out = render (input, rate, { "p1On=@1", "p1Drive=@1", "ampbypass=@1", "irenable=@0" });
    double difference = 0.0;
    for (int i = 4800; i < input.getNumSamples(); ++i)
        difference += std::abs (out.getSample (0, i) - kTrim * kCabOff * input.getSample (0, i));
    EXPECT_GT (difference / (input.getNumSamples() - 4800), 0.02);
}
} // namespace

namespace
{
// Every hosted process() call after the first allocates nothing: counted
// around the host's call, so the framework's VST3 client is included (it used
// to copy a channel mapping, with its heap-allocated table, on every call).
// Mono and stereo inputs, every stage of the chain running.
TEST (HostRealTime, ProcessAllocatesNothingThroughTheVst3Layer)
{
    kelpwire::test::ScratchFolder scratch;
    kelpwire::test::writeWav (scratch.file ("stereo.wav"), sine (2, 48000, 48000.0, 220.0, 0.3f), 48000.0);
    const juce::StringArray everythingOn { "--param", "p1On=@1", "--param", "fx1On=@1", "--param", "fx2On=@1",
                                           "--param", "fx3On=@1", "--param", "transposeon=@1", "--param", "irenable=@1" };

    for (const auto& input : { juce::String(), scratch.file ("stereo.wav").getFullPathName() })
    {
        juce::StringArray args { "render", bundle() };
        if (input.isNotEmpty())
            args.add (input);
        args.addArray ({ scratch.file ("out.wav").getFullPathName(), "--block", "256", "--count-allocations" });
        args.addArray (everythingOn);
        const auto r = runHost (args);
        ASSERT_EQ (r.exitCode, 0) << r.output;
        EXPECT_THAT (r.output, HasSubstr ("allocations in process: 0 in ")) << (input.isEmpty() ? "mono" : "stereo");
    }
}
} // namespace
