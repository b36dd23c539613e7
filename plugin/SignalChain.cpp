// The signal chain of one chunk (audio thread): input gain and transposer,
// input gate, the plug-in's bypass, pedal board, amplifier with its EQ and
// level match, cabinet stage, effects board and output gain. Each stage keeps
// its details in its own function; processAudioBlock calls them in order.
// Switches that swap stages while the guitarist plays are heard only at the
// bottom of a dip (updateSwitches; plugin/README.md, "Switches masked by a dip").
#include "PluginProcessor.h"

#include "FiniteGuard.h"
#include "LevelMatch.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace
{
constexpr int kPedalCount = gravik::dsp::PedalChainCodes::kNumPedals;
} // namespace

void KELPWIREAudioProcessor::processAudioBlock (juce::AudioBuffer<float>& chunk)
{
    juce::ScopedNoDenormals noDenormals;

    // The chain for one chunk whose switches are set.
    const auto runChain = [this] (juce::AudioBuffer<float>& part, ChunkSetup& setup)
    {
        if (setup.numIn <= 0)
        {
            silenceWithoutInput (part);
            return;
        }

        if (setup.tunerMode)
        {
            measurePitch (part, setup);
            cabinetStageSkipped = true;
        }
        else
        {
            applyInputStage (part, setup);
            applyInputGate (part, setup);
            if (applyBypass (part, setup))
            {
                cabinetStageSkipped = true;
            }
            else
            {
                applyPedalBoard (part, setup);
                applyAmplifier (part, setup);
                applyCabinet (part, setup);
                applyEffects (part, setup);
                applyOutputStage (part);
            }
        }
        outputDip.apply (part, part.getNumChannels());
        amp.finishChunk();

        // The silence a preset waits in is announced once its first chunk is
        // done, so that what applies the preset finds no chunk of the
        // fade-out still running.
        if (std::exchange (presetSilenceReached, false))
        {
            int expected = presetRequested;
            presetStep.compare_exchange_strong (expected, presetSilent, std::memory_order_acq_rel);
        }
    };

    // A chunk ends where a dip's silence starts, so that a switch is made at
    // the first sample of the silence whatever the block size: a dip already
    // fading out splits it here, one that starts in this chunk after its
    // set-up.
    const int n = chunk.getNumSamples();
    const int c = chunk.getNumChannels();
    float* const* channels = chunk.getArrayOfWritePointers();
    const auto samplesToSilence = [this] { return std::min (chainDip.samplesToSilence(), outputDip.samplesToSilence()); };
    if (const int head = samplesToSilence(); head < n)
    {
        juce::AudioBuffer<float> first (channels, c, 0, head);
        juce::AudioBuffer<float> rest (channels, c, head, n - head);
        processAudioBlock (first);
        processAudioBlock (rest);
        return;
    }

    auto setup = beginChunk (chunk);
    if (const int head = samplesToSilence(); head < n && setup.numIn > 0)
    {
        juce::AudioBuffer<float> first (channels, c, 0, head);
        juce::AudioBuffer<float> rest (channels, c, head, n - head);
        setup.numSamples = head;
        runChain (first, setup);
        processAudioBlock (rest);
        return;
    }
    runChain (chunk, setup);
}

