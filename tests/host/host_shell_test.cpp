/*
 * Drives the host program as a separate process and judges the plug-in it loads by exit code,
 * printed text and the files a run leaves behind. The tests share no state: those that need files
 * make their own scratch folder, which is deleted with them. The render checks write an input WAV
 * first, run the host on it, then read both files back and compare them sample by sample. The
 * plug-in's processor is also linked in directly, but just to learn the latency to expect. The
 * editor tests need a virtual display and skip themselves where its tools are absent.
 */
#include "host_runner.h"
#include "PluginProcessor.h"

#include <juce_graphics/juce_graphics.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using kelpwire::test::runHost;
using ::testing::HasSubstr;

namespace
{
juce::String bundle() { return kelpwire::test::pluginBundle().getFullPathName(); }

// A sine plus noise that stays below 0.4 in magnitude (0.3 from the sine, at most 0.1 from the
// noise), so the file written from it cannot clip. The sine advances 0.01 radians per sample on
// the first channel and 0.02 on the second, so swapped or merged channels would show up in a
// comparison.
juce::AudioBuffer<float> testSignal (int channels, int samples)
{
    juce::AudioBuffer<float> audio (channels, samples);
    // The fixed seed gives the same noise on every run, so a failure can be reproduced. One
    // generator serves the channels in turn, so their noise differs too.
    juce::Random random (1234);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            audio.setSample (ch, i,
                             0.3f * std::sin (0.01f * static_cast<float> (i) * static_cast<float> (ch + 1))
                                 + 0.2f * (random.nextFloat() - 0.5f));
    return audio;
}

// The newline inside an expected string pins the end of the value: "version: 2.5\n" would not
// match a version 2.5.1. The parameter count is left open, as just its label is looked for.
TEST (HostInfo, ReportsIdentityLayoutsAndPrograms)
{
    ASSERT_TRUE (kelpwire::test::pluginBundle().exists()) << bundle();
    const auto r = runHost ({ "info", bundle() });
    ASSERT_EQ (r.exitCode, 0) << r.output;
    EXPECT_THAT (r.output, HasSubstr ("name: Kelpwire\n"));
    EXPECT_THAT (r.output, HasSubstr ("vendor: Halvex Sound\n"));
    EXPECT_THAT (r.output, HasSubstr ("version: 2.5\n"));
    EXPECT_THAT (r.output, HasSubstr ("category: Fx\n"));
    EXPECT_THAT (r.output, HasSubstr ("midi input: yes\n"));
    EXPECT_THAT (r.output, HasSubstr ("layouts: 1->1=yes 1->2=yes 2->2=yes 2->1=no\n"));
    EXPECT_THAT (r.output, HasSubstr ("parameters: "));
}

struct PassThroughCase // a layout, rate and block size
{
    int channels;
    double rate;
    int block;
};

class HostRenderDefaultChain : public ::testing::TestWithParam<PassThroughCase>
{
};

// With every pedal and effect off and the amplifier bypassed the chain is a
// clean gain: the output stage's
// fixed +3.47 dB, on every output channel, once the input gate has opened
// (it starts closed and opens within milliseconds; 24-bit files).
TEST_P (HostRenderDefaultChain, OutputIsTheInputWithTheOutputTrim)
{
    const auto c = GetParam();
    kelpwire::test::ScratchFolder scratch;
    // 20000 samples are not a multiple of 512 or 128: both leave 32 samples after the last full
    // block. The length check below therefore also covers an incomplete final block.
    const auto input = testSignal (c.channels, 20000);
    kelpwire::test::writeWav (scratch.file ("in.wav"), input, c.rate);

    // Amplifier bypassed, cabinet off: the chain is a gain, delayed by the
    // latency the plug-in reports at this rate.
    const auto r = runHost ({ "render", bundle(), scratch.file ("in.wav").getFullPathName(),
                              scratch.file ("out.wav").getFullPathName(), "--block", juce::String (c.block),
                              "--defaults", "--param", "ampbypass=@1", "--param", "irenable=@0" });
    ASSERT_EQ (r.exitCode, 0) << r.output;
    // The expected delay comes from a processor prepared in this process with the same rate and
    // block size, not from the host's output. The inner scope destroys that instance before the
    // files are compared.
    int latency = 0;
    {
        KELPWIREAudioProcessor local;
        local.prepareToPlay (c.rate, c.block);
        latency = local.getLatencySamples();
    }

    double rate = 0;
    // The reference is the input as read back from disk, so it carries the same 24-bit rounding
    // the host was given. Comparing with the generated floats would add that rounding to the
    // error.
    const auto in = kelpwire::test::readAudioFile (scratch.file ("in.wav"));
    const auto out = kelpwire::test::readAudioFile (scratch.file ("out.wav"), &rate);
    EXPECT_EQ (rate, c.rate);
    ASSERT_EQ (out.getNumSamples(), in.getNumSamples());
    ASSERT_EQ (out.getNumChannels(), 2);
    // 3.47 - 6.5 = -3.03 dB, a factor of about 0.7055; the second figure is the cabinet stage's
    // gain, which applies even with the cabinet off.
    const float trim = std::pow (10.0f, (3.47f - 6.5f) / 20.0f);
    // 50 ms, for example 2400 samples at 48 kHz. The loop reads the input at i - latency, so this
    // start must not be smaller than the latency.
    const int settled = static_cast<int> (0.05 * c.rate);
    // Both output channels are checked even for a mono input: jmin then picks input channel 0 for
    // each, while a stereo input is matched channel by channel.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = settled; i < in.getNumSamples(); ++i)
            ASSERT_NEAR (out.getSample (ch, i), trim * in.getSample (juce::jmin (ch, c.channels - 1), i - latency), 2.0e-6)
                << "channel " << ch << " sample " << i;
}

INSTANTIATE_TEST_SUITE_P (Layouts, HostRenderDefaultChain,
                          ::testing::Values (PassThroughCase { 2, 48000.0, 512 }, PassThroughCase { 1, 44100.0, 128 },
                                             PassThroughCase { 2, 96000.0, 1000 }),
                          [] (const auto& info)
                          {
                              // Test names may not contain a dot, so the rate is cast to int
                              // before printing; the first case becomes "2ch_48000Hz_block512".
                              const auto& c = info.param;
                              return std::to_string (c.channels) + "ch_" + std::to_string (int (c.rate)) + "Hz_block"
                                     + std::to_string (c.block);
                          });

// With a single path after the bundle, the host takes it as the output and renders its own phrase.
// The checks ask for more than five seconds at 48 kHz and a peak above 0.05, so a silent file
// fails.
TEST (HostRender, BuiltInPhraseWithoutInputFile)
{
    kelpwire::test::ScratchFolder scratch;
    const auto r = runHost ({ "render", bundle(), scratch.file ("phrase.wav").getFullPathName() });
    ASSERT_EQ (r.exitCode, 0) << r.output;
    double rate = 0;
    const auto out = kelpwire::test::readAudioFile (scratch.file ("phrase.wav"), &rate);
    EXPECT_EQ (rate, 48000.0);
    EXPECT_GT (out.getNumSamples(), 48000 * 5);
    EXPECT_GT (out.getMagnitude (0, out.getNumSamples()), 0.05f);
}

TEST (HostFailures, EachFailureIsReportedWithANonZeroExit)
{
    kelpwire::test::ScratchFolder scratch;
    scratch.file ("notes.txt").replaceWithText ("not audio");
    scratch.file ("fake.wav").replaceWithText ("RIFF but not really");
    // An empty folder with the right extension gets past the bundle check and fails at loading, a
    // different message from the text file's.
    scratch.file ("Fake.vst3").createDirectory();
    // A well-formed WAV with no samples, which must be told apart from an unreadable one.
    kelpwire::test::writeWav (scratch.file ("empty.wav"), juce::AudioBuffer<float> (1, 0), 48000.0);

    struct Case
    {
        juce::StringArray args;
        const char* expected;
    };
    // Rows with one path after the bundle use the built-in phrase, so the option is the sole
    // fault. The missing.vst3 and nothing.wav files are deliberately never created.
    const Case cases[] = {
        { { "info", scratch.file ("missing.vst3").getFullPathName() }, "bundle not found" },
        { { "info", scratch.file ("notes.txt").getFullPathName() }, "not a VST3 bundle" },
        { { "info", scratch.file ("Fake.vst3").getFullPathName() }, "not a loadable VST3 plug-in" },
        { { "render", bundle(), scratch.file ("fake.wav").getFullPathName(), scratch.file ("o.wav").getFullPathName() },
          "unreadable audio file" },
        { { "render", bundle(), scratch.file ("nothing.wav").getFullPathName(), scratch.file ("o.wav").getFullPathName() },
          "input file not found" },
        { { "render", bundle(), scratch.file ("o.wav").getFullPathName(), "--param", "noSuchParameter=1" },
          "no parameter with ID or name" },
        { { "render", bundle(), scratch.file ("o.wav").getFullPathName(), "--block", "0" }, "--block must be" },
        { { "render", bundle(), scratch.file ("empty.wav").getFullPathName(), scratch.file ("o.wav").getFullPathName() },
          "audio file is empty" },
        { { "render", bundle(), scratch.file ("o.wav").getFullPathName(), "--param", "input=abc" },
          "not a value of this parameter" },
        { { "render", bundle(), scratch.file ("o.wav").getFullPathName(), "--param", "input=@1.5" },
          "must be a number from 0 to 1" },
        { { "render", bundle(), scratch.file ("o.wav").getFullPathName(), "--param", "input=@x" },
          "must be a number from 0 to 1" },
        { { "render", bundle(), scratch.file ("o.wav").getFullPathName(), "--at", "1:noSuchParameter=1" },
          "no parameter with ID or name" },
        { { "render", bundle(), scratch.file ("o.wav").getFullPathName(), "--at", "1:input=abc" },
          "--at input: not a value of this parameter" },
        { { "render", bundle(), scratch.file ("o.wav").getFullPathName(), "--at", "soon:input=0" },
          "--at expects SECONDS:id=value" },
        { { "render", bundle(), scratch.file ("o.wav").getFullPathName(), "--at", "60:input=0" },
          "after the end of the render" },
        { { "render", bundle(), scratch.file ("o.wav").getFullPathName(), "--at-preset", "1:No Such Preset" },
          "no preset named \"No Such Preset\"; the presets it can apply are \"Default\", " },
        { { "render", bundle(), scratch.file ("o.wav").getFullPathName(), "--at-preset" }, "--at-preset needs" },
        { { "frobnicate", bundle() }, "usage:" },
    };
    for (const auto& c : cases)
    {
        const auto r = runHost (c.args);
        EXPECT_NE (r.exitCode, 0) << c.args.joinIntoString (" ");
        // The message matters as much as the code: runHost returns -1 when the host cannot start
        // or times out, which would satisfy the exit check alone.
        EXPECT_THAT (r.output, HasSubstr (c.expected)) << c.args.joinIntoString (" ");
    }
}

// The host makes the comparison itself; this test relies on its exit code and printed verdict.
TEST (HostState, RoundTripsIntoAFreshInstance)
{
    const auto r = runHost ({ "state", bundle() });
    ASSERT_EQ (r.exitCode, 0) << r.output;
    EXPECT_THAT (r.output, HasSubstr ("state round-trip OK"));
}

// The hosted window is captured from the screen, cropped to the window: the
// picture is the size the host reports, the window's own (it opens at
// 1024 x 690), and shows the window, not the empty screen around it. The
// whole run, the host's unload of the plug-in included, logs no framework
// assertion (the plug-in logs them in Release too).
TEST (HostEditor, ScreenshotUnderXvfb)
{
    if (! juce::File ("/usr/bin/xvfb-run").existsAsFile() || ! juce::File ("/usr/bin/import").existsAsFile())
        GTEST_SKIP() << "xvfb-run or ImageMagick not installed";

    kelpwire::test::ScratchFolder scratch;
    const auto png = scratch.file ("editor.png");
    const auto r = runHost ({ "editor", bundle(), "--screenshot", png.getFullPathName() }, 120000, true);
    ASSERT_EQ (r.exitCode, 0) << r.output;
    EXPECT_THAT (r.output, HasSubstr ("editor 1024x690 captured to "));
    EXPECT_THAT (r.output, ::testing::Not (HasSubstr ("JUCE Assertion"))) << r.output;
    ASSERT_TRUE (png.existsAsFile());
    auto image = juce::ImageFileFormat::loadFrom (png);
    // Loading a damaged picture yields a null image, so stop here before any pixels are read.
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getBounds(), juce::Rectangle<int> (1024, 690));

