#include "PluginProcessor.h"
#include "PluginEditor.h"
#include "LevelMatch.h"
#include "FiniteGuard.h"

#include "nam/container.h"
#include "nam/convnet.h"
#include "nam/linear.h"
#include "nam/lstm.h"
#include "nam/slimmable_wavenet.h"
#include "nam/wavenet.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

namespace ids = gravik::dsp::ids;

KELPWIREAudioProcessor::KELPWIREAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "PARAMS", createParameterLayout())
{
    // Refer to every architecture's parser, so that no registration of the
    // model runtime can be left out of the plug-in by the static link.
    {
        static constexpr decltype (&nam::wavenet::create_config) parsers[] = {
            &nam::wavenet::create_config, &nam::container::create_config, &nam::convnet::create_config,
            &nam::lstm::create_config,    &nam::linear::create_config,    &nam::slimmable_wavenet::create_config,
        };
        juce::ignoreUnused (parsers);
    }

    // The three effects stereo switches start on.
    for (const char* id : { ids::fxStereo, ids::fxEchoStereo, ids::fxChamberStereo })
        if (auto* p = apvts.getParameter (id))
            p->setValueNotifyingHost (1.0f);

    loadDefaultPreset();

    fxEchoStereoValue = apvts.getRawParameterValue (ids::fxEchoStereo);
    fxChamberStereoValue = apvts.getRawParameterValue (ids::fxChamberStereo);
    fx1SyncValue = apvts.getRawParameterValue (ids::fx1Sync);
    fx1PingPongValue = apvts.getRawParameterValue (ids::fx1PingPong);
    fx2ShimmerValue = apvts.getRawParameterValue (ids::fx2Shimmer);

    midiControlMap.initialise (getParameters(), apvts.getRawParameterValue (ids::pedalChain));

    inputValue = apvts.getRawParameterValue (ids::input);
    preValue = apvts.getRawParameterValue (ids::pre);
    gateValue = apvts.getRawParameterValue (ids::gate);
    outputValue = apvts.getRawParameterValue (ids::output);
    irenableValue = apvts.getRawParameterValue (ids::irenable);
    bypassValue = apvts.getRawParameterValue (ids::bypass);
    stereoValue = apvts.getRawParameterValue (ids::stereo);
    pedalbypassValue = apvts.getRawParameterValue (ids::pedalbypass);
    ampbypassValue = apvts.getRawParameterValue (ids::ampbypass);
    ampBankValue = apvts.getRawParameterValue (ids::ampBank);
    eqLowValue = apvts.getRawParameterValue (ids::eqLow);
    eqMidValue = apvts.getRawParameterValue (ids::eqMid);
    eqHighValue = apvts.getRawParameterValue (ids::eqHigh);
    tightValue = apvts.getRawParameterValue (ids::tight);
    tameValue = apvts.getRawParameterValue (ids::tame);
    presenceValue = apvts.getRawParameterValue (ids::presence);
    depthValue = apvts.getRawParameterValue (ids::depth);
    gatebypassValue = apvts.getRawParameterValue (ids::gatebypass);
    ampProfileValue = apvts.getRawParameterValue (ids::ampProfile);
    irChoiceValue = apvts.getRawParameterValue (ids::irChoice);
    transposeValue = apvts.getRawParameterValue (ids::transpose);
    transposeonValue = apvts.getRawParameterValue (ids::transposeon);
    pedalChainValue = apvts.getRawParameterValue (ids::pedalChain);

    transposer = std::make_unique<halvex::pitch::Transpose>();

    {
        static constexpr const char* echoIds[5] = { ids::fx1On, ids::fx1Time, ids::fx1Feedback, ids::fx1Tone, ids::fx1Mix };
        static constexpr const char* chamberIds[5] = { ids::fx2On, ids::fx2Decay, ids::fx2Tone, ids::fx2Blend, ids::fx2Type };

        const auto raw = [this] (const char* id) { return id != nullptr ? apvts.getRawParameterValue (id) : nullptr; };
        boardParams.fxbypass = raw (ids::fxbypass);
        for (size_t pedal = 0; pedal < gravik::dsp::kPedals.size(); ++pedal)
            for (size_t control = 0; control < gravik::dsp::PedalDescriptor::kControlCount; ++control)
                boardParams.pedals[pedal][control] = raw (gravik::dsp::kPedals[pedal].controls[control]);
        for (size_t i = 0; i < 5; ++i)
        {
            boardParams.echo[i] = raw (echoIds[i]);
            boardParams.chamber[i] = raw (chamberIds[i]);
        }
        boardParams.contour[0] = raw (ids::fx3On);
        for (size_t band = 0; band < 10; ++band)
            boardParams.contour[band + 1] = raw (ids::fx3Band[band]);
    }

    // Registered last, so that nothing above reaches parameterChanged.
    for (const char* id : { ids::ampProfile, ids::ampBank, ids::irChoice, ids::stereo })
        apvts.addParameterListener (id, this);

    // Picks up the change flags that parameterChanged sets.
    changeFlagTimer.startTimer (10);
}

