#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "AmpModelWindow.h"
#include "CabinetStage.h"
#include "EqStage.h"
#include "GainStages.h"
#include "HostBusWidths.h"
#include "LatencyLine.h"
#include "TunerDetector.h"
#include "MidiControlMap.h"
#include "NamRateIsland.h"

#include "dsp_tools/noise_gate.h"
#include "effects/BoardParameters.h"
#include "effects/ParameterIds.h"
#include "effects/BoardGate.h"
#include "effects/FxBoard.h"
#include "effects/PedalBoard.h"
#include "pitch/transpose.h"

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
                               public juce::Timer,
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
    void timerCallback() override;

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
    // value of every parameter the tree lacks or gives no usable value.
    void replaceParameterState (juce::ValueTree tree);

    // The user's impulse-response file (empty when none), kept in the state.
    juce::String getCustomIrPath() const;
    void setCustomIrPath (const juce::String& path);

    //==========================================================================
    // Amplifier model windows: building, publishing and reclaiming (message
    // and host threads; never the audio thread).
    using NamRateIsland = ::NamRateIsland;

    // A window for the centre and channel, reusing the models of `previous`
    // that fit; null when any model it needs failed to load. Loads and
    // prewarms every new model. Call with ampBuildMutex held.
    std::shared_ptr<AmpModelWindow> buildAmpModelWindow (int center, bool channelB, bool wantRight,
                                                         const std::shared_ptr<AmpModelWindow>& previous);

    // Numbers the window with the next generation, makes it the published
    // window and retires the one it replaces. Call with ampBuildMutex held.
    void publishAmpModelWindow (std::shared_ptr<AmpModelWindow> window);

    // Frees the retired windows the audio thread has finished with.
    void reclaimRetiredAmpWindows();

    // Publishes a window with right-channel models when the buses are stereo
    // and the published window lacks some.
    void ensureRightModelsLoaded();

    // Rebuilds the window from the current ampProfile and ampBank when the
    // published one does not fit them (or lacks right models on stereo buses).
    void rebuildAmpWindowIfNeeded();

    // Message thread: takes the change flags set by parameterChanged and runs
    // the update they ask for. Called by changeFlagTimer.
    void pollChangeFlags();

    // Both main buses carry at least two channels of signal.
    bool hasStereoBuses() const;

    // The window last published (the builders' own reference).
    std::shared_ptr<AmpModelWindow> getPublishedAmpWindow();

    //==========================================================================
    // Amplifier window pick-up, fade and render (audio thread).
    void syncPublishedAmpWindow (float gain, bool immediate) noexcept;
    void adoptAmpWindowImmediately (AmpModelWindow* window, float gain) noexcept;
    bool adoptAmpWindowIfContinuous (AmpModelWindow* window) noexcept;
    void remapAmpRateIslands (const AmpModelWindow& window) noexcept;
    void markActiveAmpWindowCompleted() noexcept;
    // Fades channels 0 .. channels-1 of the chunk while a fade runs; a
    // completed fade-out adopts the pending window.
    void applyAmpFade (juce::AudioBuffer<float>& chunk, int channels, float gain) noexcept;
    // Renders the active window's weighted models into channel 0, or channels
    // 0 and 1 in stereo; returns true when it rendered one channel.
    bool renderAmp (juce::AudioBuffer<float>& chunk, int numIn, bool stereoBuses, bool channelB, float gain) noexcept;
    void renderAmpChannel (const float* input, juce::AudioBuffer<float>& chunk, int channel, int side, bool channelB,
                           const std::array<float, 3>& previous, const std::array<float, 3>& target) noexcept;
    void clearAmpAlignHistory() noexcept;

    // The amplifier's part of prepareToPlay and releaseResources.
    void prepareAmplifier (double sampleRate, int blockSize);
    void releaseAmplifier();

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

    // Amplifier model windows, shared between threads. publishedAmpWindow
    // is the builders' owning reference, guarded by ampBuildMutex (which the
    // audio thread never takes); the audio thread reads the same window
    // through publishedAmpWindowForAudio and never owns a reference, so it can
    // never free a window. A window stays owned (published or retired) until
    // the audio thread has completed a chunk with a window at least as new as
    // the retired entry's generation.
    std::mutex ampBuildMutex;
    std::shared_ptr<AmpModelWindow> publishedAmpWindow;
    std::atomic<AmpModelWindow*> publishedAmpWindowForAudio { nullptr };
    std::atomic<std::uint64_t> ampWindowGeneration { 0 };
    std::atomic<std::uint64_t> completedAmpGeneration { 0 };
    juce::CriticalSection retiredLock;
    std::vector<RetiredAmpWindow> retiredAmpWindows;

    // Change flags: set by parameterChanged on any thread (also the audio
    // thread), taken by the message thread.
    std::atomic<bool> ampDirty { false };
    std::atomic<int> pendingAmpCenter { 0 };
    std::atomic<bool> irDirty { false };
    std::atomic<bool> stereoDirty { false };
    // The amplifier channel the builders last worked for: written under
    // ampBuildMutex, read by preparation without it, hence atomic.
    std::atomic<bool> ampChannelB { false };
    // Host rate and block limit the builders load models for; written by
    // preparation under ampBuildMutex, read by builders under it.
    double ampLoadSampleRate = 44100.0;
    int ampLoadBlockSize = 512;

    // Audio-thread window state (prepareToPlay and releaseResources reset it
    // while no block runs). Plain pointers into windows kept alive by
    // publishedAmpWindow and retiredAmpWindows.
    AmpModelWindow* activeAmpWindow = nullptr;
    AmpModelWindow* pendingAmpWindow = nullptr;
    std::array<float, 3> ampSlotWeights { 0.0f, 1.0f, 0.0f };
    int ampFadePhase = 0; // 0 idle, 1 fading out, 2 fading in
    float ampFadeGain = 1.0f;
    int ampFadeRemaining = 0;
    int ampFadeLength = 512;

    // Amplifier render state.
    juce::AudioBuffer<float> monoScratch;
    std::array<juce::AudioBuffer<float>, 3> slotScratch;
    // [side][model number][sample], oldest first.
    std::array<std::array<std::array<float, kelpwire::amp::kMaxAlignDelay>, 10>, 2> ampAlignHistory {};
    std::array<NamRateIsland, 3> ampIslandsLeft;
    std::array<NamRateIsland, 3> ampIslandsRight;
    std::array<std::size_t, 3> slotIsland { 0, 1, 2 };
    std::array<const nam::DSP*, 3> islandModelLeft {};
    std::array<const nam::DSP*, 3> islandModelRight {};

    //==========================================================================
    // Cabinet, EQ, level matching and tuner

    // Cabinet responses with their convolution queue, hand-over and switch dip.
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

    // Level match after the EQ and the cabinet-stage level.
    float levelMatchGain = 1.0f;
    float cabLevelGain = 1.0f;
    kelpwire::DbGainCache levelMatchDbCache;
    kelpwire::DbGainCache cabLevelDbCache;
    std::array<std::array<float, 4>, 2> cabFactor {};

    // Tuner pitch detection (its published value is `tunerFrequency`).
    kelpwire::TunerDetector tuner;
    float detectPitchMPM (const float* frame, int length) noexcept { return tuner.detectPitchMPM (frame, length); }

    // Switched off only by tests that measure the rest of the chain sample by
    // sample: skips the EQ with its make-up, the level match and the
    // cabinet-stage level.
    bool toneAndLevelStages = true;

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
    juce::String getCustomIrPathForState() const { return getCustomIrPath(); }

    // Message-thread timer that picks up the change flags, so that
    // parameterChanged never has to post a message (it may run on the audio
    // thread). The processor's own Timer base is the reclaim timer.
    struct ChangeFlagTimer : juce::Timer
    {
        explicit ChangeFlagTimer (KELPWIREAudioProcessor& p) : owner (p) {}
        void timerCallback() override { owner.pollChangeFlags(); }
        KELPWIREAudioProcessor& owner;
    };
    ChangeFlagTimer changeFlagTimer { *this };

    // Drops every window (published, active, pending, retired) and restarts
    // the generations. Call with ampBuildMutex held and no block running.
    void dropAmpWindows();

    // Renders host samples [done, end) in chunks of at most maxBlockSize samples
    // and two channels; `done` advances to `end`.
    void renderChunks (juce::AudioBuffer<float>& buffer, int& done, int end);

    // Sets the input gate trigger for the threshold and the current rate.
    void applyGateSettings (float thresholdDb);

    void updateInputMeters (const juce::AudioBuffer<float>& chunk);
    void updateOutputMeters (const juce::AudioBuffer<float>& chunk);

    static float readRaw (const std::atomic<float>* value, float fallback = 0.0f) noexcept
    {
        return value != nullptr ? value->load (std::memory_order_relaxed) : fallback;
    }
    static bool isOn (const std::atomic<float>* value) noexcept { return readRaw (value) > 0.5f; }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KELPWIREAudioProcessor)
};
