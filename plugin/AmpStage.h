#pragma once

// The amplifier: neural models of three neighbouring gain positions (a model
// window), built and published off the audio thread, picked up by the audio
// thread at the start of a chunk (seamlessly, or through a short fade), and
// rendered as a weighted blend through the rate islands.
//
// Threads:
// - message and host: building, publication, reclaiming, preparation and
//   release. Builders and publishers are serialised by an internal mutex the
//   audio thread never takes.
// - audio: pickUp, render, applyFade, clearAlignHistory, finishChunk.
// The host never prepares or releases while a block runs, so the audio-thread
// state needs no synchronisation with those two calls.
//
// Ownership: the published window is owned here (the builders' reference);
// replaced windows wait in the retired list until the audio thread has
// completed a chunk with a window at least as new, and are then freed on the
// message thread. The audio thread only holds plain pointers, so it never
// frees a window or a model.

#include "AmpModelWindow.h"
#include "GainStages.h"
#include "NamRateIsland.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace kelpwire
{
class AmpStage
{
public:
    // `stereoBuses` tells whether the buses carry two channels (right-channel
    // models are loaded then; asked on the message and host threads only);
    // `gain` and `channel` are the raw values of `ampProfile` and `ampBank`,
    // read by the builders.
    AmpStage (std::function<bool()> stereoBuses, std::atomic<float>* gain, std::atomic<float>* channel);
    ~AmpStage();

    //==========================================================================
    // Change flags: set on any thread (also the audio thread, by parameter
    // automation), taken by the message thread.

    // A new gain value; asks for a rebuild when it moves the window centre.
    void gainChanged (float gain) noexcept;
    // Asks the message thread to rebuild the window from the parameters.
    void requestRebuild() noexcept { dirty.store (true); }
    bool rebuildRequested() const noexcept { return dirty.load(); }
    // Takes the request (message thread); true when there was one.
    bool takeRebuildRequest() noexcept { return dirty.exchange (false); }
    // Window centre of the last gain value seen.
    int requestedCentre() const noexcept { return pendingCentre.load(); }

    //==========================================================================
    // Message and host threads.

    // Rebuilds the window from the current gain and channel when the published
    // one does not fit them (or lacks right models on stereo buses).
    void rebuildIfNeeded();

    // Publishes a window with right-channel models when the buses are stereo
    // and the published window lacks some.
    void ensureRightModelsLoaded();

    // A window for the centre and channel, reusing the models of `previous`
    // that fit; null when any model it needs failed to load. Loads and
    // prewarms every new model.
    std::shared_ptr<AmpModelWindow> buildWindow (int center, bool channelB, bool wantRight,
                                                 const std::shared_ptr<AmpModelWindow>& previous = nullptr);

    // Numbers the window with the next generation, makes it the published
    // window and retires the one it replaces. Null is ignored.
    void publish (std::shared_ptr<AmpModelWindow> window);

    // The window last published.
    std::shared_ptr<AmpModelWindow> getPublishedWindow();

    // Frees the retired windows the audio thread has finished with (message
    // thread); stops the reclaim timer once none is left.
    void reclaimRetired();

    // Whether the reclaim timer is waiting to free retired windows.
    bool isReclaiming() const { return reclaimTimer.isTimerRunning(); }

    // Copies of the retired entries, oldest first.
    std::vector<RetiredAmpWindow> getRetiredWindows() const;

    // Generations handed out so far, and the one the audio thread finished its
    // last chunk with.
    std::uint64_t lastGeneration() const noexcept { return generation.load(); }
    std::uint64_t completedGeneration() const noexcept { return completed.load (std::memory_order_acquire); }

    // The channel the builders last built for (true: channel B).
    bool selectedChannelB() const noexcept { return buildChannelB.load(); }

    // Rate islands, a fresh window for the gain and channel of the parameters,
    // scratch, alignment history and fade. Drops every earlier window.
    void prepare (double sampleRate, int blockSize);

    // Drops every window and the scratch buffers.
    void release();

    // Samples of delay of the rate islands (the plug-in's reported latency).
    int latency() const noexcept { return islandsLeft[0].latency; }

    //==========================================================================
    // Audio thread.

    // Takes up a newly published window: at once when `immediate` (nothing of
    // the amplifier can be heard) or when it continues the active blend,
    // otherwise after a fade-out.
    void pickUp (float gain, bool immediate) noexcept;

    // Renders the active window's weighted models into channel 0, or channels
    // 0 and 1 when the buses are stereo and the chunk carries two inputs;
    // returns true when it rendered one channel. Needs an active window.
    bool render (juce::AudioBuffer<float>& chunk, int numIn, bool stereoBuses, bool channelB, float gain) noexcept;

    // Ramps the level match after the EQ over channels 0 .. channels-1 toward
    // its target for the channel and gain position (1 .. 9).
    void applyLevelMatch (juce::AudioBuffer<float>& chunk, int channels, bool channelB, float gain) noexcept;

    // Fades channels 0 .. channels-1 of the chunk while a fade runs; a
    // completed fade-out adopts the pending window.
    void applyFade (juce::AudioBuffer<float>& chunk, int channels, float gain) noexcept;

    // The models' alignment delays start again from silence.
    void clearAlignHistory() noexcept;

    // After a non-finite output: the rate converters and alignment delays
    // start again from silence (the models' own histories clear themselves
    // within their receptive field).
    void resetRenderHistory() noexcept;

    // Marks the end of a chunk: the active window's generation is completed.
    void finishChunk() noexcept;

    // The window rendered now, and the one waiting for the end of a fade-out.
    const AmpModelWindow* activeWindow() const noexcept { return active; }
    const AmpModelWindow* pendingWindow() const noexcept { return pending; }

    // Blend weights of the active window's slots at the end of the last chunk.
    const std::array<float, 3>& slotWeights() const noexcept { return weights; }

    // Rate island each window slot renders through, and the left islands.
    const std::array<std::size_t, 3>& slotIslands() const noexcept { return slotIsland; }
    const NamRateIsland& leftIsland (std::size_t index) const noexcept { return islandsLeft[index]; }

    // The level match: the linear gain reached at the end of the last chunk
    // (audio thread; preparation and every immediate adoption set it to its
    // target), and the decibel value it was converted from.
    float levelMatchGain = 1.0f;
    DbGainCache levelMatchDbCache;

    // The window fade (audio thread; preparation resets it).
    struct Fade
    {
        int phase = 0; // 0 idle, 1 fading out, 2 fading in
        float gain = 1.0f;
        int remaining = 0;
        int length = 512;
    };
    Fade fade;

private:
    struct ReclaimTimer : juce::Timer
    {
        explicit ReclaimTimer (AmpStage& s) : stage (s) {}
        void timerCallback() override;
        AmpStage& stage;
    };

    bool hasStereoBuses() const;
    void publishLocked (std::shared_ptr<AmpModelWindow> window); // under buildMutex
    std::shared_ptr<AmpModelWindow> buildLocked (int center, bool channelB, bool wantRight,
                                                 const std::shared_ptr<AmpModelWindow>& previous); // under buildMutex
    void ensureRightModelsLocked();                                                           // under buildMutex
    void dropWindows(); // under buildMutex, no block running

    void adoptImmediately (AmpModelWindow* window, float gain) noexcept;
    bool adoptIfContinuous (AmpModelWindow* window) noexcept;
    void remapIslands (const AmpModelWindow& window) noexcept;
    void renderChannel (const float* input, juce::AudioBuffer<float>& chunk, int channel, int side, bool channelB,
                        const std::array<float, 3>& previous, const std::array<float, 3>& target) noexcept;

    // One pass while the channels are identical. While `rightShadowed`, the
    // right side (the right models of the active window, the right islands and
    // alignment delays) is not run: its state is by definition its left
    // twin's, and the right output is a copy of the left. materialiseRight
    // makes that state real, at the moment the channels start to differ or
    // before anything treats the two sides apart; rejoinIfTwins goes back to
    // one pass once a two-pass chunk with equal inputs and outputs leaves both
    // sides in one state.
    void renderStereo (juce::AudioBuffer<float>& chunk, bool channelB, const std::array<float, 3>& previous,
                       const std::array<float, 3>& target) noexcept;
    void materialiseRight() noexcept;
    void rejoinIfTwins() noexcept;
    static constexpr int kTwinCheckInterval = 16; // chunks

    std::function<bool()> stereoBusesQuery;
    std::atomic<float>* gainValue;
    std::atomic<float>* channelValue;

    // Change flags.
    std::atomic<bool> dirty { false };
    std::atomic<int> pendingCentre { 0 };

    // Shared between threads: `published` is the builders' owning reference,
    // guarded by buildMutex; the audio thread reads the same window through
    // publishedForAudio.
    std::mutex buildMutex;
    std::shared_ptr<AmpModelWindow> published;
    std::atomic<AmpModelWindow*> publishedForAudio { nullptr };
    std::atomic<std::uint64_t> generation { 0 };
    std::atomic<std::uint64_t> completed { 0 };
    mutable juce::CriticalSection retiredLock;
    std::vector<RetiredAmpWindow> retired;

    // Builders' state, under buildMutex: the channel last built for (atomic,
    // as preparation reads it without the mutex), and the host rate and block
    // limit the models are loaded for.
    std::atomic<bool> buildChannelB { false };
    double loadSampleRate = 44100.0;
    int loadBlockSize = 512;

    // Audio-thread state: plain pointers into windows kept alive by
    // `published` and `retired`.
    AmpModelWindow* active = nullptr;
    AmpModelWindow* pending = nullptr;
    std::array<float, 3> weights { 0.0f, 1.0f, 0.0f };

    // Render state.
    juce::AudioBuffer<float> monoScratch;
    std::array<juce::AudioBuffer<float>, 3> slotScratch;
    // [side][model number][sample], oldest first.
    std::array<std::array<std::array<float, amp::kMaxAlignDelay>, 10>, 2> alignHistory {};
    std::array<NamRateIsland, 3> islandsLeft;
    std::array<NamRateIsland, 3> islandsRight;
    std::array<std::size_t, 3> slotIsland { 0, 1, 2 };
    std::array<const nam::DSP*, 3> islandModelLeft {};
    std::array<const nam::DSP*, 3> islandModelRight {};

    // One-pass state (audio thread; preparation resets it).
    bool rightShadowed = false;
    std::array<bool, 3> islandInStep { true, true, true }; // both sides of island i hold one history
    int twinCheckWait = 0;
    // Cleared only by tests, through OnePassProbe, to render the two-pass path.
    bool onePassAllowed = true;
    friend struct OnePassProbe;

    ReclaimTimer reclaimTimer { *this };
};
} // namespace kelpwire