KELPWIREAudioProcessor::~KELPWIREAudioProcessor()
{
    changeFlagTimer.stopTimer();
    for (const char* id : { ids::ampProfile, ids::ampBank, ids::irChoice, ids::stereo })
        apvts.removeParameterListener (id, this);
    cancelPendingUpdate();
}

const juce::String KELPWIREAudioProcessor::getName() const { return "Kelpwire"; }

void KELPWIREAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    const int n = samplesPerBlock >= 2 ? samplesPerBlock : 1;
    currentSampleRate = sampleRate;
    maxBlockSize = n;

    pedalBoard.prepare (sampleRate, n);
    fxBoard.echo.prepare (sampleRate, n);
    fxBoard.chamber.prepare (sampleRate, n);
    fxBoard.contour.prepare (sampleRate, n);

    boardGate.prepare (sampleRate, n);

    if (transposer != nullptr)
    {
        transposer->setSemitones (static_cast<int> (std::lround (readRaw (transposeValue))));
        transposer->setEnabled (isOn (transposeonValue));
        transposer->prepare (sampleRate, n, 2);
    }

    pedalBoard.reset();
    fxBoard.reset();
    boardGate.resetState();

    gateTrigger.AddListener (&gateGain);
    gateThresholdCache = 1000.0f;
    gateRateCache = 0.0;
    applyGateSettings (readRaw (gateValue));

    // Amplifier: rate islands, a fresh model window, scratch and fade. The
    // reported latency is that of the amplifier's rate islands.
    amp.prepare (sampleRate, n);
    setLatencySamples (amp.latency());

    // Cabinets: the built-in ones reloaded, the user's prepared again (or read
    // again from its remembered path, also when it was levelled for another
    // rate: its level is measured as convolved at the host rate), the
    // selected one active at once. A file that cannot be read again leaves the
    // held response playing.
    if (! cabinet.prepare (sampleRate, n) || cabinet.userLevelledAt() != sampleRate)
        if (const auto path = getCustomIrPath(); path.isNotEmpty() && juce::File::isAbsolutePath (path))
            loadCustomIrFile (juce::File (path));
    cabinet.activateChoice (readRaw (irChoiceValue));

    // Denormals flushed to zero on the preparing thread as well.
    juce::FloatVectorOperations::disableDenormalisedNumberSupport (true);

    if (channelPointers.size() < 2)
        channelPointers.resize (2, nullptr);

    // The gate is sized for two channels and then for the channel count the
    // chain will pass it, so that a mono input does not make the first chunk
    // reshape the gate's buffers on the audio thread.
    const auto gateChannels = static_cast<std::size_t> (juce::jlimit (1, 2, signalInputChannels()));
    for (std::size_t channels : { std::size_t (2), gateChannels })
    {
        gateTrigger._PrepareBuffers (channels, static_cast<std::size_t> (n));
        gateGain._PrepareBuffers (channels, static_cast<std::size_t> (n));
    }

    // EQ: second-order designs shared by both channels, redesigned in the
    // first chunk.
    eq.prepare();

    tuner.prepare (sampleRate);
    tunerFrequency.store (0.0f);

    // What the chain hears starts as set, with no dip running.
    heard.ampBypass = isOn (ampbypassValue);
    heard.cabinetOn = isOn (irenableValue);
    heard.bypass = isOn (bypassValue);
    heard.tuner = tunerEnabled.load();
    chainDip.prepare (sampleRate);
    outputDip.prepare (sampleRate);
    presetHoldSamples = 0;
    presetSilenceReached = false;

    // The paths that skip the amplifier carry its latency as well.
    for (auto* line : { &hostBypassDelay, &bypassDelay, &ampBypassDelay })
        line->prepare (getLatencySamples());

    // The host bypass's crossfade: none running, and the first block takes
    // the path the host calls at once.
    hostFadeSamples = kelpwire::SwitchDip::fadeSamplesAt (sampleRate);
    hostFadeScratch.setSize (2, hostFadeSamples, false, true, false);
    hostFadeDone = hostFadeSamples;
    hostBypassHeard = false;
    hostPathKnown = false;
    hostBypassed.store (false);

    inputGain = 1.0f;
    preGain = 1.0f;
    outputGain = outputDbCache.toLinear (readRaw (outputValue) + kelpwire::kOutputTrimDb);

    // The cabinet level starts at its target (the amplifier's level match
    // was set by its preparation).
    cabFactor = kelpwire::levels::kCabFactor;
    const float gainPosition = std::clamp (readRaw (ampProfileValue), 1.0f, 9.0f);
    // The level tables take the cabinet that is actually active, as the chain does.
    const int cabIndex = isOn (irenableValue) ? cabinet.activeCabinet() : 0;
    const auto cabLevel = kelpwire::levels::cabinetLevel (cabIndex, isOn (ampbypassValue), amp.selectedChannelB(), gainPosition, cabFactor);
    cabLevelGain = cabLevelDbCache.toLinear (cabLevel.db) * cabLevel.factor;
}

