#pragma once

// Cabinet impulse responses: the three built-in cabinets and the user's file,
// convolved by the framework's partitioned convolution. A selection is handed
// to the audio thread as a pending engine; the audio thread takes it as the
// incoming engine, feeds it the cabinet's input while the chain's switch dip
// fades the old one out (so that its input history is current), and makes it
// the active one at the bottom of the dip (the chain's SwitchDip).
//
// Ownership: every engine is owned by the message side (the built-in slots,
// the user slot, or the retired list). The audio thread only ever sees raw
// pointers to owned engines, so it never releases one; a replaced user engine
// waits in the retired list until the audio thread has provably moved past it
// and is then released on the message thread.

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>
#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kelpwire
{
// A user response read from disk, cut to its first four seconds, brought to
// its fixed level and laid out in two channels.
struct UserResponse
{
    juce::AudioBuffer<float> buffer;
    double sampleRate = 48000.0;
    double levelledAt = 48000.0; // host rate the level was measured for
    float gainDb = 0.0f;         // correction applied by the level measure
};

namespace cabinet
{
// Largest partition of the convolution engines. The framework's zero-latency
// convolution transforms a whole partition (its prepared block size) on every
// call, however few samples the call brings, so a host that announces a large
// maximum block and then sends small ones would pay for the large transform
// on each of them. Engines are prepared for at most this many samples and
// longer chunks are fed to them in slices: the cost per sample is bounded
// whatever the host announced. bench/cabinet_bench measures the choice: with
// the built-in cabinets' length, 64 costs about half of 256 at 32- and
// 64-sample host blocks, as much at 128 and twice as much at 512 (where the
// whole chain is cheapest per sample anyway). The convolution has no latency
// at any partition.
inline constexpr int kMaxPartition = 64;

// A user response (up to four seconds) is convolved in two parts: its first
// kUserHeadSamples at the engines' partition with no latency, the rest at a
// partition of this length, transformed once per kUserHeadSamples samples
// and delayed by exactly that much, so the sum has no latency. With one- to
// four-second responses this is 1.1 to 2.6 times cheaper than one uniform
// partition of 256 samples at host blocks of 32 to 512 (bench/cabinet_bench).
inline constexpr int kUserHeadSamples = 1024;

// The partition the engines are prepared with for a host's maximum block.
constexpr int partitionFor (int maximumBlock) noexcept
{
    return maximumBlock < 1 ? 1 : (maximumBlock < kMaxPartition ? maximumBlock : kMaxPartition);
}

// Largest user file accepted (the first four seconds are all that is used).
inline constexpr std::int64_t kMaxUserFileBytes = std::int64_t (1) << 30;
// Files of more channels than this are refused (only the first two are used).
inline constexpr unsigned int kMaxUserChannels = 256;
// File header rates outside 1 .. kMaxUserRate are not believed.
inline constexpr double kMaxUserRate = 768000.0;

// The level a user response is brought to: its mean power response over 100
// Hz to 5 kHz (measureResponseLevelDb), raised by at most kMaxRaiseDb. A cut
// has no limit: a response written at 768 kHz by a resampler that keeps its
// sample values (as resampling tools do) is, as the engine convolves it, the
// same filter 24 dB louder than at 48 kHz, and must be cut by that much more
// to play as loud.
inline constexpr float kUserLevelDb = 3.9f;
inline constexpr float kMaxRaiseDb = 40.0f;

// A response none of whose samples reaches this magnitude (-60 dBFS) is too
// faint to be a cabinet and is refused, as a silent one is: a recorded or
// exported cabinet response rises far above it at its direct sound, while the
// silence a lossy codec decodes (about +-6e-5 for Vorbis), dither and noise
// floors stay far below it. Judged by the loudest sample rather than by the
// energy, because the energy of faint noise grows with its length and would
// pass for that of a quiet response.
inline constexpr float kFaintestUserPeak = 1.0e-3f;

// The largest peak gain (the maximum of the magnitude response over 20 Hz to
// 20 kHz) the levelled user response may have as it is convolved: the
// loudest the built-in cabinets get at the cabinet stage's output, their
// response's peak gain plus the largest level the level tables give them
// (cabinet 3: +24.76 dB at 138 Hz and at most -7.09 dB of level, against
// +16.0 and +13.4 dB for cabinets 1 and 2). The user response passes the
// tables at 0 dB, so its own peak gain is held to this: a resonant response,
// whose mean level says little about its peak, is never raised into a tone
// louder than a built-in cabinet plays it. Measured from the compiled-in
// responses and the tables by a test.
inline constexpr float kMaxUserPeakGainDb = 17.6f;

// Host rate a user response is levelled for while no host rate is known.
inline constexpr double kDefaultHostRate = 48000.0;

// Whether `path` may be opened as a user response: an absolute path to an
// existing regular file (so a FIFO or device never blocks the caller) that can
// be read and is no larger than kMaxUserFileBytes.
bool isAcceptableUserPath (const juce::String& path);

// Reads, cuts and levels a user response for a host running at `hostRate`;
// nothing when the file is not acceptable, no reader takes it, it has no
// channels (or more than kMaxUserChannels) or no samples, or its data is cut
// short, holds a non-finite sample, is too faint to be a cabinet
// (kFaintestUserPeak) or overflows when levelled. The level is measured
// on the whole response as the convolution will hold it at the host rate
// (asConvolvedAt), so the same response plays equally loud whatever its
// file's rate, leading gap or pre-delay; the correction is then held so that
// the response's peak gain stays within kMaxUserPeakGainDb.
std::optional<UserResponse> readUserResponse (const juce::File& file, double hostRate = kDefaultHostRate);

// The response (at fileRate) as a convolution engine prepared at hostRate
// holds it: the framework's engine resamples a response with its resampler
// and scales it by fileRate / hostRate, so that it stays the same filter;
// this does the same, so what is measured is what is convolved.
juce::AudioBuffer<float> asConvolvedAt (const juce::AudioBuffer<float>& response, double fileRate, double hostRate);

// Mean power response in dB of channel data x[0 .. n-1] at rate, over 24
// log-spaced frequencies from 100 Hz to 5 kHz below half the rate; both
// channels of `buffer` count. -120 dB for silence.
float measureResponseLevelDb (const juce::AudioBuffer<float>& buffer, int n, double rate);

// Peak gain in dB of a response at rate: the largest magnitude of any
// channel's frequency response from 20 Hz to 20 kHz (or half the rate),
// sampled at least twice as finely as the response's length resolves.
// -200 dB for silence.
float peakGainDb (const juce::AudioBuffer<float>& buffer, double rate);
} // namespace cabinet

class CabinetStage
{
public:
    using Engine = juce::dsp::Convolution;
    using EnginePtr = std::shared_ptr<Engine>;

    CabinetStage();
    ~CabinetStage();

    // Declared first: it outlives every engine of this stage.
    juce::dsp::ConvolutionMessageQueue convolutionQueue;

    //==========================================================================
    // Message and host side. Serialised by `mutex`; the audio thread never
    // takes it.

    // Engine for an embedded cabinet file, or null.
    EnginePtr loadIRShared (const juce::String& fileName);

    // Preparation: built-in engines reloaded and prepared for (rate,
    // cabinet::partitionFor (block), 2 channels), a held user engine prepared
    // again, replaced engines freed.
    // Returns whether a user engine is held.
    bool prepare (double sampleRate, int blockSize);

    // Makes the response of `irChoice` active at once (no dip) and records the
    // selection; clears any pending hand-over.
    void activateChoice (float irChoice);

    // Release: active and pending responses and the built-in engines dropped;
    // the user engine is kept.
    void release();

    // Selection of a new `irChoice` (message thread).
    void select (float irChoice);

    // Installs a user response: a new engine, prepared when a rate is known,
    // becomes the user engine, and is handed over when the user slot is selected.
    void installUserResponse (UserResponse&& response);

    // Frees replaced engines the audio thread can no longer reach.
    void reclaim();

    EnginePtr getCustomIr() const;
    EnginePtr getBuiltIn (int index) const;
    int getLastIrChoice() const noexcept { return lastIrChoice.load(); }
    std::size_t retiredCount() const;
    // Host rate the user response was levelled for; 0 when none is held.
    double userLevelledAt() const;

    //==========================================================================
    // Audio thread.

    // Takes a pending response (handed over by a selection) as the incoming
    // one, and returns the active response, possibly null.
    Engine* pickUp() noexcept;

    // The response a switch waits for (null when none), and whether one does.
    Engine* incomingResponse() const noexcept { return incomingIr.load (std::memory_order_relaxed); }
    bool switchWaiting() const noexcept { return incomingResponse() != nullptr; }

    // The switch itself, at the bottom of the dip: the incoming response
    // becomes the active one.
    void adoptIncoming() noexcept;

    // Convolves channels 0 .. channels-1 in place in slices of the partition.
    void convolve (Engine& engine, juce::AudioBuffer<float>& chunk, int channels) noexcept;

    // Runs `engine` on a copy of channels 0 .. channels-1 and drops the result:
    // its input history follows the signal while it is not heard yet.
    void feed (Engine& engine, const juce::AudioBuffer<float>& chunk, int channels) noexcept;

    // The cabinet the active response is (1 .. 3 built in, 4 the user's), or 0
    // when none is active: what the level tables are looked up with. Selecting
    // the user slot with no user file keeps the previous response, and its
    // index, running. Audio thread, or host thread while no chunk runs.
    int activeCabinet() const noexcept { return cabinetIndexOf (activeIr.load (std::memory_order_relaxed)); }

    // Marks the end of a chunk that went through the cabinet stage.
    void finishChunk() noexcept { audioChunks.fetch_add (1, std::memory_order_release); }

    //==========================================================================
    // Hand-over state.
    std::atomic<Engine*> activeIr { nullptr };  // written by audio (switch) and host (prepare, release)
    std::atomic<Engine*> pendingIr { nullptr }; // written by message and host, taken by audio
    std::atomic<Engine*> incomingIr { nullptr }; // written by audio (and host while no chunk runs)
    std::atomic<bool> pendingIrReady { false };
    std::atomic<std::uint64_t> audioChunks { 0 };

    std::atomic<double> preparedRate { 0.0 };
    std::atomic<int> convolutionBlockSize { cabinet::kMaxPartition }; // the engines' partition
    std::atomic<int> lastIrChoice { -1 };

    // Feeding scratch (sized by preparation).
    juce::AudioBuffer<float> feedScratch;

private:
    struct Retired
    {
        EnginePtr engine;
        std::uint64_t stamp = 0; // audio chunk count when it was retired
    };

    struct ReclaimTimer : juce::Timer
    {
        explicit ReclaimTimer (CabinetStage& s) : stage (s) {}
        void timerCallback() override;
        CabinetStage& stage;
    };

    void handOver (Engine* engine); // under mutex
    int cabinetIndexOf (const Engine* engine) const noexcept;
    void reclaimLocked();           // under mutex
    void prepareEngine (Engine& engine, double rate, int block);

    mutable std::mutex mutex;
    std::array<EnginePtr, 3> builtInIrs;
    // The built-in engines as the audio thread may compare them (written by
    // preparation and release while no chunk runs).
    std::array<std::atomic<const Engine*>, 3> builtInForAudio {};
    EnginePtr customIr;
    double customIrLevelledAt = 0.0;
    std::vector<Retired> retired;
    ReclaimTimer reclaimTimer { *this };
};
} // namespace kelpwire