void KELPWIREAudioProcessor::updateSwitches (ChunkSetup& setup)
{
    // The plug-in bypass and the tuner leave the chain: the output fades out
    // on the path it had, and the other path comes in after the silence. Out
    // of the tuner's silence there is nothing to fade out.
    const bool wantBypass = isOn (bypassValue);
    const bool wantTuner = tunerEnabled.load (std::memory_order_relaxed);
    if (wantBypass != heard.bypass || wantTuner != heard.tuner)
    {
        if (heard.tuner && ! outputDip.isFadingOut())
            outputDip.startSilent();
        else
            outputDip.fadeOut();
        if (outputDip.isSilent())
        {
            heard.bypass = wantBypass;
            heard.tuner = wantTuner;
        }
    }
    setup.bypass = heard.bypass;
    setup.tunerMode = heard.tuner;

    // Inside the chain: the amplifier bypass, the cabinet switch and its
    // response, and a preset, all switched together at the bottom of the
    // chain's dip. The step is read before the hand-overs it may follow.
    const int preset = presetStep.load (std::memory_order_acquire);
    const bool wantAmpBypass = isOn (ampbypassValue);
    setup.cabinetWanted = isOn (irenableValue);
    cabinet.pickUp();
    const bool chainLeft = heard.bypass || heard.tuner;
    // A response chosen while the cabinet is off and stays off is not heard:
    // it is taken at once.
    if (cabinet.switchWaiting() && ! heard.cabinetOn && ! setup.cabinetWanted)
        cabinet.adoptIncoming();
    const bool change = wantAmpBypass != heard.ampBypass || setup.cabinetWanted != heard.cabinetOn
                        || cabinet.switchWaiting() || preset != presetNone;
    if (change || chainDip.isSilent())
    {
        // While the chain is left nothing of it is heard: no dip is needed. A
        // preset changes the effects too (a reverb that changes its room
        // while ringing would click after the chain's dip): the output dips
        // with the chain, and the preset waits for both silences.
        if (chainLeft)
            chainDip.reset();
        else if (change)
            chainDip.fadeOut();
        if (preset != presetNone && ! chainLeft)
            outputDip.fadeOut();

        if (chainLeft || (chainDip.isSilent() && (preset == presetNone || outputDip.isSilent())))
        {
            heard.ampBypass = wantAmpBypass;
            heard.cabinetOn = setup.cabinetWanted;
            cabinet.adoptIncoming();

            // A preset asked for waits in the silence until the message thread
            // has applied it (at most a second); once applied, the silence runs
            // out and the chain fades in with all of it.
            presetSilenceReached = preset == presetRequested;
            // A preset's room does not ring on with the last preset's tail,
            // which would come back out of the silence at the new preset's
            // output level (a clean preset's long shimmer tail into a loud
            // drive preset rose 1 dB over the new sound) and with its decay:
            // where nothing of the chamber is heard, it starts empty.
            int expected = presetApplied;
            if (preset == presetApplied
                && presetStep.compare_exchange_strong (expected, presetNone, std::memory_order_acq_rel)
                && outputDip.isSilent())
                fxBoard.chamber.reset();
        }
    }
    const bool waiting = presetSilenceReached || presetStep.load (std::memory_order_acquire) == presetSilent;
    presetHoldSamples = waiting ? presetHoldSamples + setup.numSamples : 0;
    const bool holdSilence = waiting && presetHoldSamples < static_cast<int> (currentSampleRate);
    chainDip.hold (holdSilence);
    outputDip.hold (holdSilence);
    setup.ampBypass = heard.ampBypass;
    setup.cabinetOn = heard.cabinetOn;
}

