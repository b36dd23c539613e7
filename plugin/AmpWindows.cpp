// The amplifier: model windows built and published off the audio thread, their
// pick-up and fade on the audio thread, and the weighted render of a window's
// models through the rate islands.
#include "PluginProcessor.h"

#include "AmpModelLoading.h"
#include "nam/activations.h"
#include "nam/dsp.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Null until something installs an observer, in which case destruction carries no extra work
// beyond one atomic load.
std::atomic<AmpModelWindow::DestructionObserver> AmpModelWindow::destructionObserver { nullptr };

// The body runs before the members are released, so the observer still sees the slots with their
// models. It is called on whichever thread drops the last reference.
AmpModelWindow::~AmpModelWindow()
{
    // Loaded once into a local, so the pointer that was tested is the pointer that is called, even
    // if another thread changes it in between.
    if (auto observer = destructionObserver.load())
        observer (*this);
}

namespace kelpwire::amp
{
// Rounds half up into 1..9: 4.4 gives 4, 4.5 gives 5, 9.7 gives 9. The upper limit is applied
// before the cast, so an infinite or huge value never reaches the integer conversion.
int ampWindowCenterForValue (float gain) noexcept
{
    if (! (gain >= 1.0f)) // also NaN
        return 1;
    return std::clamp (static_cast<int> (std::floor (std::min (gain, 9.0f) + 0.5f)), 1, 9);
}

// The three indices are consecutive and stay within 1..9, so the window is shifted inwards at the
// edges: center 1 and 2 both give 1, 2, 3, center 5 gives 4, 5, 6 and center 9 gives 7, 8, 9.
std::array<int, 3> ampWindowIndicesForCenter (int center) noexcept
{
    const int first = center < 2 ? 1 : std::min (center - 1, 7);
    return { first, first + 1, first + 2 };
}

// Linear crossfade between the two models around the gain; relies on the slots holding
// consecutive, ascending indices. With slots 4, 5, 6 a gain of 4.3 gives 0.7, 0.3, 0. The weights
// sum to one.
std::array<float, 3> calculateAmpWeights (const AmpModelWindow& window, float gain) noexcept
{
    const int a = window.slots[0].modelIndex;
    const int c = window.slots[2].modelIndex;
    // A gain outside the window is held at its nearest edge, and NaN falls to the lower one. This
    // matters while the gain has already moved on and the matching window is not active yet: slots
    // 4, 5, 6 at gain 8 play model 6 alone.
    const float x = ! (gain >= static_cast<float> (a)) ? static_cast<float> (a) : std::min (gain, static_cast<float> (c));
    const int f = std::clamp (static_cast<int> (std::floor (x)), a, c);

    std::array<float, 3> weights {};
    if (f == c)
    {
        for (std::size_t k = 0; k < 3; ++k)
            weights[k] = window.slots[k].modelIndex == f ? 1.0f : 0.0f;
        return weights;
    }
    const float frac = x - static_cast<float> (f);
    const int f1 = std::min (f + 1, c);
    for (std::size_t k = 0; k < 3; ++k)
    {
        const int m = window.slots[k].modelIndex;
        weights[k] = (m == f ? 1.0f - frac : 0.0f) + (m == f1 ? frac : 0.0f);
    }
    return weights;
}
} // namespace kelpwire::amp

using namespace kelpwire::amp;
namespace ids = gravik::dsp::ids;

//==============================================================================
// Building and publishing (message and host threads)

bool KELPWIREAudioProcessor::hasStereoBuses() const
{
    return signalInputChannels() >= 2 && signalOutputChannels() >= 2;
}