void KELPWIREAudioProcessor::releaseResources()
{
    amp.release();
    pedalBoard.reset();
    fxBoard.reset();
    boardGate.resetState();
    cabinet.release();
    channelPointers.clear();
}

void KELPWIREAudioProcessor::applyGateSettings (float thresholdDb)
{
    dsp::noise_gate::TriggerParams params;
    params.time = 0.01;
    params.threshold = thresholdDb;
    params.ratio = 0.1;
    params.openTime = 0.005;
    params.holdTime = 0.01;
    params.closeTime = 0.05;
    gateTrigger.SetParams (params);
    gateTrigger.SetSampleRate (currentSampleRate);
    gateThresholdCache = thresholdDb;
    gateRateCache = currentSampleRate;
}

//==============================================================================
void KELPWIREAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // Processing is only defined between prepareToPlay and releaseResources;
    // a host that calls it otherwise gets its audio back untouched rather
    // than a chain running on unsized buffers.
    if (channelPointers.size() < 2)
    {
        midi.clear();
        return;
    }

    audioThread.store (juce::Thread::getCurrentThreadId(), std::memory_order_relaxed);
    lastChunkTime.store (juce::Time::getMillisecondCounter(), std::memory_order_relaxed);
    hostBypassed.store (false, std::memory_order_relaxed);

    // Non-finite input samples are taken as silence before anything hears them.
    kelpwire::zeroNonFinite (buffer, juce::jmin (buffer.getNumChannels(), 2));

    // Back from the host's bypass: the processed signal fades in over the dry
    // one (from where a crossfade still running has got to). The chain
    // resumes in the silence of its dip, which its way into the bypass left
    // it in, and fades in from there: its stages settle on the new input
    // unheard, and the echo and reverb take the fade-in, not a jump from
    // what they last heard.
    if (std::exchange (hostBypassHeard, false) && hostPathKnown)
        hostFadeDone = hostFadeSamples - hostFadeDone;
    hostPathKnown = true;

    // The host bypass path's delay follows the input while it is not used;
    // during the crossfade the head of the block leaves it as the dry signal
    // to fade out.
    const int total = buffer.getNumSamples();
    const int channels = juce::jmin (buffer.getNumChannels(), 2);
    const int head = hostFadeHead (total);
    if (head > 0)
    {
        for (int ch = 0; ch < channels; ++ch)
            hostFadeScratch.copyFrom (ch, 0, buffer, ch, 0, head);
        juce::AudioBuffer<float> dry (hostFadeScratch.getArrayOfWritePointers(), channels, head);
        makeHostDryPath (dry);
        juce::AudioBuffer<float> rest (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), head, total - head);
        hostBypassDelay.process (rest, rest.getNumChannels(), false);
    }
    else
    {
        hostBypassDelay.process (buffer, buffer.getNumChannels(), false);
    }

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

    if (head > 0)
        crossfadeHostPaths (buffer, head);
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
    // Passed through as it came, except output channels beyond the input bus,
    // which are cleared (the framework's own bypass, which refuses a latency),
    // and delayed like the processed path.
    juce::ignoreUnused (midi);
    if (channelPointers.size() < 2)
    {
        // Not prepared: nothing to delay or fade with.
        for (int ch = signalInputChannels(); ch < juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels()); ++ch)
            buffer.clear (ch, 0, buffer.getNumSamples());
        if (signalInputChannels() == 1 && buffer.getNumChannels() >= 2 && buffer.getNumSamples() > 0
            && ! buffer.hasBeenCleared())
            buffer.copyFrom (1, 0, buffer, 0, 0, buffer.getNumSamples());
        return;
    }

    audioThread.store (juce::Thread::getCurrentThreadId(), std::memory_order_relaxed);

    // Into the host's bypass: the chain plays on under the crossfade, on a
    // copy of the block's head, and fades out over the dry signal (from where
    // a crossfade still running has got to). Its dip fades what reaches the
    // effects out as well, so that their lines end on a fade-out where the
    // chain stops and join the fade-in when it resumes.
    if (! std::exchange (hostBypassHeard, true) && hostPathKnown)
    {
        hostFadeDone = hostFadeSamples - hostFadeDone;
        chainDip.fadeOut();
    }
    hostPathKnown = true;

    const int total = buffer.getNumSamples();
    const int channels = juce::jmin (buffer.getNumChannels(), 2);
    const int head = hostFadeHead (total);
    if (head > 0)
    {
        lastChunkTime.store (juce::Time::getMillisecondCounter(), std::memory_order_relaxed);
        for (int ch = 0; ch < channels; ++ch)
            hostFadeScratch.copyFrom (ch, 0, buffer, ch, 0, head);
        juce::AudioBuffer<float> processed (hostFadeScratch.getArrayOfWritePointers(), channels, head);
        kelpwire::zeroNonFinite (processed, channels);
        int done = 0;
        renderChunks (processed, done, head);
    }

    makeHostDryPath (buffer);

    if (head > 0)
        crossfadeHostPaths (buffer, head);
    // Once the chain is no longer heard, presets and states apply at once.
    hostBypassed.store (hostFadeDone >= hostFadeSamples, std::memory_order_relaxed);
}

