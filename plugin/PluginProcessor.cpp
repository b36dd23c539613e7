#include "PluginProcessor.h"
#include "PluginEditor.h"

KELPWIREAudioProcessor::KELPWIREAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
}

KELPWIREAudioProcessor::~KELPWIREAudioProcessor()
{
    stopTimer();
    cancelPendingUpdate();
}

const juce::String KELPWIREAudioProcessor::getName() const { return "Kelpwire"; }

void KELPWIREAudioProcessor::prepareToPlay (double, int) {}

void KELPWIREAudioProcessor::releaseResources() {}

void KELPWIREAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // Audio passes through unchanged until the signal chain is in place.
    processBlockBypassed (buffer, midi);
}

void KELPWIREAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // A mono input feeds both sides of a stereo output.
    if (getTotalNumInputChannels() == 1 && buffer.getNumChannels() > 1)
        buffer.copyFrom (1, 0, buffer, 0, 0, buffer.getNumSamples());
    midi.clear();
}

double KELPWIREAudioProcessor::getTailLengthSeconds() const { return 0.15; }

bool KELPWIREAudioProcessor::acceptsMidi() const { return true; }
bool KELPWIREAudioProcessor::producesMidi() const { return false; }
bool KELPWIREAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* KELPWIREAudioProcessor::createEditor() { return new KELPWIREAudioProcessorEditor (*this); }
bool KELPWIREAudioProcessor::hasEditor() const { return true; }

// The plug-in's presets are not host programs: the host sees one program.
// It is named, because VST3 validators reject a program without a name.
int KELPWIREAudioProcessor::getNumPrograms() { return 1; }
int KELPWIREAudioProcessor::getCurrentProgram() { return 0; }
void KELPWIREAudioProcessor::setCurrentProgram (int) {}
const juce::String KELPWIREAudioProcessor::getProgramName (int) { return "Default"; }
void KELPWIREAudioProcessor::changeProgramName (int, const juce::String&) {}

void KELPWIREAudioProcessor::getStateInformation (juce::MemoryBlock&) {}
void KELPWIREAudioProcessor::setStateInformation (const void*, int) {}

bool KELPWIREAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto isMonoOrStereo = [] (const juce::AudioChannelSet& set)
    {
        return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo();
    };

    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();

    if (! isMonoOrStereo (out) || ! isMonoOrStereo (in))
        return false;

    return ! (in == juce::AudioChannelSet::stereo() && out == juce::AudioChannelSet::mono());
}

void KELPWIREAudioProcessor::parameterChanged (const juce::String&, float) {}
void KELPWIREAudioProcessor::handleAsyncUpdate() {}
void KELPWIREAudioProcessor::timerCallback() {}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KELPWIREAudioProcessor();
}