// Returns a complete window or null, never a partial one. Models already in `previous` are shared
// rather than loaded again, which saves time and also keeps the same instances, the condition
// adoptAmpWindowIfContinuous checks for a switch without a fade.
std::shared_ptr<AmpModelWindow> KELPWIREAudioProcessor::buildAmpModelWindow (int center, bool channelB, bool wantRight,
                                                                             const std::shared_ptr<AmpModelWindow>& previous)
{
    using namespace kelpwire::modelloading;

    center = std::clamp (center, 1, 9);
    auto window = std::make_shared<AmpModelWindow>();
    window->center = center;
    window->channelB = channelB;
    const auto indices = ampWindowIndicesForCenter (center);

    for (std::size_t s = 0; s < 3; ++s)
    {
        auto& slot = window->slots[s];
        slot.modelIndex = indices[s];

        // Both banks number their models 1 to 9, so an equal index means the same model only
        // within one bank.
        if (previous != nullptr && previous->channelB == channelB)
        {
            for (const auto& old : previous->slots)
            {
                if (old.modelIndex == slot.modelIndex)
                {
                    slot.left = old.left;
                    slot.right = old.right;
                    break;
                }
            }
        }

        // Model 5 is "amp05.nam", or "bamp05.nam" in the other bank.
        const auto name = juce::String::formatted (channelB ? "bamp%02d.nam" : "amp%02d.nam", slot.modelIndex);
        if (slot.left == nullptr)
        {
            // Loading and prewarming happen here, before publication, so the audio thread never
            // meets a model that has not been through both.
            loadNamPairFromBinary (name, ampLoadSampleRate, ampLoadBlockSize, slot.left, slot.right, wantRight);
            if (slot.left != nullptr)
                slot.left->prewarm();
            if (slot.right != nullptr)
                slot.right->prewarm();
        }
        else if (wantRight && slot.right == nullptr)
        {
            // The left model came from a window built without right models; only the missing side
            // is loaded and the running left instance is kept.
            slot.right = loadNamSingleFromBinary (name, ampLoadSampleRate, ampLoadBlockSize);
            if (slot.right != nullptr)
                slot.right->prewarm();
        }

        // A null result is ignored by publishAmpModelWindow, so after a failed load the previous
        // window stays published.
        if (slot.left == nullptr || (wantRight && slot.right == nullptr))
        {
            juce::Logger::writeToLog ("KELPWIRE amp window load failed for " + name);
            return nullptr;
        }
    }
    return window;
}

void KELPWIREAudioProcessor::publishAmpModelWindow (std::shared_ptr<AmpModelWindow> window)
{
    if (window == nullptr)
        return;

    // Builders and publishers are serialised by ampBuildMutex, so the window
    // published here is the newest one and replaces exactly the previous
    // publication: the retired window is tagged with this generation.
    const auto generation = ampWindowGeneration.fetch_add (1) + 1;
    // Written before the release store below, so an audio thread that sees the pointer also sees
    // its generation. The first generation is 1.
    window->generation = generation;
    auto old = std::exchange (publishedAmpWindow, window);
    publishedAmpWindowForAudio.store (window.get(), std::memory_order_release);

    if (old != nullptr)
    {
        const juce::ScopedLock lock (retiredLock);
        // The tag is the generation of the replacement, not of the old window: publishing 3
        // retires window 2 with tag 3, and it is freed once the audio thread reports 3 or later as
        // completed.
        retiredAmpWindows.push_back ({ generation, std::move (old) });
        startTimer (25);
    }
}

// The returned copy keeps the window alive even if it is replaced and reclaimed meanwhile. The
// call waits for a build in progress, so it must not be made from the audio thread.
std::shared_ptr<AmpModelWindow> KELPWIREAudioProcessor::getPublishedAmpWindow()
{
    const std::lock_guard<std::mutex> guard (ampBuildMutex);
    return publishedAmpWindow;
}