void KELPWIREAudioProcessor::makeHostDryPath (juce::AudioBuffer<float>& buffer) noexcept
{
    for (int ch = signalInputChannels(); ch < juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels()); ++ch)
        buffer.clear (ch, 0, buffer.getNumSamples());
    hostBypassDelay.process (buffer, buffer.getNumChannels(), true);

    // A mono input is heard on both sides of a stereo output.
    if (signalInputChannels() == 1 && buffer.getNumChannels() >= 2 && buffer.getNumSamples() > 0
        && ! buffer.hasBeenCleared())
        buffer.copyFrom (1, 0, buffer, 0, 0, buffer.getNumSamples());
}

void KELPWIREAudioProcessor::crossfadeHostPaths (juce::AudioBuffer<float>& buffer, int head) noexcept
{
    // Linear, equal gain: the incoming path (in the buffer) from 0 to 1, the
    // outgoing one (in the scratch) from 1 to 0, so that no sample exceeds
    // the louder of the two.
    const int channels = juce::jmin (buffer.getNumChannels(), 2);
    const float fade = static_cast<float> (hostFadeSamples);
    for (int ch = 0; ch < channels; ++ch)
    {
        float* in = buffer.getWritePointer (ch);
        const float* out = hostFadeScratch.getReadPointer (ch);
        for (int i = 0; i < head; ++i)
        {
            const float g = static_cast<float> (hostFadeDone + i + 1) / fade;
            in[i] = out[i] + g * (in[i] - out[i]);
        }
    }
    hostFadeDone += head;
}

