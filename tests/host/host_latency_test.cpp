// The latency the plug-in reports to the host against the delay measured
// through the real VST3 boundary: the same short click rendered by
// kelpwire-host at every host rate through the amplifier. The amplifier's
// models run at 48 kHz, so at 48 kHz there is no conversion and the click's
// arrival there is the reference; at any other rate it must arrive later by
// exactly the reported latency.
#include "AmpModelLoading.h"
#include "host_runner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>

using kelpwire::test::runHost;

namespace
{
bool builtInModelsPresent()
{
    for (int m = 1; m <= 9; ++m)
        for (const char* pattern : { "amp%02d.nam", "bamp%02d.nam" })
            if (kelpwire::catalogueBytes (juce::String::formatted (pattern, m).toRawUTF8()).data == nullptr)
                return false;
    return true;
}

struct Measured
{
    int latency = -1;
    double arrivalSeconds = 0.0; // energy centroid of the click's response
};

constexpr double kClickAt = 0.25; // seconds

Measured renderClick (double rate, int block)
{
    // The same click at every rate: a 1 ms Hann pulse, quiet enough for the
    // amplifier to stay close to linear.
    const int samples = (int) std::lround (0.45 * rate);
    juce::AudioBuffer<float> input (1, samples);
    input.clear();
    const double half = 0.0005 * rate;
    const double centre = kClickAt * rate;
    for (int i = (int) std::floor (centre - half); i <= (int) std::ceil (centre + half); ++i)
    {
        const double x = ((double) i - centre) / half;
        if (std::abs (x) < 1.0)
            input.setSample (0, i, (float) (0.05 * (0.5 + 0.5 * std::cos (juce::MathConstants<double>::pi * x))));
    }

    kelpwire::test::ScratchFolder scratch;
    kelpwire::test::writeWav (scratch.file ("in.wav"), input, rate);
    const auto r = runHost ({ "render", kelpwire::test::pluginBundle().getFullPathName(), scratch.file ("in.wav").getFullPathName(),
                              scratch.file ("out.wav").getFullPathName(), "--block", juce::String (block), "--param",
                              "gatebypass=@1", "--param", "irenable=@0" });
    EXPECT_EQ (r.exitCode, 0) << r.output;

    Measured m;
    std::smatch match;
    if (std::regex_search (r.output, match, std::regex ("latency (\\d+) samples")))
        m.latency = std::stoi (match[1].str());

    const auto out = kelpwire::test::readAudioFile (scratch.file ("out.wav"));
    if (out.getNumSamples() != samples)
    {
        ADD_FAILURE() << "output has " << out.getNumSamples() << " samples";
        return m;
    }
    // What the amplifier gives for silence before the click is the baseline.
    const int start = (int) (0.15 * rate), from = (int) ((kClickAt - 0.005) * rate), to = (int) ((kClickAt + 0.03) * rate);
    double baseline = 0.0;
    for (int i = start; i < from; ++i)
        baseline += out.getSample (0, i);
    baseline /= (from - start);
    double energy = 0.0, weighted = 0.0;
    for (int i = from; i < to; ++i)
    {
        const double e = std::pow (out.getSample (0, i) - baseline, 2.0);
        energy += e;
        weighted += e * i;
    }
    EXPECT_GT (energy, 0.0);
    m.arrivalSeconds = weighted / std::max (energy, 1e-30) / rate;
    return m;
}

TEST (HostLatency, ReportedLatencyIsTheMeasuredDelayAtEveryRate)
{
    if (! builtInModelsPresent())
        GTEST_SKIP() << "the plug-in does not carry all eighteen amplifier models yet";

    const auto reference = renderClick (48000.0, 512);
    EXPECT_EQ (reference.latency, 0);

    for (const auto& [rate, block] : { std::pair { 22050.0, 512 }, std::pair { 44100.0, 512 }, std::pair { 44100.0, 64 },
                                       std::pair { 88200.0, 512 }, std::pair { 96000.0, 1024 }, std::pair { 192000.0, 512 } })
    {
        SCOPED_TRACE (testing::Message() << rate << " Hz, block " << block);
        const auto m = renderClick (rate, block);
        EXPECT_GT (m.latency, 0);
        const double extraSamples = (m.arrivalSeconds - reference.arrivalSeconds) * rate;
        EXPECT_NEAR (extraSamples, (double) m.latency, 1.5);
    }
}
} // namespace