void KELPWIREAudioProcessor::reclaimRetiredAmpWindows()
{
    // Pairs with the release store in markActiveAmpWindowCompleted.
    const auto completed = completedAmpGeneration.load (std::memory_order_acquire);
    std::vector<RetiredAmpWindow> done;
    {
        const juce::ScopedLock lock (retiredLock);
        const auto finished = [completed] (const RetiredAmpWindow& r)
        { return r.generation >= 1 && r.generation <= completed; };
        // Copied rather than only erased, so the erase below drops no last reference while the
        // lock is held.
        for (const auto& r : retiredAmpWindows)
            if (finished (r))
                done.push_back (r);
        retiredAmpWindows.erase (std::remove_if (retiredAmpWindows.begin(), retiredAmpWindows.end(), finished),
                                 retiredAmpWindows.end());
    }
    // `done` frees the windows (and models no other window holds) here, on
    // this thread, after the lock is released.
}

void KELPWIREAudioProcessor::timerCallback()
{
    reclaimRetiredAmpWindows();
    // The empty check and the stop share the lock with the push and start in
    // publishAmpModelWindow. Without it, a window retired between the two would be left with a
    // stopped timer.
    const juce::ScopedLock lock (retiredLock);
    if (retiredAmpWindows.empty())
        stopTimer();
}

// Frees windows without waiting for a completed generation and clears the audio thread's own
// pointers, so no chunk may be rendering. The caller holds ampBuildMutex.
void KELPWIREAudioProcessor::dropAmpWindows()
{
    publishedAmpWindowForAudio.store (nullptr, std::memory_order_release);
    activeAmpWindow = nullptr;
    pendingAmpWindow = nullptr;
    auto published = std::exchange (publishedAmpWindow, nullptr);
    // Declared outside the locked scope, so the windows are destroyed at the end of the function,
    // after the lock is released.
    std::vector<RetiredAmpWindow> retired;
    {
        const juce::ScopedLock lock (retiredLock);
        retired.swap (retiredAmpWindows);
    }
    // Both counters restart together. If completed stayed at 7 while new windows counted from 1, a
    // window retired with tag 2 would count as finished at once.
    ampWindowGeneration.store (0);
    completedAmpGeneration.store (0, std::memory_order_release);
}

void KELPWIREAudioProcessor::rebuildAmpWindowIfNeeded()
{
    const std::lock_guard<std::mutex> guard (ampBuildMutex);

    // Read after taking the lock: a build that waited for another one works
    // from the parameters as they are now, not as they were when it was asked.
    ampChannelB = isOn (ampBankValue);
    const int center = ampWindowCenterForValue (readRaw (ampProfileValue));
    const bool stereoBuses = hasStereoBuses();
    const auto& published = publishedAmpWindow;

    // A window built for mono buses has no right models; it must be completed once the buses are
    // stereo, even if bank and center still match.
    bool missingRight = false;
    if (stereoBuses && published != nullptr)
        for (const auto& slot : published->slots)
            missingRight = missingRight || slot.right == nullptr;

    // A step from center 1 to 2 also publishes a new window, but it holds the same three models,
    // so the build only copies pointers.
    if (published == nullptr || published->channelB != ampChannelB || published->center != center || missingRight)
        publishAmpModelWindow (buildAmpModelWindow (center, ampChannelB, stereoBuses, published));
}

// Keeps the published center and bank instead of reading the parameters, so this call changes
// nothing but the missing right side.
void KELPWIREAudioProcessor::ensureRightModelsLoaded()
{
    const std::lock_guard<std::mutex> guard (ampBuildMutex);
    if (! hasStereoBuses())
        return;

    const auto& published = publishedAmpWindow;
    if (published == nullptr)
        return;
    const bool missingRight = std::any_of (published->slots.begin(), published->slots.end(),
                                           [] (const AmpModelSlot& slot) { return slot.right == nullptr; });
    if (missingRight)
        publishAmpModelWindow (buildAmpModelWindow (published->center, published->channelB, true, published));
}

void KELPWIREAudioProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    // May run on the audio thread (automation, MIDI control): only atomics
    // here. The message thread's changeFlagTimer picks the flags up.
    if (parameterID == ids::ampProfile)
    {
        const int center = ampWindowCenterForValue (newValue);
        // Only a change of center asks for a build: automation moving from 4.6 to 5.4 stays at
        // center 5 and needs only new weights.
        if (pendingAmpCenter.exchange (center) != center)
            ampDirty.store (true);
    }
    else if (parameterID == ids::ampBank)
    {
        ampDirty.store (true);
    }
    else if (parameterID == ids::irChoice)
    {
        irDirty.store (true);
    }
    else if (parameterID == ids::stereo)
    {
        stereoDirty.store (true);
    }
}

// Only looks at the flags; handleAsyncUpdate clears them.
void KELPWIREAudioProcessor::pollChangeFlags()
{
    if (ampDirty.load() || irDirty.load() || stereoDirty.load())
        handleAsyncUpdate();
}

void KELPWIREAudioProcessor::handleAsyncUpdate()
{
    // Each flag is cleared before its work starts, so a change that arrives during a build sets it
    // again and is handled on the next pass.
    if (ampDirty.exchange (false))
        rebuildAmpWindowIfNeeded();

    if (irDirty.exchange (false))
    {
        cabinet.select (readRaw (irChoiceValue));
    }

    if (stereoDirty.exchange (false) && isOn (stereoValue))
        ensureRightModelsLoaded();
}

// Starts over for a new rate or block size: every model is loaded afresh and the first window
// plays without a fade. Must not overlap with rendering, since it writes the audio thread's state
// directly.
void KELPWIREAudioProcessor::prepareAmplifier (double sampleRate, int blockSize)
{
    for (auto& island : ampIslandsLeft)
        island.prepare (sampleRate, 48000.0, blockSize);
    for (auto& island : ampIslandsRight)
        island.prepare (sampleRate, 48000.0, blockSize);
    // Forgotten before the old models are freed: a new model could be allocated at an old address
    // and would then be taken for the one whose history the island holds.
    islandModelLeft.fill (nullptr);
    islandModelRight.fill (nullptr);
    slotIsland = { 0, 1, 2 };

    const float gain = std::clamp (readRaw (ampProfileValue), 1.0f, 9.0f);
    pendingAmpCenter.store (ampWindowCenterForValue (gain));

    stopTimer();
    {
        const std::lock_guard<std::mutex> guard (ampBuildMutex);
        // Set before the build, which hands both values to the model loader.
        ampLoadSampleRate = sampleRate;
        ampLoadBlockSize = blockSize;
        if (ampBankValue != nullptr)
            ampChannelB = isOn (ampBankValue);

        dropAmpWindows();

        // No previous window is passed, because models loaded for the old rate and block size must
        // not be reused. If the load fails, no window is published or active.
        if (auto window = buildAmpModelWindow (ampWindowCenterForValue (gain), ampChannelB, hasStereoBuses(), nullptr))
        {
            // Published by hand because nothing is left to retire after the drop. Adopting it here
            // means syncPublishedAmpWindow finds equal generations and starts no fade.
            window->generation = ampWindowGeneration.fetch_add (1) + 1;
            publishedAmpWindow = window;
            publishedAmpWindowForAudio.store (window.get(), std::memory_order_release);
            adoptAmpWindowImmediately (window.get(), gain);
        }
    }

    // Models built from here on use the fast tanh approximation (a
    // process-wide switch of the runtime), after this preparation's loads.
    nam::activations::Activation::enable_fast_tanh();

    // The block size given here bounds every later chunk: renderAmpChannel copies a whole chunk
    // into these buffers without checking their length.
    for (auto* buffer : { &monoScratch, &slotScratch[0], &slotScratch[1], &slotScratch[2] })
        buffer->setSize (1, blockSize, false, false, true);
    clearAmpAlignHistory();

    // Twelve milliseconds, 576 samples at 48 kHz, and at least 64 samples at very low rates.
    ampFadeLength = std::max (64, static_cast<int> (0.012 * sampleRate));
    ampFadeGain = 1.0f;
    ampFadeRemaining = 0;
    ampFadePhase = 0;
    pendingAmpWindow = nullptr;
}