//==============================================================================
void KELPWIREAudioProcessor::pushBoardParameters()
{
    using Control = BoardParamPointers::PedalControl;
    const auto& pp = boardParams.pedals;
    const auto knob = [] (const std::atomic<float>* v) { return readRaw (v); };

    // Chain code: which pedals sit in the slots, and in what order.
    if (pedalChainValue != nullptr)
        pedalBoard.chainCode = static_cast<int> (
            juce::jlimit (0L, 65535L, std::lround (pedalChainValue->load (std::memory_order_relaxed))));
    const auto slots = gravik::dsp::PedalChainCodes::slotsFromChainCode (pedalBoard.chainCode);
    const auto inChain = [&slots] (int pedal) { return std::find (slots.begin(), slots.end(), pedal) != slots.end(); };
    const auto pedalOn = [&] (int pedal) { return isOn (pp[(size_t) pedal][Control::On]) && inChain (pedal); };

    pedalBoard.dariva.on = pedalOn (0);
    pedalBoard.dariva.setParams (knob (pp[0][Control::Knob1]), knob (pp[0][Control::Knob2]), knob (pp[0][Control::Knob3]),
                                 knob (pp[0][Control::Mix]), isOn (pp[0][Control::Switch1]));
    pedalBoard.rivuv.on = pedalOn (1);
    pedalBoard.rivuv.setParams (knob (pp[1][Control::Knob1]), knob (pp[1][Control::Knob2]), knob (pp[1][Control::Knob3]),
                                knob (pp[1][Control::Mix]), isOn (pp[1][Control::Switch1]));
    pedalBoard.durod.on = pedalOn (2);
    pedalBoard.durod.setParams (knob (pp[2][Control::Knob1]), knob (pp[2][Control::Knob2]), knob (pp[2][Control::Knob3]),
                                knob (pp[2][Control::Mix]), isOn (pp[2][Control::Switch1]));
    pedalBoard.zired.on = pedalOn (3);
    pedalBoard.zired.setParams (knob (pp[3][Control::Knob1]), knob (pp[3][Control::Knob2]), knob (pp[3][Control::Knob3]),
                                knob (pp[3][Control::Knob4]), knob (pp[3][Control::Mix]), isOn (pp[3][Control::Switch1]));
    pedalBoard.grimmock.on = pedalOn (4);
    pedalBoard.grimmock.applyParams (knob (pp[4][Control::Knob1]), knob (pp[4][Control::Knob2]), knob (pp[4][Control::Knob3]));
    pedalBoard.rz4.on = pedalOn (5);
    pedalBoard.rz4.setParams (knob (pp[5][Control::Knob1]), knob (pp[5][Control::Knob2]), knob (pp[5][Control::Knob3]),
                              knob (pp[5][Control::Knob4]), isOn (pp[5][Control::Switch1]));
    // The Zoroz group is laid out sustain, filter, loudness.
    pedalBoard.zoroz.on = pedalOn (6);
    pedalBoard.zoroz.setParams (knob (pp[6][Control::Knob3]), knob (pp[6][Control::Knob2]), knob (pp[6][Control::Knob1]),
                                knob (pp[6][Control::Mix]), isOn (pp[6][Control::Switch1]), isOn (pp[6][Control::Switch2]));

    // Echo, with the host's tempo when it reports one.
    auto& echo = fxBoard.echo;
    echo.on = isOn (boardParams.echo[0]);
    if (auto* playHead = getPlayHead())
        if (const auto position = playHead->getPosition())
            if (const auto bpm = position->getBpm(); bpm.hasValue() && *bpm > 1.0)
                lastHostBpm.store (*bpm, std::memory_order_relaxed);
    echo.sync = isOn (fx1SyncValue);
    echo.setTempo (lastHostBpm.load (std::memory_order_relaxed));
    // Its ping-pong target follows from this flag and the stereo flag, which
    // the chain sets with the channel mode just before the echo runs; setting
    // it here, before the first chunk's channel mode, would start it at 0.
    echo.pingPong = isOn (fx1PingPongValue);
    echo.setTime (knob (boardParams.echo[1]));
    echo.setFeedback (knob (boardParams.echo[2]));
    echo.setMix (knob (boardParams.echo[4]));
    echo.updateTone (juce::jlimit (0.0f, 1.0f, knob (boardParams.echo[3])));

    // Chamber. The shimmer switch is compared with the chamber's shimmer
    // target, not its smoothed amount, so a glide does not redesign it.
    auto& chamber = fxBoard.chamber;
    // A room of another type has other line lengths: its lines cannot ring on
    // with the old room's tail, whose jump would come round again one line
    // length later. At the bottom of the output's dip (a preset or state
    // applied while playing), where nothing of the chamber is heard, the tail
    // is cleared before the type changes, and the new room starts empty (a
    // preset clears it in any case, see updateSwitches).
    const int chamberType = std::clamp (static_cast<int> (std::lround (knob (boardParams.chamber[4]))), 0,
                                        gravik::dsp::FxChamber::kNumTypes - 1);
    if (chamberType != chamber.typeIndex() && outputDip.isSilent())
        chamber.reset();
    chamber.on = isOn (boardParams.chamber[0]);
    chamber.setShimmer (isOn (fx2ShimmerValue));
    chamber.setParams (knob (boardParams.chamber[1]), knob (boardParams.chamber[2]), knob (boardParams.chamber[3]),
                       static_cast<int> (std::lround (knob (boardParams.chamber[4]))));

    // Contour; its make-up depends on whether the cabinet is on.
    auto& contour = fxBoard.contour;
    contour.on = isOn (boardParams.contour[0]);
    contour.setCabinet (irenableValue == nullptr || isOn (irenableValue));
    for (int band = 0; band < 10; ++band)
        contour.setBandGain (band, knob (boardParams.contour[(size_t) band + 1]));
}

