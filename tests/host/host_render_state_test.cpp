// render --state: a state saved by `state --save` (the host's wrapping) or
// `state --save-component` (the component's own chunk) is loaded before the
// render, so its sound is heard; a file that is not a state, or one the
// plug-in refuses, is a clear error and renders nothing.
#include "host_runner.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

using kelpwire::test::runHost;
using ::testing::HasSubstr;

namespace
{
juce::String bundle() { return kelpwire::test::pluginBundle().getFullPathName(); }

constexpr double kRate = 48000.0;

// A low note, long enough for the chain to settle.
juce::AudioBuffer<float> lowNote()
{
    juce::AudioBuffer<float> audio (1, static_cast<int> (2.0 * kRate));
    for (int i = 0; i < audio.getNumSamples(); ++i)
        audio.setSample (0, i, 0.25f * (float) std::sin (juce::MathConstants<double>::twoPi * 110.0 * i / kRate));
    return audio;
}

// The level of the render's second half (after the chain has settled).
double levelDb (const juce::File& file)
{
    const auto audio = kelpwire::test::readAudioFile (file);
    const int from = audio.getNumSamples() / 2;
    double sum = 0.0;
    for (int i = from; i < audio.getNumSamples(); ++i)
        sum += audio.getSample (0, i) * audio.getSample (0, i);
    return 10.0 * std::log10 (sum / (audio.getNumSamples() - from) + 1.0e-30);
}

struct Fixture
{
    kelpwire::test::ScratchFolder scratch;
    juce::String in = scratch.file ("in.wav").getFullPathName();

    Fixture() { kelpwire::test::writeWav (scratch.file ("in.wav"), lowNote(), kRate); }

    kelpwire::test::HostResult render (const juce::String& out, const juce::StringArray& extra = {})
    {
        juce::StringArray args { "render", bundle(), in, scratch.file (out).getFullPathName(), "--float" };
        args.addArray (extra);
        return runHost (args);
    }

    // Saves the "Default" preset with the output control at `outputDb`, in
    // both forms (state.bin, component.bin).
    void saveStates (int outputDb)
    {
        const auto saved = runHost ({ "state", bundle(), "--param", "output=" + juce::String (outputDb), "--save",
                                      scratch.file ("state.bin").getFullPathName(), "--save-component",
                                      scratch.file ("component.bin").getFullPathName() });
        ASSERT_EQ (saved.exitCode, 0) << saved.output;
    }
};

// The saved output control (-12 dB) is heard in both forms: the render is
// 12 dB below the render of the unchanged "Default" preset, and a --param
// given with --state still wins over the loaded state.
TEST (HostRenderState, SavedStateInEitherFormIsHeard)
{
    Fixture f;
    ASSERT_NO_FATAL_FAILURE (f.saveStates (-12));

    const auto plain = f.render ("plain.wav");
    ASSERT_EQ (plain.exitCode, 0) << plain.output;
    const double reference = levelDb (f.scratch.file ("plain.wav"));

    struct Case
    {
        const char* file;
        juce::StringArray extra;
        double expectedDb;
    };
    const Case cases[] = {
        { "state.bin", {}, -12.0 },
        { "component.bin", {}, -12.0 },
        { "state.bin", { "--param", "output=0" }, 0.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.file) + " " + c.extra.joinIntoString (" "));
        juce::StringArray extra { "--state", f.scratch.file (c.file).getFullPathName() };
        extra.addArray (c.extra);
        const auto result = f.render ("out.wav", extra);
        ASSERT_EQ (result.exitCode, 0) << result.output;
        EXPECT_THAT (result.output, HasSubstr ("state loaded from"));
        EXPECT_NEAR (levelDb (f.scratch.file ("out.wav")) - reference, c.expectedDb, 0.5);
    }
}

// Files that are not a state of the plug-in, and a state the plug-in
// refuses (more attributes than a chunk may hold), each end the render with
// a message naming the fault and write no output.
TEST (HostRenderState, MalformedStateFileIsAClearError)
{
    Fixture f;
    ASSERT_NO_FATAL_FAILURE (f.saveStates (-12));

    juce::MemoryBlock saved;
    ASSERT_TRUE (f.scratch.file ("state.bin").loadFileAsData (saved));
    juce::MemoryBlock component;
    ASSERT_TRUE (f.scratch.file ("component.bin").loadFileAsData (component));

    f.scratch.file ("garbage.bin").replaceWithText ("not a state at all");
    f.scratch.file ("truncated.bin").replaceWithData (saved.getData(), saved.getSize() / 2);

    auto other = juce::XmlElement ("SomethingElse");
    other.createNewChildElement ("PARAM")->setAttribute ("id", "output");
    juce::MemoryBlock otherChunk;
    juce::AudioProcessor::copyXmlToBinary (other, otherChunk);
    f.scratch.file ("other.bin").replaceWithData (otherChunk.getData(), otherChunk.getSize());

    auto flood = juce::AudioProcessor::getXmlFromBinary (component.getData(), static_cast<int> (component.getSize()));
    ASSERT_NE (flood, nullptr);
    auto* extra = flood->createNewChildElement ("Extra");
    for (int i = 0; i < 20000; ++i)
        extra->setAttribute ("a" + juce::String (i), i);
    juce::MemoryBlock floodChunk;
    juce::AudioProcessor::copyXmlToBinary (*flood, floodChunk);
    f.scratch.file ("flood.bin").replaceWithData (floodChunk.getData(), floodChunk.getSize());

    struct Case
    {
        const char* file;
        const char* message;
    };
    const Case cases[] = {
        { "missing.bin", "cannot read state file" },
        { "garbage.bin", "is not a saved state" },
        { "truncated.bin", "is not a saved state" },
        { "other.bin", "is not a state of this plug-in" },
        { "flood.bin", "the plug-in refused the state" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        const auto out = f.scratch.file (juce::String (c.file) + ".wav");
        const auto result = f.render (out.getFileName(), { "--state", f.scratch.file (c.file).getFullPathName() });
        EXPECT_NE (result.exitCode, 0) << result.output;
        EXPECT_THAT (result.output, HasSubstr (c.message));
        EXPECT_FALSE (out.exists());
    }
}
} // namespace