void KELPWIREAudioProcessor::releaseAmplifier()
{
    // Nothing needs reclaiming later, as the drop below empties the retired list.
    stopTimer();
    {
        const std::lock_guard<std::mutex> guard (ampBuildMutex);
        dropAmpWindows();
    }
    for (auto* buffer : { &monoScratch, &slotScratch[0], &slotScratch[1], &slotScratch[2] })
        buffer->setSize (0, 0);
    clearAmpAlignHistory();
}

//==============================================================================
// Pick-up and fade (audio thread)

void KELPWIREAudioProcessor::syncPublishedAmpWindow (float gain, bool immediate) noexcept
{
    // Pairs with the release store at publication, so the window's contents are visible along with
    // its pointer.
    auto* published = publishedAmpWindowForAudio.load (std::memory_order_acquire);
    if (published == nullptr)
        return;
    if (activeAmpWindow == nullptr)
    {
        adoptAmpWindowImmediately (published, gain);
        return;
    }
    // Compared by generation, as an address can be reused by a later window.
    if (published->generation == activeAmpWindow->generation)
        return;
    if (pendingAmpWindow != nullptr && pendingAmpWindow->generation == published->generation)
        return;

    // Takes the new window at full level and abandons any fade in progress.
    if (immediate)
    {
        adoptAmpWindowImmediately (published, gain);
        pendingAmpWindow = nullptr;
        ampFadePhase = 0;
        ampFadeGain = 1.0f;
        ampFadeRemaining = 0;
        return;
    }

    // Phase 0 is steady, 1 is fading out towards the pending window, 2 is fading in.
    const int phase = ampFadePhase;
    // Tried in every phase, since a continuous switch keeps the audible models and needs no
    // silence. On success the window is already active when this returns.
    const bool continuous = adoptAmpWindowIfContinuous (published);
    if (phase == 1)
    {
        if (continuous)
        {
            pendingAmpWindow = nullptr;
            ampFadePhase = 2;
            // Turns around from the level reached so far: at a gain of 0.25 and a length of 576,
            // 432 samples remain up to full level.
            ampFadeRemaining = std::max (1, static_cast<int> (std::ceil (ampFadeLength * (1.0f - ampFadeGain))));
        }
        else
        {
            // The fade-out carries on unchanged and only its destination is replaced, so several
            // quick changes cost one fade.
            pendingAmpWindow = published;
        }
    }
    else if (continuous)
    {
        pendingAmpWindow = nullptr;
    }
    else
    {
        pendingAmpWindow = published;
        ampFadePhase = 1;
        // Starts from the current gain, so a fade-in interrupted at 0.5 falls for 288 of 576
        // samples instead of jumping to full level first.
        ampFadeRemaining = std::max (1, static_cast<int> (std::ceil (ampFadeLength * ampFadeGain)));
    }
}

void KELPWIREAudioProcessor::adoptAmpWindowImmediately (AmpModelWindow* window, float gain) noexcept
{
    if (window == nullptr)
        return;
    // slotIsland is indexed by the active window's slots, so the remap and the pointer must change
    // together.
    remapAmpRateIslands (*window);
    activeAmpWindow = window;
    // Snapped to the gain, because the old weights belong to other slots and must not be used as
    // the start of a ramp.
    ampSlotWeights = calculateAmpWeights (*window, gain);
    // The amplifier level match snaps to its target here once it exists.
}