//==============================================================================
bool KELPWIREAudioProcessor::hasStereoBuses() const
{
    return signalInputChannels() >= 2 && signalOutputChannels() >= 2;
}

void KELPWIREAudioProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    // May run on the audio thread (automation, MIDI control): only atomics
    // here. The message thread's changeFlagTimer picks the flags up.
    if (parameterID == ids::ampProfile)
        amp.gainChanged (newValue);
    else if (parameterID == ids::ampBank)
        amp.requestRebuild();
    else if (parameterID == ids::irChoice)
        irDirty.store (true);
    else if (parameterID == ids::stereo)
        stereoDirty.store (true);
}

void KELPWIREAudioProcessor::pollChangeFlags()
{
    const std::lock_guard<std::mutex> lock (presetMutex);
    applyPendingPreset();
    if (amp.rebuildRequested() || irDirty.load() || stereoDirty.load())
        handleAsyncUpdate();
}

bool KELPWIREAudioProcessor::audioRunning() const
{
    // Prepared, not bypassed by the host (nothing of the chain is heard), and
    // a block processed within the last audioStoppedMs (200 ms).
    const auto since = juce::Time::getMillisecondCounter() - lastChunkTime.load (std::memory_order_relaxed);
    return channelPointers.size() >= 2 && static_cast<double> (since) < audioStoppedMs
           && ! hostBypassed.load (std::memory_order_relaxed);
}

void KELPWIREAudioProcessor::applyPendingPreset()
{
    // A state load waiting for the dip owns the steps until it is applied.
    if (stateLoadWaiting)
        return;
    const int step = presetStep.load (std::memory_order_acquire);
    if (step != presetSilent && ! (step == presetRequested && ! audioRunning()))
        return;
    if (! pendingPreset.isValid())
    {
        presetStep.store (presetNone, std::memory_order_release);
        return;
    }

    // At the bottom of the chain's dip (or with no audio running): the
    // parameters, then the amplifier window and the cabinet they ask for, so
    // that the audio thread takes all of them up in the silence.
    replaceParameterState (std::exchange (pendingPreset, juce::ValueTree()));
    handleAsyncUpdate();
    presetStep.store (step == presetSilent ? presetApplied : presetNone, std::memory_order_release);
}

