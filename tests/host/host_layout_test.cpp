// Every layout the plug-in offers, through the real VST3 boundary: the host
// asks for it, the process calls pass its channel counts, and the plug-in
// answers with sound at the level the stereo layout gives, which the output
// parameter then moves.
#include "host_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

using kelpwire::test::runHost;
using ::testing::HasSubstr;

namespace
{
struct Rendered
{
    juce::AudioBuffer<float> audio;
    std::string log;
};

Rendered renderLayout (int in, int out, const juce::StringArray& params = {})
{
    constexpr double rate = 48000.0;
    juce::AudioBuffer<float> input (in, 48000);
    for (int ch = 0; ch < in; ++ch)
        for (int i = 0; i < input.getNumSamples(); ++i)
            input.setSample (ch, i, 0.25f * (float) std::sin (juce::MathConstants<double>::twoPi * 220.0 * i / rate));

    kelpwire::test::ScratchFolder scratch;
    kelpwire::test::writeWav (scratch.file ("in.wav"), input, rate);
    juce::StringArray args { "render", kelpwire::test::pluginBundle().getFullPathName(),
                             scratch.file ("in.wav").getFullPathName(), scratch.file ("out.wav").getFullPathName(),
                             "--layout", juce::String (in) + ":" + juce::String (out),
                             // The chamber's modulated tail would make levels wander.
                             "--param", "fx2On=@0" };
    for (const auto& p : params)
        args.addArray ({ "--param", p });
    const auto r = runHost (args);
    EXPECT_EQ (r.exitCode, 0) << r.output;
    return { kelpwire::test::readAudioFile (scratch.file ("out.wav")), r.output };
}

float levelDb (const juce::AudioBuffer<float>& audio, int channel)
{
    // The last half second: past the start-up and the cabinet's loading.
    const int start = audio.getNumSamples() / 2;
    return juce::Decibels::gainToDecibels (audio.getRMSLevel (channel, start, audio.getNumSamples() - start), -200.0f);
}

TEST (HostLayouts, EveryOfferedLayoutPassesItsChannelsAndSoundsAtTheStereoLevel)
{
    const auto stereo = renderLayout (2, 2);
    ASSERT_EQ (stereo.audio.getNumChannels(), 2);
    const float reference = levelDb (stereo.audio, 0);
    EXPECT_GT (reference, -40.0f);

    const struct
    {
        int in, out;
    } layouts[] = { { 1, 1 }, { 1, 2 }, { 2, 2 } };
    for (const auto l : layouts)
    {
        SCOPED_TRACE (std::to_string (l.in) + "->" + std::to_string (l.out));
        const auto r = renderLayout (l.in, l.out);
        EXPECT_THAT (r.log, HasSubstr ("process calls pass " + std::to_string (l.in) + " input and "
                                       + std::to_string (l.out) + " output channel(s)"));
        ASSERT_EQ (r.audio.getNumChannels(), l.out);
        // The same signal on the left whatever the layout.
        EXPECT_NEAR (levelDb (r.audio, 0), reference, 0.5f);
        if (l.in == 1 && l.out == 2)
        {
            EXPECT_NEAR (levelDb (r.audio, 1), levelDb (r.audio, 0), 0.01f);
        }

        // A parameter change acts on it.
        const auto quieter = renderLayout (l.in, l.out, { "output=-12" });
        EXPECT_NEAR (levelDb (quieter.audio, 0), levelDb (r.audio, 0) - 12.0f, 0.5f);
    }
}

TEST (HostLayouts, TheRefusedLayoutIsReported)
{
    kelpwire::test::ScratchFolder scratch;
    const auto r = runHost ({ "render", kelpwire::test::pluginBundle().getFullPathName(),
                              scratch.file ("out.wav").getFullPathName(), "--layout", "2:1" });
    EXPECT_NE (r.exitCode, 0);
    EXPECT_THAT (r.output, HasSubstr ("refuses the layout 2:1"));
}
} // namespace