// Succeeds only if every audible model is in the new window as the same instance, on both sides.
// Moving from 4, 5, 6 with weights 0, 0.7, 0.3 to 5, 6, 7 carries 0.7, 0.3, 0. A jump to 7, 8, 9
// carries nothing and fails. On failure no state has changed.
bool KELPWIREAudioProcessor::adoptAmpWindowIfContinuous (AmpModelWindow* window) noexcept
{
    if (window == nullptr || activeAmpWindow == nullptr || window->channelB != activeAmpWindow->channelB)
        return false;

    std::array<float, 3> carried {};
    for (std::size_t k = 0; k < 3; ++k)
    {
        const auto& slot = window->slots[k];
        for (std::size_t j = 0; j < 3; ++j)
        {
            const auto& old = activeAmpWindow->slots[j];
            if (old.modelIndex != slot.modelIndex)
                continue;
            const float w = ampSlotWeights[j];
            // A silent model may be a different instance, since nobody hears the change. A right
            // model newly added to an audible slot counts as a difference and so goes through the
            // fade.
            if (w > 1.0e-6f && (slot.left != old.left || slot.right != old.right))
                return false;
            carried[k] = w;
            break;
        }
    }

    const float sum = carried[0] + carried[1] + carried[2];
    // Catches audible models the new window lacks: with 0.3 on model 4, a move to 5, 6, 7 carries
    // only 0.7.
    if (sum < 0.999f)
        return false;

    remapAmpRateIslands (*window);
    activeAmpWindow = window;
    // The next render ramps from these weights to the ones for the current gain; the division
    // makes up for the small loss tolerated above.
    for (std::size_t k = 0; k < 3; ++k)
        ampSlotWeights[k] = carried[k] / sum;
    return true;
}

// An island's history belongs to the signal of one model, so islands follow their models from slot
// to slot. Going from 4, 5, 6 on islands 0, 1, 2 to 5, 6, 7 gives 1, 2, 0: two keep their history
// and the one for model 7 is reset.
void KELPWIREAudioProcessor::remapAmpRateIslands (const AmpModelWindow& window) noexcept
{
    constexpr std::size_t none = 3;
    std::array<bool, 3> taken {};
    std::array<std::size_t, 3> assigned { none, none, none };

    for (std::size_t s = 0; s < 3; ++s)
    {
        const auto* left = window.slots[s].left.get();
        // An empty slot must not match an island whose model pointer is null.
        if (left == nullptr)
            continue;
        for (std::size_t i = 0; i < 3; ++i)
        {
            if (! taken[i] && islandModelLeft[i] == left)
            {
                taken[i] = true;
                assigned[s] = i;
                break;
            }
        }
    }

    // A second pass, after all matches are claimed. Handing out free islands during the first
    // could give away one that a later slot's model is still using.
    for (std::size_t s = 0; s < 3; ++s)
    {
        if (assigned[s] == none)
        {
            for (std::size_t i = 0; i < 3; ++i)
            {
                if (! taken[i])
                {
                    taken[i] = true;
                    assigned[s] = i;
                    ampIslandsLeft[i].resetHistory();
                    ampIslandsRight[i].resetHistory();
                    break;
                }
            }
        }
        const std::size_t i = assigned[s];
        const auto& slot = window.slots[s];
        // Covers a kept left model whose right partner was added or replaced: only the right
        // history is stale.
        if (islandModelRight[i] != slot.right.get())
            ampIslandsRight[i].resetHistory();
        islandModelLeft[i] = slot.left.get();
        islandModelRight[i] = slot.right.get();
    }
    slotIsland = assigned;
}

// Reports the active window, not the published or pending one. During a fade-out from 1 to 2 it
// still stores 1, so window 1, retired with tag 2, stays alive.
void KELPWIREAudioProcessor::markActiveAmpWindowCompleted() noexcept
{
    if (activeAmpWindow != nullptr)
        completedAmpGeneration.store (activeAmpWindow->generation, std::memory_order_release);
}

