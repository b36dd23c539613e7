// The latency the plug-in reports to the host against the delay measured
// through the real VST3 boundary: the same short click rendered by
// kelpwire-host at every host rate through the amplifier. The amplifier's
// models run at 48 kHz, so at 48 kHz there is no conversion and the click's
// arrival there is the reference; at any other rate it must arrive later by
// exactly the reported latency, plus what the model's alignment delay (a
// fixed number of host samples) gives or takes at that rate.
#include "AmpModelLoading.h"
#include "PluginProcessor.h"
#include "host_runner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>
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
                              scratch.file ("out.wav").getFullPathName(), "--block", juce::String (block), "--defaults", "--param",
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
    // Only the guitar band: a zero-phase low-pass (a symmetric windowed sinc,
    // 3 kHz, 2 ms long), so the amplifier's overtones near the top of each
    // rate's band do not move the centroid and the filter adds no delay.
    const int taps = (int) std::lround (0.001 * rate);
    std::vector<double> kernel ((size_t) (2 * taps + 1));
    double kernelSum = 0.0;
    for (int k = -taps; k <= taps; ++k)
    {
        const double t = (double) k / rate, wc = juce::MathConstants<double>::twoPi * 3000.0;
        const double sinc = k == 0 ? 1.0 : std::sin (wc * t) / (wc * t);
        const double window = 0.5 + 0.5 * std::cos (juce::MathConstants<double>::pi * k / (taps + 1));
        kernel[(size_t) (k + taps)] = sinc * window;
        kernelSum += sinc * window;
    }
    const auto filtered = [&] (int i)
    {
        double sum = 0.0;
        for (int k = -taps; k <= taps; ++k)
            sum += kernel[(size_t) (k + taps)] * (out.getSample (0, i + k) - baseline);
        return sum / kernelSum;
    };

    double energy = 0.0, weighted = 0.0;
    for (int i = from; i < to; ++i)
    {
        const double e = std::pow (filtered (i), 2.0);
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

    // The render runs the window the plug-in prepares with the layout's
    // defaults: one model at a whole gain position, delayed by its alignment
    // in host samples, so against 48 kHz its arrival moves by
    // align * (1 - rate/48k).
    KELPWIREAudioProcessor defaults;
    const auto layoutDefault = [&defaults] (const char* id)
    {
        auto* p = defaults.apvts.getParameter (id);
        return p->convertFrom0to1 (p->getDefaultValue());
    };
    const int model = kelpwire::amp::ampWindowCenterForValue (layoutDefault ("ampProfile"));
    const bool channelB = layoutDefault ("ampBank") > 0.5f;
    ASSERT_EQ (std::round (layoutDefault ("ampProfile")), layoutDefault ("ampProfile"));
    const int align = kelpwire::amp::kAmpAlignDelay[channelB ? 1 : 0][model];

    for (const auto& [rate, block] : { std::pair { 22050.0, 512 }, std::pair { 44100.0, 512 }, std::pair { 44100.0, 64 },
                                       std::pair { 88200.0, 512 }, std::pair { 96000.0, 1024 }, std::pair { 192000.0, 512 } })
    {
        SCOPED_TRACE (testing::Message() << rate << " Hz, block " << block);
        const auto m = renderClick (rate, block);
        EXPECT_GT (m.latency, 0);
        const double extraSamples = (m.arrivalSeconds - reference.arrivalSeconds) * rate;
        // The EQ's top low-pass sits at 0.49 x the rate, so its group delay on
        // the click differs between rates by up to about 12 us.
        EXPECT_NEAR (extraSamples, m.latency + align * (1.0 - rate / 48000.0), std::max (0.5, 12.0e-6 * rate));
    }
}
} // namespace

namespace
{
// The same phrase through the whole Default chain (cabinet on) in 64-sample
// blocks, once after a preparation for 64 and once for 8192: the plug-in must
// report the same latency and give the same sound, whatever maximum block the
// host announced.
TEST (HostLatency, LargeAnnouncedMaximumBlockChangesNeitherLatencyNorSound)
{
    kelpwire::test::ScratchFolder scratch;
    const auto render = [&] (int maxBlock)
    {
        const auto out = scratch.file ("out" + juce::String (maxBlock) + ".wav");
        const auto r = runHost ({ "render", kelpwire::test::pluginBundle().getFullPathName(), out.getFullPathName(),
                                  "--block", "64", "--max-block", juce::String (maxBlock) });
        EXPECT_EQ (r.exitCode, 0) << r.output;
        EXPECT_NE (r.output.find ("64-sample blocks after a preparation for " + std::to_string (maxBlock)), std::string::npos)
            << r.output;
        std::smatch match;
        int latency = -1;
        if (std::regex_search (r.output, match, std::regex ("latency (\\d+) samples")))
            latency = std::stoi (match[1].str());
        return std::pair { latency, kelpwire::test::readAudioFile (out) };
    };
    const auto [smallLatency, small] = render (64);
    const auto [largeLatency, large] = render (8192);
    EXPECT_EQ (largeLatency, smallLatency);
    ASSERT_EQ (large.getNumSamples(), small.getNumSamples());
    ASSERT_EQ (large.getNumChannels(), small.getNumChannels());

    float peak = 0.0f, worst = 0.0f;
    for (int ch = 0; ch < small.getNumChannels(); ++ch)
        for (int i = 0; i < small.getNumSamples(); ++i)
        {
            peak = std::max (peak, std::abs (small.getSample (ch, i)));
            worst = std::max (worst, std::abs (large.getSample (ch, i) - small.getSample (ch, i)));
        }
    EXPECT_GT (peak, 0.01f);
    EXPECT_LT (worst, 1.0e-4f * peak) << "peak " << peak;
}
} // namespace
