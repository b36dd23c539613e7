#include "PluginProcessor.h"
#include "PluginEditor.h"

#include <cmath>

KELPWIREAudioProcessor::KELPWIREAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "PARAMS", createParameterLayout())
{
    // The three effects stereo switches start on.
    for (const char* id : { "fxStereo", "fxEchoStereo", "fxChamberStereo" })
        if (auto* p = apvts.getParameter (id))
            p->setValueNotifyingHost (1.0f);

    // The built-in default preset is applied here once state loading exists;
    // until then the parameters keep their layout defaults.

    fxEchoStereoValue = apvts.getRawParameterValue ("fxEchoStereo");
    fxChamberStereoValue = apvts.getRawParameterValue ("fxChamberStereo");
    fx1SyncValue = apvts.getRawParameterValue ("fx1Sync");
    fx1PingPongValue = apvts.getRawParameterValue ("fx1PingPong");
    fx2ShimmerValue = apvts.getRawParameterValue ("fx2Shimmer");

    midiControlMap.initialise (getParameters(), apvts.getRawParameterValue ("pedalChain"));

    inputValue = apvts.getRawParameterValue ("input");
    preValue = apvts.getRawParameterValue ("pre");
    gateValue = apvts.getRawParameterValue ("gate");
    outputValue = apvts.getRawParameterValue ("output");
    irenableValue = apvts.getRawParameterValue ("irenable");
    bypassValue = apvts.getRawParameterValue ("bypass");
    stereoValue = apvts.getRawParameterValue ("stereo");
    pedalbypassValue = apvts.getRawParameterValue ("pedalbypass");
    ampbypassValue = apvts.getRawParameterValue ("ampbypass");
    ampBankValue = apvts.getRawParameterValue ("ampBank");
    eqLowValue = apvts.getRawParameterValue ("eq_low");
    eqMidValue = apvts.getRawParameterValue ("eq_mid");
    eqHighValue = apvts.getRawParameterValue ("eq_high");
    tightValue = apvts.getRawParameterValue ("tight");
    tameValue = apvts.getRawParameterValue ("tame");
    presenceValue = apvts.getRawParameterValue ("presence");
    depthValue = apvts.getRawParameterValue ("depth");
    gatebypassValue = apvts.getRawParameterValue ("gatebypass");
    ampProfileValue = apvts.getRawParameterValue ("ampProfile");
    irChoiceValue = apvts.getRawParameterValue ("irChoice");
    transposeValue = apvts.getRawParameterValue ("transpose");
    transposeonValue = apvts.getRawParameterValue ("transposeon");
    pedalChainValue = apvts.getRawParameterValue ("pedalChain");

    // Registered last, so that nothing above reaches parameterChanged.
    for (const char* id : { "ampProfile", "ampBank", "irChoice", "stereo" })
        apvts.addParameterListener (id, this);
}

KELPWIREAudioProcessor::~KELPWIREAudioProcessor()
{
    stopTimer();
    for (const char* id : { "ampProfile", "ampBank", "irChoice", "stereo" })
        apvts.removeParameterListener (id, this);
    cancelPendingUpdate();
}

const juce::String KELPWIREAudioProcessor::getName() const { return "Kelpwire"; }

void KELPWIREAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    const int n = samplesPerBlock >= 2 ? samplesPerBlock : 1;
    currentSampleRate = sampleRate;
    maxBlockSize = n;

    if (channelPointers.size() < 2)
        channelPointers.resize (2, nullptr);

    inputGain = 1.0f;
    preGain = 1.0f;
    outputGain = outputDbCache.toLinear (readRaw (outputValue) + 3.47f);
}

void KELPWIREAudioProcessor::releaseResources()
{
    channelPointers.clear();
}

//==============================================================================
void KELPWIREAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const int total = buffer.getNumSamples();
    int done = 0;

    for (const auto event : midi)
    {
        // System exclusive and other long events neither split nor control.
        if (event.numBytes > 3)
            continue;

        const juce::MidiMessage message (event.data, event.numBytes, static_cast<double> (event.samplePosition));
        if (! midiControlMap.relevant (message))
            continue;

        const int end = juce::jmax (done, juce::jmin (event.samplePosition, total));
        renderChunks (buffer, done, end);
        midiControlMap.process (message);
    }

    renderChunks (buffer, done, total);
    midi.clear();
}

void KELPWIREAudioProcessor::renderChunks (juce::AudioBuffer<float>& buffer, int& done, int end)
{
    const int channels = juce::jmin (buffer.getNumChannels(), 2);
    const int limit = juce::jmax (1, maxBlockSize);
    // A host buffer without channels still gives chunks of the right length.
    float* pointers[2] = { nullptr, nullptr };

    while (done < end)
    {
        const int length = juce::jmin (end - done, limit);
        for (int ch = 0; ch < channels; ++ch)
            pointers[ch] = buffer.getWritePointer (ch, done);
        juce::AudioBuffer<float> chunk (pointers, channels, length);
        processAudioBlock (chunk);
        done += length;
    }
}

void KELPWIREAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::AudioProcessor::processBlockBypassed (buffer, midi);

    // A mono input is heard on both sides of a stereo output.
    if (getTotalNumInputChannels() == 1 && buffer.getNumChannels() >= 2 && buffer.getNumSamples() > 0
        && ! buffer.hasBeenCleared())
        buffer.copyFrom (1, 0, buffer, 0, 0, buffer.getNumSamples());
}