KELPWIREAudioProcessor::ChunkSetup KELPWIREAudioProcessor::beginChunk (juce::AudioBuffer<float>& chunk)
{
    ChunkSetup setup;
    const int n = chunk.getNumSamples();
    const int c = chunk.getNumChannels();
    const int totalIn = signalInputChannels();
    const int totalOut = getTotalNumOutputChannels();

    // Channels that carry input; the others are cleared.
    setup.numIn = juce::jmin (totalIn > 0 ? totalIn : c, c);
    for (int ch = setup.numIn; ch < juce::jmin (c, totalOut); ++ch)
        chunk.clear (ch, 0, n);

    setup.stereoBuses = hasStereoBuses();

    // The standalone application with one active input runs the chain in stereo.
    if (wrapperType == wrapperType_Standalone && setup.numIn == 1 && totalOut >= 2 && setup.stereoBuses && c >= 2)
    {
        setup.numIn = 2;
        if (n >= 1 && ! chunk.hasBeenCleared())
            chunk.copyFrom (1, 0, chunk, 0, 0, n);
    }

    if (setup.numIn <= 0)
        return setup;

    setup.numSamples = n;
    updateSwitches (setup);
    setup.pedalBypass = isOn (pedalbypassValue);
    // The input gate's switch counts as on from 0.5 upwards.
    setup.gateBypass = readRaw (gatebypassValue) >= 0.5f;
    setup.gateDb = readRaw (gateValue);
    setup.gainPosition = std::clamp (readRaw (ampProfileValue), 1.0f, 9.0f);

    // Amplifier window pick-up: at once while nothing of the amplifier can be
    // heard (also in the silence of the chain's dip), otherwise seamlessly or
    // through the fade.
    amp.pickUp (setup.gainPosition, setup.ampBypass || setup.bypass || setup.tunerMode || chainDip.isSilent());
    setup.channelB = isOn (ampBankValue);
    if (const auto* window = amp.activeWindow())
        setup.channelB = window->channelB;

    pushBoardParameters();
    return setup;
}

void KELPWIREAudioProcessor::silenceWithoutInput (juce::AudioBuffer<float>& chunk)
{
    chunk.clear();
    inputMeterL.store (0.0f, std::memory_order_relaxed);
    inputMeterR.store (0.0f, std::memory_order_relaxed);
    outputMeterL.store (0.0f, std::memory_order_relaxed);
    outputMeterR.store (0.0f, std::memory_order_relaxed);
}

void KELPWIREAudioProcessor::measurePitch (juce::AudioBuffer<float>& chunk, const ChunkSetup& setup)
{
    // Tuner mode: the chunk only feeds pitch detection and the input meters,
    // and is silenced.
    if (float frequency = 0.0f; tuner.process (chunk, setup.numIn, frequency))
        tunerFrequency.exchange (frequency);
    updateInputMeters (chunk);
    outputMeterL.store (kelpwire::outputMeterStep (outputMeterL.load (std::memory_order_relaxed), 0.0f),
                        std::memory_order_relaxed);
    outputMeterR.store (kelpwire::outputMeterStep (outputMeterR.load (std::memory_order_relaxed), 0.0f),
                        std::memory_order_relaxed);
    chunk.clear();
}

void KELPWIREAudioProcessor::applyInputStage (juce::AudioBuffer<float>& chunk, const ChunkSetup& setup)
{
    // Outside tuner mode no pitch is published.
    tuner.markInactive();
    tunerFrequency.store (0.0f);

    kelpwire::rampGain (chunk, inputGain, inputDbCache.toLinear (readRaw (inputValue)), setup.numIn);

    if (transposer != nullptr)
    {
        transposer->setSemitones (static_cast<int> (std::lroundf (readRaw (transposeValue))));
        transposer->setEnabled (isOn (transposeonValue));
        transposer->process (chunk.getArrayOfWritePointers(), juce::jmin (chunk.getNumChannels(), setup.numIn),
                             chunk.getNumSamples());
    }
    // From here on, a stage that keeps state and lets a non-finite value out
    // (from an overflow inside it) has those samples silenced and its state
    // reset, so it recovers at once. The input gate needs no check: its input
    // is finite and it only attenuates.
    if (kelpwire::zeroNonFinite (chunk, setup.numIn) && transposer != nullptr)
        transposer->reset();

    updateInputMeters (chunk);
}