void KELPWIREAudioProcessor::applyAmpFade (juce::AudioBuffer<float>& chunk, int channels, float gain) noexcept
{
    if (ampFadePhase == 0)
        return;

    const int n = chunk.getNumSamples();
    const int length = std::max (1, ampFadeLength);
    const int remaining = std::max (1, ampFadeRemaining);
    // Zero for an empty chunk, which then leaves gain and countdown as they were.
    const int m = std::min (remaining, n);
    const float start = ampFadeGain;
    // The fade is linear over its full length: with 576 samples, a chunk of 128 takes the gain
    // from 1 to about 0.778.
    const float step = static_cast<float> (m) / static_cast<float> (length);
    const float target = std::clamp (ampFadePhase == 1 ? start - step : start + step, 0.0f, 1.0f);

    channels = std::min (channels, chunk.getNumChannels());
    // A cleared chunk needs no scaling, but the fade still advances below, so a switch completes
    // during silence too.
    if (n > 0 && ! chunk.hasBeenCleared())
    {
        const float slope = (target - start) / static_cast<float> (m);
        // If the fade ends inside the chunk, the rest is silent after a fade-out, because the new
        // window renders only from the next chunk, or held at the end level after a fade-in.
        const float rest = ampFadePhase == 1 ? 0.0f : target;
        for (int ch = 0; ch < channels; ++ch)
        {
            float* x = chunk.getWritePointer (ch);
            for (int i = 0; i < m; ++i)
                x[i] *= start + static_cast<float> (i) * slope;
            for (int i = m; i < n; ++i)
                x[i] *= rest;
        }
    }

    ampFadeGain = target;
    ampFadeRemaining -= m;
    if (ampFadeRemaining > 0)
        return;

    if (ampFadePhase == 2)
    {
        // Sets the gain to exactly one, removing rounding left by the steps.
        ampFadePhase = 0;
        ampFadeGain = 1.0f;
        ampFadeRemaining = 0;
        return;
    }

    // The fade-out is complete: switch while silent, then fade in. Without a
    // pending window this turns around and fades the active one back in.
    if (pendingAmpWindow != nullptr)
        adoptAmpWindowImmediately (pendingAmpWindow, gain);
    pendingAmpWindow = nullptr;
    ampFadePhase = 2;
    ampFadeRemaining = length;
    ampFadeGain = 0.0f;
}

//==============================================================================
// Render (audio thread)

void KELPWIREAudioProcessor::clearAmpAlignHistory() noexcept
{
    for (auto& side : ampAlignHistory)
        for (auto& history : side)
            history.fill (0.0f);
}

// Needs an active window. Returns true if only channel 0 was written, false if both were rendered
// separately.
bool KELPWIREAudioProcessor::renderAmp (juce::AudioBuffer<float>& chunk, int numIn, bool stereoBuses, bool channelB,
                                        float gain) noexcept
{
    const auto& window = *activeAmpWindow;
    const auto target = calculateAmpWeights (window, gain);
    // Kept aside so both channels ramp from the same weights; ampSlotWeights moves on only after
    // the last of them.
    const auto previous = ampSlotWeights;
    const int n = chunk.getNumSamples();

    const bool allRight = window.slots[0].right != nullptr && window.slots[1].right != nullptr
                          && window.slots[2].right != nullptr;
    // One missing right model is enough to render the whole window in mono.
    const bool stereo = stereoBuses && allRight && numIn != 1 && chunk.getNumChannels() >= 2;

    if (stereo)
    {
        renderAmpChannel (chunk.getReadPointer (0), chunk, 0, 0, channelB, previous, target);
        renderAmpChannel (chunk.getReadPointer (1), chunk, 1, 1, channelB, previous, target);
    }
    else
    {
        float* mono = monoScratch.getWritePointer (0);
        juce::FloatVectorOperations::clear (mono, n);
        const int inputs = std::min (numIn, chunk.getNumChannels());
        // Averages the inputs, so two identical channels keep their level. With no input the
        // buffer stays silent and the divisor stays at one.
        const float scale = 1.0f / static_cast<float> (std::max (1, inputs));
        for (int ch = 0; ch < inputs; ++ch)
            juce::FloatVectorOperations::addWithMultiply (mono, chunk.getReadPointer (ch), scale, n);
        renderAmpChannel (mono, chunk, 0, 0, channelB, previous, target);
    }

    ampSlotWeights = target;
    return ! stereo;
}