//==============================================================================
void KELPWIREAudioProcessor::processAudioBlock (juce::AudioBuffer<float>& chunk)
{
    juce::ScopedNoDenormals noDenormals;

    const int n = chunk.getNumSamples();
    const int c = chunk.getNumChannels();
    const int totalIn = getTotalNumInputChannels();
    const int totalOut = getTotalNumOutputChannels();

    int numIn = juce::jmin (totalIn > 0 ? totalIn : c, c);
    for (int ch = numIn; ch < juce::jmin (c, totalOut); ++ch)
        chunk.clear (ch, 0, n);

    const bool bypass = isOn (bypassValue);
    const float inputDb = readRaw (inputValue);
    const float preDb = readRaw (preValue);
    const float outputDb = readRaw (outputValue);

    const auto* inBus = getBus (true, 0);
    const auto* outBus = getBus (false, 0);
    const bool stereoBuses = inBus != nullptr && outBus != nullptr && inBus->getNumberOfChannels() >= 2
                             && outBus->getNumberOfChannels() >= 2;

    // The standalone application with one active input runs the chain in stereo.
    if (wrapperType == wrapperType_Standalone && numIn == 1 && totalOut >= 2 && stereoBuses && c >= 2)
    {
        numIn = 2;
        if (n >= 1 && ! chunk.hasBeenCleared())
            chunk.copyFrom (1, 0, chunk, 0, 0, n);
    }

    if (numIn <= 0)
    {
        chunk.clear();
        inputMeterL.store (0.0f, std::memory_order_relaxed);
        inputMeterR.store (0.0f, std::memory_order_relaxed);
        outputMeterL.store (0.0f, std::memory_order_relaxed);
        outputMeterR.store (0.0f, std::memory_order_relaxed);
        return;
    }

    // Amplifier window pick-up goes here, with the amplifier model windows.

    const float inputTarget = inputDbCache.toLinear (inputDb);
    preDbCache.toLinear (preDb);
    const float outputTarget = outputDbCache.toLinear (outputDb + 3.47f);

    pushBoardParameters();

    if (tunerEnabled.load (std::memory_order_relaxed))
    {
        // Tuner mode: the chunk only feeds pitch detection (built with the
        // tuner) and the input meters, and is silenced.
        updateInputMeters (chunk);
        outputMeterL.store (kelpwire::outputMeterStep (outputMeterL.load (std::memory_order_relaxed), 0.0f),
                            std::memory_order_relaxed);
        outputMeterR.store (kelpwire::outputMeterStep (outputMeterR.load (std::memory_order_relaxed), 0.0f),
                            std::memory_order_relaxed);
        chunk.clear();
        return;
    }

    kelpwire::rampGain (chunk, inputGain, inputTarget, numIn);

    updateInputMeters (chunk);

    if (bypass)
    {
        if (numIn == 1 && c >= 2 && n >= 1 && ! chunk.hasBeenCleared())
            chunk.copyFrom (1, 0, chunk, 0, 0, n);
        updateOutputMeters (chunk);
        return;
    }

    // Amplifier section (pre gain, models, EQ, make-up, level match, window
    // fade) goes here with the amplifier model windows; without an active
    // window the chunk reaches the cabinet stage unamplified.
    const bool mono = numIn == 1 && c >= 2;

    // Cabinet stage (impulse response, cabinet level, switch dip) goes here.

    if (mono && n >= 1 && ! chunk.hasBeenCleared())
        chunk.copyFrom (1, 0, chunk, 0, 0, n);

    kelpwire::rampGain (chunk, outputGain, outputTarget, c);
    updateOutputMeters (chunk);
}

void KELPWIREAudioProcessor::pushBoardParameters() {}

void KELPWIREAudioProcessor::updateInputMeters (const juce::AudioBuffer<float>& chunk)
{
    const double seconds = chunk.getNumSamples() / juce::jmax (1.0, currentSampleRate);
    inputPeakHoldDbL = kelpwire::inputMeterHold (inputPeakHoldDbL, kelpwire::chunkPeak (chunk, 0), seconds);
    inputPeakHoldDbR = kelpwire::inputMeterHold (inputPeakHoldDbR, kelpwire::chunkPeak (chunk, 1), seconds);
    inputMeterL.store (kelpwire::inputMeterPosition (inputPeakHoldDbL), std::memory_order_relaxed);
    inputMeterR.store (kelpwire::inputMeterPosition (inputPeakHoldDbR), std::memory_order_relaxed);
}

void KELPWIREAudioProcessor::updateOutputMeters (const juce::AudioBuffer<float>& chunk)
{
    outputMeterL.store (kelpwire::outputMeterStep (outputMeterL.load (std::memory_order_relaxed),
                                                   kelpwire::chunkPeak (chunk, 0)),
                        std::memory_order_relaxed);
    outputMeterR.store (kelpwire::outputMeterStep (outputMeterR.load (std::memory_order_relaxed),
                                                   kelpwire::chunkPeak (chunk, 1)),
                        std::memory_order_relaxed);
}

//==============================================================================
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
