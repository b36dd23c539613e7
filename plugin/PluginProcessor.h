#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "AmpStage.h"
#include "ArtworkStore.h"
#include "CabinetStage.h"
#include "EqStage.h"
#include "GainStages.h"
#include "HostBusWidths.h"
#include "LatencyLine.h"
#include "SwitchDip.h"
#include "TunerDetector.h"
#include "MidiControlMap.h"

#include "dsp_tools/noise_gate.h"
#include "effects/BoardParameters.h"
#include "effects/ParameterIds.h"
#include "effects/BoardGate.h"
#include "effects/FxBoard.h"
#include "effects/PedalBoard.h"
#include "pitch/transpose.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

// Raw values of the pedal and effects parameters, read by the board push.
struct BoardParamPointers
{
    // Positions inside a pedal group (the layout of gravik::dsp::kPedals).
    using PedalControl = gravik::dsp::PedalDescriptor::Control;

    std::atomic<float>* fxbypass = nullptr;
    std::array<std::array<std::atomic<float>*, gravik::dsp::PedalDescriptor::kControlCount>,
               gravik::dsp::PedalChainCodes::kNumPedals>
        pedals {};
    std::array<std::atomic<float>*, 5> echo {};     // on, time, feedback, tone, mix
    std::array<std::atomic<float>*, 5> chamber {};  // on, decay, tone, blend, type
    std::array<std::atomic<float>*, 11> contour {}; // on, then the ten bands from 31 Hz up
};

