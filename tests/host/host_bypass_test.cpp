// The paths that skip the amplifier through the real VST3 boundary: with the
// plug-in's own bypass or the amplifier bypass, a click must still arrive
// exactly the reported latency late, so that the host's delay compensation
// holds whichever path is switched in.
#include "host_runner.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

using kelpwire::test::runHost;

namespace
{
struct Rendered
{
    int peak = -1; // index of the largest output sample
};

// The latency the plug-in reports at a rate, from an instance in this process
// (the host prints its value before the VST3 wrapper has passed on a change).
int reportedLatency (double rate)
{
    KELPWIREAudioProcessor p;
    p.prepareToPlay (rate, 256);
    return p.getLatencySamples();
}

constexpr int kClickAt = 4000;

Rendered renderImpulse (double rate, const juce::StringArray& params)
{
    juce::AudioBuffer<float> input (1, 12000);
    input.clear();
    input.setSample (0, kClickAt, 0.25f);

    kelpwire::test::ScratchFolder scratch;
    kelpwire::test::writeWav (scratch.file ("in.wav"), input, rate, 32);
    juce::StringArray args { "render", kelpwire::test::pluginBundle().getFullPathName(),
                             scratch.file ("in.wav").getFullPathName(), scratch.file ("out.wav").getFullPathName(),
                             "--block", "256", "--defaults", "--param", "gatebypass=@1" };
    for (const auto& p : params)
        args.addArray ({ "--param", p });
    const auto r = runHost (args);
    EXPECT_EQ (r.exitCode, 0) << r.output;

    Rendered out;
    const auto audio = kelpwire::test::readAudioFile (scratch.file ("out.wav"));
    float best = 0.0f;
    for (int i = 0; i < audio.getNumSamples(); ++i)
        if (std::abs (audio.getSample (0, i)) > best)
        {
            best = std::abs (audio.getSample (0, i));
            out.peak = i;
        }
    return out;
}

TEST (HostBypass, BypassPathsArriveAfterTheReportedLatency)
{
    for (double rate : { 44100.0, 96000.0, 48000.0 })
        for (const char* path : { "bypass=@1", "ampbypass=@1" })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, " << path);
            // Cabinet off, so the amplifier-bypassed path is a plain gain.
            const int latency = reportedLatency (rate);
            if (rate != 48000.0)
            {
                EXPECT_GT (latency, 0);
            }
            const auto r = renderImpulse (rate, { path, "irenable=@0" });
            EXPECT_EQ (r.peak, kClickAt + latency);
        }
}
} // namespace