void KELPWIREAudioProcessor::renderAmpChannel (const float* input, juce::AudioBuffer<float>& chunk, int channel,
                                               int side, bool channelB, const std::array<float, 3>& previous,
                                               const std::array<float, 3>& target) noexcept
{
    const auto& window = *activeAmpWindow;
    const int n = chunk.getNumSamples();
    auto& islands = side == 0 ? ampIslandsLeft : ampIslandsRight;
    std::array<bool, 3> rendered {};

    for (std::size_t s = 0; s < 3; ++s)
    {
        const auto& slot = window.slots[s];
        nam::DSP* model = side == 0 ? slot.left.get() : slot.right.get();
        // A slot is skipped only if it is silent at both ends of the ramp, so a model entering or
        // leaving runs for the whole chunk.
        if (std::max (previous[s], target[s]) <= 1.0e-6f || model == nullptr)
            continue;

        float* x = slotScratch[s].getWritePointer (0);
        // The model works in place, so each slot gets its own copy and `input` stays intact for
        // the next one.
        std::memcpy (x, input, sizeof (float) * static_cast<std::size_t> (n));
        islands[slotIsland[s]].process (*model, x, n);

        const int m = slot.modelIndex;
        // Delays each model by its own table entry, so the models line up in time when they are
        // summed. The index check keeps the lookup inside the table.
        const int d = m >= 1 && m <= 9 ? kAmpAlignDelay[channelB ? 1 : 0][m] : 0;
        if (d > 0)
        {
            // Kept per side and model index rather than per slot, so the delayed samples follow a
            // model when the window moves.
            auto& history = ampAlignHistory[(std::size_t) side][(std::size_t) m];
            std::array<float, kMaxAlignDelay> kept {};
            if (n > d)
            {
                // The last d samples are saved first, since the overlapping shift overwrites them.
                // With d = 3 and n = 8, the output is 3 old samples followed by the first 5 new
                // ones, and the last 3 become the history.
                std::copy (x + n - d, x + n, kept.begin());
                std::memmove (x + d, x, sizeof (float) * static_cast<std::size_t> (n - d));
                std::copy (history.begin(), history.begin() + d, x);
                std::copy (kept.begin(), kept.begin() + d, history.begin());
            }
            else
            {
                // The chunk fits inside the delay, so the history works as a queue. With d = 5 and
                // n = 2, the 2 oldest samples go out, the other 3 move forward and the 2 new ones
                // are appended.
                std::copy (history.begin(), history.begin() + n, kept.begin());
                std::copy (history.begin() + n, history.begin() + d, history.begin());
                std::copy (x, x + n, history.begin() + (d - n));
                std::copy (kept.begin(), kept.begin() + n, x);
            }
        }
        // A skipped slot's scratch buffer still holds an earlier chunk and must stay out of the
        // sum.
        rendered[s] = true;
    }

    float* out = chunk.getWritePointer (channel);
    // Cleared only after all models have run, because in stereo `input` is this same channel.
    juce::FloatVectorOperations::clear (out, n);
    const float invN = 1.0f / static_cast<float> (std::max (1, n));
    for (std::size_t s = 0; s < 3; ++s)
    {
        if (! rendered[s])
            continue;
        const float* x = slotScratch[s].getReadPointer (0);
        const float start = previous[s];
        // Divided by n, not n - 1, so the ramp stops one step short and the next chunk begins
        // exactly on the target: 0 to 1 over 4 samples gives 0, 0.25, 0.5, 0.75.
        const float slope = (target[s] - start) * invN;
        for (int i = 0; i < n; ++i)
            out[i] += x[i] * (start + static_cast<float> (i) * slope);
    }
}