void KELPWIREAudioProcessor::handleAsyncUpdate()
{
    if (amp.takeRebuildRequest())
        amp.rebuildIfNeeded();

    if (irDirty.exchange (false))
        cabinet.select (readRaw (irChoiceValue));

    if (stereoDirty.exchange (false) && isOn (stereoValue))
        amp.ensureRightModelsLoaded();
}

//==============================================================================
double KELPWIREAudioProcessor::getTailLengthSeconds() const
{
    constexpr double base = 0.15;
    if (isOn (boardParams.fxbypass))
        return base;

    double tail = base;

    // Echo: the repeats until they have fallen by 60 dB, plus the first.
    if (isOn (boardParams.echo[0]) && readRaw (boardParams.echo[4]) > 0.0f)
    {
        const float time = juce::jlimit (0.0f, 1.0f, readRaw (boardParams.echo[1]));
        double delay = 0.0;
        if (isOn (fx1SyncValue))
        {
            const int division = juce::jlimit (0, 20, static_cast<int> (std::lround (20.0f * time)));
            delay = gravik::dsp::FxEcho::divisionBeats (division) * 60.0
                    / std::max (lastHostBpm.load (std::memory_order_relaxed), 20.0);
        }
        else
        {
            delay = 1.16 * time + 0.04;
        }

        const double feedback = juce::jlimit (0.0, 1.0, static_cast<double> (readRaw (boardParams.echo[2]))) * 0.99;
        if (feedback > 0.0001)
            tail = delay * (std::ceil (-6.907755278982137 / std::log (feedback)) + 1.0);
        else
            tail = delay;
    }

    // Chamber.
    if (isOn (boardParams.chamber[0]) && readRaw (boardParams.chamber[3]) > 0.0f)
        tail = std::max (tail, isOn (fx2ShimmerValue) ? 20.0 : 12.0);

    return std::min (tail, 240.0);
}

//==============================================================================
bool KELPWIREAudioProcessor::loadCustomIrFile (const juce::File& file)
{
    // Levelled for the rate the engines run at (or the usual one before the
    // first preparation); preparation at another rate reads it again.
    const double rate = cabinet.preparedRate.load();
    auto response = kelpwire::cabinet::readUserResponse (file, rate > 0.0 ? rate : kelpwire::cabinet::kDefaultHostRate);
    if (! response.has_value())
    {
        // Nothing changes: the previous response keeps playing.
        juce::Logger::writeToLog ("KELPWIRE user impulse response refused: " + file.getFullPathName());
        return false;
    }
    setCustomIrPath (file.getFullPathName());
    cabinet.installUserResponse (std::move (*response));
    return true;
}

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

juce::String KELPWIREAudioProcessor::getCustomIrPath() const
{
    const std::lock_guard<std::mutex> lock (customIrPathMutex);
    return customIrPath;
}

void KELPWIREAudioProcessor::setCustomIrPath (const juce::String& path)
{
    const std::lock_guard<std::mutex> lock (customIrPathMutex);
    customIrPath = path;
}

void KELPWIREAudioProcessor::applyLoadedStateToEngine (const juce::String& savedCustomIrPath)
{
    // The amplifier: the message thread rebuilds the window for the loaded
    // gain and channel; missing right-channel models are loaded here, at once.
    amp.requestRebuild();
    amp.ensureRightModelsLoaded();

    // Last, the user's impulse response: a new path is remembered, so the next
    // save writes it again even while its file is missing. The file is loaded
    // when it can be; otherwise only its path is kept.
    if (savedCustomIrPath.isNotEmpty() && savedCustomIrPath != getCustomIrPath())
        if (! (juce::File::isAbsolutePath (savedCustomIrPath) && loadCustomIrFile (juce::File (savedCustomIrPath))))
            setCustomIrPath (savedCustomIrPath);
}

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

void KELPWIREAudioProcessor::setIHostApplication (Steinberg::FUnknown* hostContext)
{
    busWidths.setHostName (kelpwire::HostBusWidths::hostApplicationName (hostContext));
}

bool KELPWIREAudioProcessor::applyBusLayouts (const BusesLayout& layouts)
{
    return juce::AudioProcessor::applyBusLayouts (busWidths.agree (layouts, getBusesLayout()));
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KELPWIREAudioProcessor();
}
