/*
 * Checks the plugin processor from the outside, as a host would see it: which bus layouts it
 * accepts, what it answers about itself, its single program, its bypass path and its editor. The
 * layout rule runs once per row of a table, and the remaining tests are independent. Each test
 * builds its own processor, so no state carries over from one to another.
 */
#include "PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
using Set = juce::AudioChannelSet;

// The name labels a failed check and also becomes the test's suffix, so it must be unique in the
// table and hold only letters, digits and underscores.
struct LayoutCase
{
    const char* name;
    Set input;
    Set output;
    bool accepted;
};

class BusLayoutRule : public ::testing::TestWithParam<LayoutCase>
{
};

TEST_P (BusLayoutRule, AcceptsExactlyMonoMonoMonoStereoAndStereoStereo)
{
    const auto& c = GetParam();
    KELPWIREAudioProcessor processor;

    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (c.input);
    layout.outputBuses.add (c.output);

    EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.accepted) << c.name;
}

// Channel counts alone do not decide the result: discrete_two_output has one channel in and two
// out, like mono_to_stereo, yet must be refused because a discrete pair is not the stereo set.
INSTANTIATE_TEST_SUITE_P (
    Layouts, BusLayoutRule,
    ::testing::Values (LayoutCase { "mono_to_mono", Set::mono(), Set::mono(), true },
                       LayoutCase { "mono_to_stereo", Set::mono(), Set::stereo(), true },
                       LayoutCase { "stereo_to_stereo", Set::stereo(), Set::stereo(), true },
                       LayoutCase { "stereo_to_mono", Set::stereo(), Set::mono(), false },
                       LayoutCase { "disabled_input", Set::disabled(), Set::stereo(), false },
                       LayoutCase { "disabled_output", Set::stereo(), Set::disabled(), false },
                       LayoutCase { "both_disabled", Set::disabled(), Set::disabled(), false },
                       LayoutCase { "lcr_output", Set::stereo(), Set::createLCR(), false },
                       LayoutCase { "quad_input", Set::quadraphonic(), Set::stereo(), false },
                       LayoutCase { "surround_both", Set::create5point1(), Set::create5point1(), false },
                       LayoutCase { "discrete_two_output", Set::mono(), Set::discreteChannels (2), false },
                       LayoutCase { "discrete_three_input", Set::discreteChannels (3), Set::stereo(), false }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (ProcessorShell, DefaultBusesAreStereoInputAndOutput)
{
    KELPWIREAudioProcessor processor;
    // The counts are asserted because a missing bus would make the getBus calls below return null
    // and be dereferenced.
    ASSERT_EQ (processor.getBusCount (true), 1);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getMainBusNumInputChannels(), 2);
    EXPECT_EQ (processor.getMainBusNumOutputChannels(), 2);
    EXPECT_TRUE (processor.getBus (true, 0)->isEnabled());
    EXPECT_TRUE (processor.getBus (false, 0)->isEnabled());
}

TEST (ProcessorShell, IdentityAndMidiAnswers)
{
    KELPWIREAudioProcessor processor;
    EXPECT_EQ (processor.getName(), "Kelpwire");
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_FALSE (processor.supportsDoublePrecisionProcessing());
}

TEST (ProcessorShell, OneNamedProgramThatCannotBeChangedOrRenamed)
{
    KELPWIREAudioProcessor processor;
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);

    // With one program only index 0 exists, so 3 is out of range and must leave the selection
    // alone.
    processor.setCurrentProgram (3);
    EXPECT_EQ (processor.getCurrentProgram(), 0);

    // Named, because VST3 validators reject a program without a name.
    EXPECT_EQ (processor.getProgramName (0), "Default");
    processor.changeProgramName (0, "Renamed");
    EXPECT_EQ (processor.getProgramName (0), "Default");
    EXPECT_EQ (processor.getNumPrograms(), 1);
}

TEST (ProcessorShell, BypassedMonoInputFeedsBothOutputs)
{
    KELPWIREAudioProcessor processor;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (Set::mono());
    layout.outputBuses.add (Set::stereo());
    // The layout is set before prepareToPlay, so that preparation sees one input and two output
    // channels.
    ASSERT_TRUE (processor.setBusesLayout (layout));
    processor.prepareToPlay (48000.0, 64);

    // Processing is in place, so the buffer needs the larger of the two channel counts.
    juce::AudioBuffer<float> buffer (2, 64);
    // Channel 1 starts silent, so its signal can only come from the bypass: at i = 1 it must
    // change from 0 to sin(0.1), about 0.0998.
    buffer.clear();
    for (int i = 0; i < 64; ++i)
        buffer.setSample (0, i, std::sin (0.1f * static_cast<float> (i)));
    juce::MidiBuffer midi;
    processor.processBlockBypassed (buffer, midi);

    for (int i = 0; i < 64; ++i)
    {
        // Recomputing the sine shows that channel 0 passes with neither gain nor delay.
        EXPECT_FLOAT_EQ (buffer.getSample (0, i), std::sin (0.1f * static_cast<float> (i)));
        EXPECT_FLOAT_EQ (buffer.getSample (1, i), buffer.getSample (0, i));
    }
    processor.releaseResources();
}

TEST (ProcessorShell, EditorOpensAndClosesRepeatedly)
{
    KELPWIREAudioProcessor processor;
    for (int i = 0; i < 2; ++i)
    {
        // The caller owns the editor. While one is registered as active, createEditorIfNeeded
        // returns that same one, so the second round depends on the first having been signed off.
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        EXPECT_GT (editor->getWidth(), 0);
        // Must run before the unique_ptr deletes the editor at the end of the round, or the
        // processor would still count it as active.
        processor.editorBeingDeleted (editor.get());
    }
}
} // namespace