void KELPWIREAudioProcessor::applyInputGate (juce::AudioBuffer<float>& chunk, const ChunkSetup& setup)
{
    if (setup.gateBypass)
        return;

    if (gateRateCache != currentSampleRate || std::abs (setup.gateDb - gateThresholdCache) >= 1.0e-4f)
        applyGateSettings (setup.gateDb);

    const int n = chunk.getNumSamples();
    for (int ch = 0; ch < setup.numIn; ++ch)
        channelPointers[static_cast<std::size_t> (ch)] = chunk.getWritePointer (ch);
    const auto channels = static_cast<std::size_t> (setup.numIn);
    const auto frames = static_cast<std::size_t> (n);
    gateTrigger.Process (channelPointers.data(), channels, frames);
    float** gated = gateGain.Process (channelPointers.data(), channels, frames);
    for (int ch = 0; ch < setup.numIn; ++ch)
        chunk.copyFrom (ch, 0, gated[ch], n);
}

bool KELPWIREAudioProcessor::applyBypass (juce::AudioBuffer<float>& chunk, const ChunkSetup& setup)
{
    // The plug-in's bypass path is delayed like the processed one.
    const int n = chunk.getNumSamples();
    const int c = chunk.getNumChannels();
    bypassDelay.process (chunk, c, setup.bypass);
    if (! setup.bypass)
        return false;

    if (setup.numIn == 1 && c >= 2 && n >= 1 && ! chunk.hasBeenCleared())
        chunk.copyFrom (1, 0, chunk, 0, 0, n);
    updateOutputMeters (chunk);
    return true;
}

void KELPWIREAudioProcessor::applyPedalBoard (juce::AudioBuffer<float>& chunk, const ChunkSetup& setup)
{
    if (setup.pedalBypass)
        for (int i = 0; i < kPedalCount; ++i)
            pedalBoard.pedal (i).on = false;

    bool anyPedalOn = false;
    for (int i = 0; i < kPedalCount; ++i)
        anyPedalOn = anyPedalOn || pedalBoard.pedal (i).on;

    // The board's own gate closes around the pedals while any of them runs.
    const int n = chunk.getNumSamples();
    boardGate.setThresholdDb (setup.gateDb);
    boardGate.enabled = ! setup.gateBypass && ! setup.pedalBypass && anyPedalOn;
    boardGate.computeGains (chunk, n);
    if (setup.numIn == 1)
    {
        // A mono input: the right channel is silent here and nothing after the
        // board reads it (the amplifier, EQ and cabinet run one channel wide),
        // so the pedals run on the left channel alone.
        juce::AudioBuffer<float> left (chunk.getArrayOfWritePointers(), 1, n);
        pedalBoard.process (left);
    }
    else
    {
        pedalBoard.process (chunk);
    }
    boardGate.applyGains (chunk, n);
    if (kelpwire::zeroNonFinite (chunk, chunk.getNumChannels()))
    {
        pedalBoard.reset();
        boardGate.resetState();
    }
}

void KELPWIREAudioProcessor::applyAmplifier (juce::AudioBuffer<float>& chunk, ChunkSetup& setup)
{
    // Without an active window (or with the amplifier bypassed) the chunk
    // reaches the cabinet stage unamplified, and a mono input stays one
    // channel wide.
    const int c = chunk.getNumChannels();
    setup.mono = setup.numIn == 1 && c >= 2;
    const bool ampRuns = ! setup.ampBypass && amp.activeWindow() != nullptr;
    ampBypassDelay.process (chunk, c, ! ampRuns);
    if (! ampRuns)
    {
        // The models' alignment delays start from silence when the amplifier
        // comes back.
        amp.clearAlignHistory();
        return;
    }

    kelpwire::rampGain (chunk, preGain, preDbCache.toLinear (readRaw (preValue)), setup.numIn);
    setup.mono = amp.render (chunk, setup.numIn, setup.stereoBuses, setup.channelB, setup.gainPosition) && c >= 2;
    const int width = setup.mono ? 1 : c;
    if (kelpwire::zeroNonFinite (chunk, width))
        amp.resetRenderHistory();

    updateEqFilters (readRaw (eqLowValue), readRaw (eqMidValue), readRaw (eqHighValue), readRaw (tightValue),
                     readRaw (tameValue), readRaw (presenceValue), readRaw (depthValue));
    eq.process (chunk, ! setup.mono && c >= 2);
    if (kelpwire::zeroNonFinite (chunk, width))
        eq.reset();
    kelpwire::rampGain (chunk, eq.makeupGain, setup.cabinetOn ? eq.makeupCab : eq.makeupNoCab, width);
    amp.applyLevelMatch (chunk, width, setup.channelB, setup.gainPosition);

    amp.applyFade (chunk, width, setup.gainPosition);
}