    // The picture is the window: its artwork reaches every edge, where the
    // empty screen around a window is one flat colour.
    const auto varied = [&image] (juce::Rectangle<int> strip)
    {
        const auto first = image.getPixelAt (strip.getX(), strip.getY());
        for (int y = strip.getY(); y < strip.getBottom(); ++y)
            for (int x = strip.getX(); x < strip.getRight(); ++x)
                if (image.getPixelAt (x, y) != first)
                    return true;
        return false;
    };
    const auto all = image.getBounds();
    // Four strips, each 4 pixels deep, one per edge; the bottom one covers rows 686 to 689. A crop
    // that let in 4 or more pixels of the flat screen would leave one strip uniform.
    for (const auto& strip : { all.withHeight (4), all.withTrimmedTop (all.getHeight() - 4), all.withWidth (4),
                               all.withTrimmedLeft (all.getWidth() - 4) })
        EXPECT_TRUE (varied (strip)) << strip.toString();
}
} // namespace

namespace
{
// Repeats the open and close 20 times in one host run, hence the longer time limit than for the
// single screenshot. The picture just has to exist here, as its content is checked above.
TEST (HostEditor, OpensAndClosesWhileAudioIsProcessed)
{
    if (! juce::File ("/usr/bin/xvfb-run").existsAsFile() || ! juce::File ("/usr/bin/import").existsAsFile())
        GTEST_SKIP() << "xvfb-run or ImageMagick not installed";

    kelpwire::test::ScratchFolder scratch;
    const auto png = scratch.file ("editor.png");
    const auto r = runHost ({ "editor", bundle(), "--screenshot", png.getFullPathName(), "--cycles", "20" }, 180000,
                            true);
    ASSERT_EQ (r.exitCode, 0) << r.output;
    EXPECT_THAT (r.output, HasSubstr ("editor opened and closed 20 times while"));
    EXPECT_TRUE (png.existsAsFile());

    // No framework assertion while the windows came and went, nor when the
    // host unloaded the plug-in less than a minute after the last window.
    EXPECT_THAT (r.output, ::testing::Not (HasSubstr ("JUCE Assertion"))) << r.output;
}
} // namespace