// The plug-in's processing object: one per plug-in instance.
//
// Members are public and in declaration order: the constructor builds them in
// this order and the destructor releases them in reverse. The editor reads and
// writes the ones it needs directly.
class KELPWIREAudioProcessor : public juce::AudioProcessor,
                               public juce::AudioProcessorValueTreeState::Listener,
                               public juce::AsyncUpdater,
                               public juce::VST3ClientExtensions
{
public:
    KELPWIREAudioProcessor();
    ~KELPWIREAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override;

    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // The framework's VST3 client passes the host application here; some hosts
    // keep passing the channel counts they read at load (HostBusWidths.h).
    void setIHostApplication (Steinberg::FUnknown* hostContext) override;
    // Channels of the main buses that carry signal: the agreed layout's widths.
    int signalInputChannels() const noexcept { return busWidths.signalInputs (getMainBusNumInputChannels()); }
    int signalOutputChannels() const noexcept { return busWidths.signalOutputs (getMainBusNumOutputChannels()); }

    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void handleAsyncUpdate() override;

    // The 100 automatable parameters in their fixed order.
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    // One chunk of at most `maxBlockSize` samples and two channels, in place.
    void processAudioBlock (juce::AudioBuffer<float>& chunk);

    // Copies the pedal, echo, chamber and contour parameters into the boards.
    void pushBoardParameters();

    // State and presets. Every path that applies a state or preset tree runs
    // upgradeLegacyPresetTree, ensurePedalSlotsInState, ensureFxModeInState and
    // then replaceParameterState, in that order.
    void loadDefaultPreset();
    juce::ValueTree upgradeLegacyPresetTree (const juce::ValueTree& tree) const;
    static void ensurePedalSlotsInState (juce::ValueTree& tree);
    static void ensureFxModeInState (juce::ValueTree& tree);
    // Replaces the parameter tree with a migrated tree, keeping the current
    // value of every parameter the tree lacks or gives no usable value. Only
    // what the plug-in knows of the tree is kept (see PresetState.cpp).
    void replaceParameterState (juce::ValueTree tree);
    // Applies a preset as the window does (message thread): the migration
    // steps above on a copy of `preset`, its name set to `name`, then the
    // parameter tree's replacement.
    void applyPreset (const juce::ValueTree& preset, const juce::String& name);
    // Whether the tree holds a PARAM child of a parameter with a finite value.
    bool holdsUsableParameter (const juce::ValueTree& tree) const;

    // The user's impulse-response file (empty when none), kept in the state.
    juce::String getCustomIrPath() const;
    void setCustomIrPath (const juce::String& path);

    // Message thread: takes the change flags set by parameterChanged and runs
    // the update they ask for, and applies a preset waiting for the bottom of
    // the chain's dip. Called by changeFlagTimer. Takes presetMutex.
    void pollChangeFlags();

    // Both main buses carry at least two channels of signal.
    bool hasStereoBuses() const;

    //==========================================================================
    // Tuner
    std::atomic<float> tunerFrequency { 0.0f };
    std::atomic<bool> tunerEnabled { false };

    // Meters
    std::atomic<float> inputMeterL { 0.0f };
    float inputPeakHoldDbL = -120.0f;
    float inputPeakHoldDbR = -120.0f;
    std::atomic<float> inputMeterR { 0.0f };
    std::atomic<float> outputMeterL { 0.0f };
    std::atomic<float> outputMeterR { 0.0f };

    // MIDI control
    MidiControlMap midiControlMap;

    // Raw values and change flags
    std::atomic<float>* fxEchoStereoValue = nullptr;
    std::atomic<float>* fxChamberStereoValue = nullptr;
    std::atomic<float>* fx1SyncValue = nullptr;
    std::atomic<float>* fx1PingPongValue = nullptr;
    std::atomic<float>* fx2ShimmerValue = nullptr;
    std::atomic<double> lastHostBpm { 120.0 };

    // Parameters
    juce::AudioProcessorValueTreeState apvts;
    std::atomic<float>* inputValue = nullptr;
    std::atomic<float>* preValue = nullptr;
    std::atomic<float>* gateValue = nullptr;
    std::atomic<float>* outputValue = nullptr;
    std::atomic<float>* irenableValue = nullptr;
    std::atomic<float>* bypassValue = nullptr;
    std::atomic<float>* stereoValue = nullptr;
    std::atomic<float>* pedalbypassValue = nullptr;
    std::atomic<float>* ampbypassValue = nullptr;
    std::atomic<float>* ampBankValue = nullptr;
    std::atomic<float>* eqLowValue = nullptr;
    std::atomic<float>* eqMidValue = nullptr;
    std::atomic<float>* eqHighValue = nullptr;
    std::atomic<float>* tightValue = nullptr;
    std::atomic<float>* tameValue = nullptr;
    std::atomic<float>* presenceValue = nullptr;
    std::atomic<float>* depthValue = nullptr;
    std::atomic<float>* gatebypassValue = nullptr;
    std::atomic<float>* ampProfileValue = nullptr;
    std::atomic<float>* irChoiceValue = nullptr;
    std::atomic<float>* transposeValue = nullptr;
    std::atomic<float>* transposeonValue = nullptr;
    std::atomic<float>* pedalChainValue = nullptr;

    // Effect objects
    std::unique_ptr<halvex::pitch::Transpose> transposer;
    gravik::dsp::PedalBoard pedalBoard;
    gravik::dsp::FxBoard fxBoard;
    gravik::dsp::BoardGate boardGate;
    BoardParamPointers boardParams;

    // Gains: the linear gain reached at the end of the last chunk, and the
    // decibel value it was converted from.
    float inputGain = 1.0f;
    float preGain = 1.0f;
    float outputGain = 1.0f;
    kelpwire::DbGainCache inputDbCache;
    kelpwire::DbGainCache preDbCache;
    kelpwire::DbGainCache outputDbCache;

    // Input gate
    dsp::noise_gate::Trigger gateTrigger;
    dsp::noise_gate::Gain gateGain;
    float gateThresholdCache = 1000.0f;
    double gateRateCache = 0.0;

    // Change flags: set by parameterChanged on any thread (also the audio
    // thread), taken by the message thread.
    std::atomic<bool> irDirty { false };
    std::atomic<bool> stereoDirty { false };

    // The amplifier: model windows, their hand-over, fade and render. Its
    // change flags are set by parameterChanged as well.
    kelpwire::AmpStage amp { [this] { return hasStereoBuses(); }, apvts.getRawParameterValue (gravik::dsp::ids::ampProfile),
                             apvts.getRawParameterValue (gravik::dsp::ids::ampBank) };

    //==========================================================================
    // Cabinet, EQ, level matching and tuner

    // Cabinet responses with their convolution queue and hand-over (the
    // switch is masked by the chain's dip, `chainDip`).
    kelpwire::CabinetStage cabinet;

    // Loads, levels and installs the user's response (message or host thread).
    // Returns false, changing nothing, for a file that cannot be loaded.
    bool loadCustomIrFile (const juce::File& file);

    // The amplifier's EQ and its make-up gain.
    kelpwire::EqStage eq;
    void updateEqFilters (float low, float mid, float high, float tight, float tame, float presence, float depth) noexcept
    {
        eq.update (currentSampleRate, low, mid, high, tight, tame, presence, depth);
    }

    // The cabinet-stage level (the level match after the EQ is the
    // amplifier's: amp.levelMatchGain).
    float cabLevelGain = 1.0f;
    kelpwire::DbGainCache cabLevelDbCache;
    bool cabinetStageSkipped = false; // the last chunk left the chain before the cabinet stage
    std::array<std::array<float, 4>, 2> cabFactor {};

    // Tuner pitch detection (its published value is `tunerFrequency`).
    kelpwire::TunerDetector tuner;
    float detectPitchMPM (const float* frame, int length) noexcept { return tuner.detectPitchMPM (frame, length); }

    //==========================================================================
    // Switches masked by a dip (audio thread). What the chain hears changes
    // only at the bottom of a dip: the amplifier bypass, the cabinet on/off
    // switch and response, and a preset at the chain's dip before the effects
    // (so the echo and reverb repeat the dip, not a cut); the plug-in bypass
    // and the tuner at the output's dip, as they leave the chain.
    struct HeardSwitches
    {
        bool ampBypass = false;
        bool cabinetOn = true;
        bool bypass = false;
        bool tuner = false;
    };
    HeardSwitches heard;
    kelpwire::SwitchDip chainDip;
    kelpwire::SwitchDip outputDip;

    // A preset applied while the audio runs is applied at the bottom of the
    // chain's dip, all of it at once: the message thread asks (requested),
    // the audio thread fades out and holds the silence (silent), the message
    // thread applies the preset with its amplifier window and cabinet
    // (applied), and the audio thread takes them up and fades in. A state the
    // host loads while the audio runs goes the same way, waiting inside
    // setStateInformation for the silence (see PresetState.cpp).
    enum PresetStep
    {
        presetNone,
        presetRequested,
        presetSilent,
        presetApplied
    };
    std::atomic<int> presetStep { presetNone };
    juce::ValueTree pendingPreset;              // under presetMutex
    std::atomic<juce::uint32> lastChunkTime { 0 }; // millisecond counter at the last processed block
    int presetHoldSamples = 0;                  // audio thread: how long the silence has waited
    bool presetSilenceReached = false;          // audio thread: the chunk running is the silence's first
    // Prepared, processing through processBlock, and a block processed
    // within the last audioStoppedMs (200 ms).
    bool audioRunning() const;

    // The message thread and the host's threads (never the audio thread):
    // the waiting window preset, the preset steps they take and the
    // application of presets, states and the change flags are serialised by
    // this lock. On Linux the framework's message thread is the plug-in's own
    // until an editor joins the host's run loop, so the host's calls and the
    // change-flag timer can run at once.
    std::mutex presetMutex;
    bool stateLoadWaiting = false; // under presetMutex: a state load holds the preset steps
    // Times against the wall clock: without a processed block for
    // audioStoppedMs the audio counts as stopped (audioRunning); a state load
    // waits for the dip's silence at least stateLoadWaitMs, and stops waiting
    // when no block has come for stateLoadStallMs (the two grow with the
    // host's longest block). A test whose audio thread is not a real-time one
    // raises them.
    double audioStoppedMs = 200.0;
    double stateLoadWaitMs = 150.0;
    double stateLoadStallMs = 40.0;

    // The thread of the last processed block (processBlock or
    // processBlockBypassed): a state load from that thread never waits.
    std::atomic<juce::Thread::ThreadID> audioThread { nullptr };
    bool onAudioThread() const noexcept
    {
        return audioThread.load (std::memory_order_relaxed) == juce::Thread::getCurrentThreadId();
    }

    // The host's own bypass (processBlockBypassed): when the host switches
    // between it and processBlock, the output crosses between the processed
    // and the delayed dry signal over a fade as long as a dip's (21.3 ms,
    // equal gain, so no peak exceeds the louder of the two). The chain runs on
    // a copy of the input while it fades out; outside a crossfade every sample
    // is what the path alone gives. Audio thread; sized in prepareToPlay.
    juce::AudioBuffer<float> hostFadeScratch; // two channels, one fade long
    int hostFadeSamples = kelpwire::SwitchDip::fadeSamplesAt (48000.0);
    int hostFadeDone = hostFadeSamples; // samples of the crossfade made; all of them when none runs
    bool hostBypassHeard = false;       // the path of the last block
    bool hostPathKnown = false;         // false after preparation: the first block takes its path at once
    std::atomic<bool> hostBypassed { false }; // bypassed by the host, the crossfade done

    // The paths that skip the amplifier, delayed by the reported latency.
    kelpwire::LatencyLine hostBypassDelay;
    kelpwire::LatencyLine bypassDelay;
    kelpwire::LatencyLine ampBypassDelay;

    // Scratch
    std::vector<float*> channelPointers;

    // The layout the host agreed and the bus widths it really passes.
    kelpwire::HostBusWidths busWidths;

    // Block geometry
    double currentSampleRate = 44100.0;
    int maxBlockSize = 512;

    // Custom impulse response: message and host threads only.
    juce::String customIrPath;
    mutable std::mutex customIrPathMutex;

protected:
    // Records the agreed layout; the buses take the widths the host passes.
    bool applyBusLayouts (const BusesLayout& layouts) override;

private:
    // What a loaded state changes beyond the parameters and MIDI bindings:
    // the amplifier models for its channel and the user's impulse response.
    void applyLoadedStateToEngine (const juce::String& savedCustomIrPath);
    // Applies a migrated state tree: parameters, MIDI bindings, engine.
    void applyLoadedState (const juce::ValueTree& tree);
    // Asks the audio thread for a preset's dip (under presetMutex).
    void requestPresetDip();
    // Waits (bounded) for the silence of the dip a state load asked for;
    // false when it did not come (the audio stopped or took too long).
    bool waitForPresetSilence() const;

    // The host bypass's crossfade: the samples of a block of `n` that it
    // covers, and the mix of the incoming path (in `buffer`) with the
    // outgoing one (in hostFadeScratch) over them.
    int hostFadeHead (int n) const noexcept { return std::min (n, hostFadeSamples - hostFadeDone); }
    void crossfadeHostPaths (juce::AudioBuffer<float>& buffer, int head) noexcept;
    // The dry path of the host's bypass, in place: channels beyond the input
    // bus cleared, delayed by the latency, a mono input on both sides.
    void makeHostDryPath (juce::AudioBuffer<float>& buffer) noexcept;
    juce::String getCustomIrPathForState() const { return getCustomIrPath(); }

    // Message-thread timer that picks up the change flags, so that
    // parameterChanged never has to post a message (it may run on the audio
    // thread).
    struct ChangeFlagTimer : juce::Timer
    {
        explicit ChangeFlagTimer (KELPWIREAudioProcessor& p) : owner (p) {}
        void timerCallback() override { owner.pollChangeFlags(); }
        KELPWIREAudioProcessor& owner;
    };
    ChangeFlagTimer changeFlagTimer { *this };

    // Renders host samples [done, end) in chunks of at most maxBlockSize samples
    // and two channels; `done` advances to `end`.
    void renderChunks (juce::AudioBuffer<float>& buffer, int& done, int end);

    // Sets the input gate trigger for the threshold and the current rate.
    void applyGateSettings (float thresholdDb);

    // What the stages of one chunk share: the switches and settings read at
    // its start, and whether the signal is one channel wide.
    struct ChunkSetup
    {
        int numIn = 0;      // channels that carry input
        int numSamples = 0; // of the chunk
        bool stereoBuses = false;
        bool tunerMode = false;
        bool bypass = false;
        bool pedalBypass = false;
        bool ampBypass = false;
        bool gateBypass = false;
        bool cabinetOn = true;     // as heard (the cabinet switch)
        bool cabinetWanted = true; // as set, heard after the chain's dip
        float gateDb = 0.0f;
        float gainPosition = 1.0f; // amplifier gain 1 .. 9
        bool channelB = false;     // of the active amplifier window
        bool mono = false;         // from the amplifier on, one channel carries the signal
    };

    // The stages of processAudioBlock, in the chain's order.
    ChunkSetup beginChunk (juce::AudioBuffer<float>& chunk);
    void updateSwitches (ChunkSetup& setup);
    void applyPendingPreset(); // under presetMutex
    void silenceWithoutInput (juce::AudioBuffer<float>& chunk);
    void measurePitch (juce::AudioBuffer<float>& chunk, const ChunkSetup& setup);
    void applyInputStage (juce::AudioBuffer<float>& chunk, const ChunkSetup& setup);
    void applyInputGate (juce::AudioBuffer<float>& chunk, const ChunkSetup& setup);
    bool applyBypass (juce::AudioBuffer<float>& chunk, const ChunkSetup& setup); // true: the chunk is done
    void applyPedalBoard (juce::AudioBuffer<float>& chunk, const ChunkSetup& setup);
    void applyAmplifier (juce::AudioBuffer<float>& chunk, ChunkSetup& setup);
    void applyCabinet (juce::AudioBuffer<float>& chunk, const ChunkSetup& setup);
    void applyEffects (juce::AudioBuffer<float>& chunk, const ChunkSetup& setup);
    void applyOutputStage (juce::AudioBuffer<float>& chunk);

    void updateInputMeters (const juce::AudioBuffer<float>& chunk);
    void updateOutputMeters (const juce::AudioBuffer<float>& chunk);

    static float readRaw (const std::atomic<float>* value, float fallback = 0.0f) noexcept
    {
        return value != nullptr ? value->load (std::memory_order_relaxed) : fallback;
    }
    static bool isOn (const std::atomic<float>* value) noexcept { return readRaw (value) > 0.5f; }

    // The windows' decoded artwork, shared by every instance in this module:
    // decoded when a window first asks, freed with the last instance at unload.
    juce::SharedResourcePointer<kelpwire::editor::ArtworkStore> artworkStore;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KELPWIREAudioProcessor)
};