void KELPWIREAudioProcessor::applyCabinet (juce::AudioBuffer<float>& chunk, const ChunkSetup& setup)
{
    // Convolution, cabinet level, switch dip.
    const int width = setup.mono ? 1 : chunk.getNumChannels();
    auto* ir = cabinet.activeIr.load (std::memory_order_acquire);

    // While the dip fades out, the response that comes in at its bottom
    // follows the input, so that it takes over with its history current.
    if (chainDip.isFadingOut() && setup.cabinetWanted)
    {
        auto* next = cabinet.switchWaiting() ? cabinet.incomingResponse() : ir;
        if (next != nullptr && (next != ir || ! setup.cabinetOn))
            cabinet.feed (*next, chunk, width);
    }

    const bool cabinetOn = setup.cabinetOn && ir != nullptr;
    if (cabinetOn)
    {
        cabinet.convolve (*ir, chunk, width);
        if (kelpwire::zeroNonFinite (chunk, width))
            ir->reset();
    }
    // The cabinet whose response runs, not the selection: choosing the user
    // slot with no user file keeps the previous response and its level.
    const int cabIndex = cabinetOn ? cabinet.activeCabinet() : 0;
    const auto level = kelpwire::levels::cabinetLevel (cabIndex, setup.ampBypass, setup.channelB, setup.gainPosition,
                                                       cabFactor);
    const float cabLevelTarget = cabLevelDbCache.toLinear (level.db) * level.factor;
    // After chunks that never reached this stage (tuner, plug-in bypass) the
    // output switches back at once, so the level starts at its target rather
    // than ramping from what the channel and gain were before the pause.
    if (std::exchange (cabinetStageSkipped, false))
        cabLevelGain = cabLevelTarget;
    kelpwire::rampGain (chunk, cabLevelGain, cabLevelTarget, width);
    chainDip.apply (chunk, width);
    cabinet.finishChunk();
}

void KELPWIREAudioProcessor::applyEffects (juce::AudioBuffer<float>& chunk, const ChunkSetup& setup)
{
    // A signal kept one channel wide so far is heard on both sides from here.
    const int n = chunk.getNumSamples();
    if (isOn (boardParams.fxbypass))
        fxBoard.bypassAll();
    if (setup.mono && n >= 1 && ! chunk.hasBeenCleared())
        chunk.copyFrom (1, 0, chunk, 0, 0, n);
    fxBoard.setChannelMode (chunk.getNumChannels(), isOn (fxEchoStereoValue), isOn (fxChamberStereoValue));
    const int c = chunk.getNumChannels();
    fxBoard.echo.process (chunk);
    if (kelpwire::zeroNonFinite (chunk, c))
        fxBoard.echo.reset();
    fxBoard.chamber.process (chunk);
    if (kelpwire::zeroNonFinite (chunk, c))
        fxBoard.chamber.reset();
    fxBoard.contour.process (chunk);
    if (kelpwire::zeroNonFinite (chunk, c))
        fxBoard.contour.reset();
}

void KELPWIREAudioProcessor::applyOutputStage (juce::AudioBuffer<float>& chunk)
{
    kelpwire::rampGain (chunk, outputGain, outputDbCache.toLinear (readRaw (outputValue) + kelpwire::kOutputTrimDb),
                        chunk.getNumChannels());
    kelpwire::zeroNonFinite (chunk, chunk.getNumChannels()); // a gain can overflow a huge sample
    updateOutputMeters (chunk);
}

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
