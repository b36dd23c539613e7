// Bus layouts per host: Ardour 7 keeps passing the channel counts it read at
// load (stereo in, stereo out), so for it the buses keep those widths and the
// agreed layout only says how many channels carry signal; every other host
// gets exactly the buses it asks for.
#include "amp_test_support.h"
#include "layout_defaults_processor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using kelpwire::test::setLayout;

struct WidthCase
{
    const char* host;
    int in, out;          // the layout the host asks for
    int busIn, busOut;    // the buses' widths afterwards
};

class HostBusWidthsRule : public ::testing::TestWithParam<WidthCase>
{
};

TEST_P (HostBusWidthsRule, BusesTakeTheWidthsTheHostPassesAndTheChainTheAgreedOnes)
{
    const auto& c = GetParam();
    KELPWIREAudioProcessor processor;
    processor.busWidths.setHostName (c.host);

    ASSERT_TRUE (setLayout (processor, c.in, c.out)) << c.host << " " << c.in << "->" << c.out;
    EXPECT_EQ (processor.getMainBusNumInputChannels(), c.busIn);
    EXPECT_EQ (processor.getMainBusNumOutputChannels(), c.busOut);
    EXPECT_EQ (processor.signalInputChannels(), c.in);
    EXPECT_EQ (processor.signalOutputChannels(), c.out);
    EXPECT_EQ (processor.hasStereoBuses(), c.in == 2 && c.out == 2);

    // The refused layout stays refused for every host.
    EXPECT_FALSE (setLayout (processor, 2, 1));
}

INSTANTIATE_TEST_SUITE_P (
    Hosts, HostBusWidthsRule,
    ::testing::Values (WidthCase { "Ardour", 1, 2, 2, 2 }, WidthCase { "Ardour", 1, 1, 2, 2 },
                       WidthCase { "Ardour", 2, 2, 2, 2 }, WidthCase { "Cubase VST3 Host", 1, 2, 1, 2 },
                       WidthCase { "Cubase VST3 Host", 1, 1, 1, 1 }, WidthCase { "", 1, 2, 1, 2 },
                       WidthCase { "", 1, 1, 1, 1 }, WidthCase { "", 2, 2, 2, 2 }));

// Renders 4096 samples of a sine through a processor at the layout defaults
// with the input in channel 0 and, when `junk`, something else in channel 1.
juce::AudioBuffer<float> renderSine (KELPWIREAudioProcessor& processor, int channels, bool junk)
{
    constexpr int block = 256;
    processor.prepareToPlay (48000.0, block);
    juce::AudioBuffer<float> out (2, 4096);
    juce::AudioBuffer<float> buffer (channels, block);
    juce::MidiBuffer midi;
    for (int start = 0; start < out.getNumSamples(); start += block)
    {
        buffer.clear();
        for (int i = 0; i < block; ++i)
        {
            buffer.setSample (0, i, 0.3f * std::sin (0.05f * static_cast<float> (start + i)));
            if (junk && channels > 1)
                buffer.setSample (1, i, 0.9f * std::sin (0.31f * static_cast<float> (start + i)));
        }
        processor.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            out.copyFrom (ch, start, buffer, juce::jmin (ch, channels - 1), 0, block);
    }
    processor.releaseResources();
    return out;
}

TEST (HostBusWidths, ArdourMonoTrackSoundsLikeAMonoInputBus)
{
    // The host passes two channels with whatever its second input holds; the
    // plug-in must use the first only, exactly as on a real mono input bus.
    LayoutDefaultsProcessor ardour;
    ardour.busWidths.setHostName ("Ardour");
    ASSERT_TRUE (setLayout (ardour, 1, 2));
    const auto fromArdour = renderSine (ardour, 2, true);

    LayoutDefaultsProcessor mono;
    ASSERT_TRUE (setLayout (mono, 1, 2));
    const auto fromMonoBus = renderSine (mono, 2, false);

    EXPECT_GT (fromMonoBus.getMagnitude (0, 2048, 2048), 0.01f);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < fromMonoBus.getNumSamples(); ++i)
            ASSERT_NEAR (fromArdour.getSample (ch, i), fromMonoBus.getSample (ch, i), 1.0e-5f) << ch << " " << i;
}
} // namespace
