// The amplifier stage: model windows built and published off the audio thread,
// their pick-up and fade on the audio thread, and the weighted render of a
// window's models through the rate islands.
#include "AmpStage.h"

#include "AmpModelLoading.h"
#include "LevelMatch.h"
#include "nam/activations.h"
#include "nam/dsp.h"

#include <algorithm>
#include <cmath>
#include <cstring>

std::atomic<AmpModelWindow::DestructionObserver> AmpModelWindow::destructionObserver { nullptr };

AmpModelWindow::~AmpModelWindow()
{
    // Loaded once, so that the test and the call see the same observer.
    if (auto observer = destructionObserver.load())
        observer (*this);
}

namespace kelpwire::amp
{
int ampWindowCenterForValue (float gain) noexcept
{
    if (! (gain >= 1.0f)) // also NaN
        return 1;
    // Limiting the gain before the conversion keeps it within the range of int, even for infinity.
    // A gain of 4.25 gives 4 and 4.5 gives 5.
    return std::clamp (static_cast<int> (std::floor (std::min (gain, 9.0f) + 0.5f)), 1, 9);
}

std::array<int, 3> ampWindowIndicesForCenter (int center) noexcept
{
    // The window stays inside 1 to 9, so at the ends its centre is not the middle slot: centre 1
    // gives 1 2 3, centre 5 gives 4 5 6 and centre 9 gives 7 8 9.
    const int first = center < 2 ? 1 : std::min (center - 1, 7);
    return { first, first + 1, first + 2 };
}

std::array<float, 3> calculateAmpWeights (const AmpModelWindow& window, float gain) noexcept
{
    const int a = window.slots[0].modelIndex;
    const int c = window.slots[2].modelIndex;
    // The negated comparison also sends NaN to the lowest model.
    const float x = ! (gain >= static_cast<float> (a)) ? static_cast<float> (a) : std::min (gain, static_cast<float> (c));
    const int f = std::clamp (static_cast<int> (std::floor (x)), a, c);

    std::array<float, 3> weights {};
    // At the upper edge there is no higher model to blend with, so the top slot takes the whole
    // weight.
    if (f == c)
    {
        for (std::size_t k = 0; k < 3; ++k)
            weights[k] = window.slots[k].modelIndex == f ? 1.0f : 0.0f;
        return weights;
    }
    // With slots 4 5 6 and a gain of 5.25, f is 5 and frac 0.25, which gives the weights 0, 0.75
    // and 0.25.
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

namespace kelpwire
{
using namespace amp;

namespace
{
// A missing parameter reads as 0, which means centre 1 for a gain and off for a switch.
float readRaw (const std::atomic<float>* value) noexcept
{
    return value != nullptr ? value->load (std::memory_order_relaxed) : 0.0f;
}
bool isOn (const std::atomic<float>* value) noexcept { return readRaw (value) > 0.5f; }
} // namespace

AmpStage::AmpStage (std::function<bool()> stereoBuses, std::atomic<float>* gain, std::atomic<float>* channel)
    : stereoBusesQuery (std::move (stereoBuses)), gainValue (gain), channelValue (channel)
{
}

AmpStage::~AmpStage() { reclaimTimer.stopTimer(); }

// Only a changed centre sets `dirty`, so a move from 4.75 to 5.25 asks for nothing, both having
// centre 5. The exchange compares and stores in one step, so of several threads reporting the same
// new centre just one sets the flag.
void AmpStage::gainChanged (float gain) noexcept
{
    const int center = ampWindowCenterForValue (gain);
    if (pendingCentre.exchange (center) != center)
        dirty.store (true);
}

//==============================================================================
// Building and publishing (message and host threads)

bool AmpStage::hasStereoBuses() const
{
    return stereoBusesQuery != nullptr && stereoBusesQuery();
}

// Builds without publishing. It takes buildMutex, which is not recursive, so code that already
// holds the mutex must call buildLocked instead.
std::shared_ptr<AmpModelWindow> AmpStage::buildWindow (int center, bool channelB, bool wantRight,
                                                       const std::shared_ptr<AmpModelWindow>& previous)
{
    const std::lock_guard<std::mutex> guard (buildMutex);
    return buildLocked (center, channelB, wantRight, previous);
}

void AmpStage::publish (std::shared_ptr<AmpModelWindow> window)
{
    const std::lock_guard<std::mutex> guard (buildMutex);
    publishLocked (std::move (window));
}

// Fills the three slots with models from `previous` where channel and number match and loads the
// others: going from 3 4 5 to 4 5 6 loads only model 6. The caller holds buildMutex, under which
// loadSampleRate and loadBlockSize are also written. One slot that cannot be filled abandons the
// whole window; publishLocked ignores the null, so the window published before stays in use.
std::shared_ptr<AmpModelWindow> AmpStage::buildLocked (int center, bool channelB, bool wantRight,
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

        if (previous != nullptr && previous->channelB == channelB)
        {
            for (const auto& old : previous->slots)
            {
                if (old.modelIndex == slot.modelIndex)
                {
                    // The models are shared, not copied: the audio thread may be running them
                    // during this build, and they bring their running state into the new window.
                    slot.left = old.left;
                    slot.right = old.right;
                    slot.twins = old.twins;
                    break;
                }
            }
        }

        const auto name = juce::String::formatted (channelB ? "bamp%02d.nam" : "amp%02d.nam", slot.modelIndex);
        if (slot.left == nullptr)
        {
            loadNamPairFromBinary (name, loadSampleRate, loadBlockSize, slot.left, slot.right, wantRight);
            if (slot.left != nullptr)
                slot.left->prewarm();
            if (slot.right != nullptr)
                slot.right->prewarm();
            // Compared only after both prewarms, so that the flag describes the state in which the
            // pair is first rendered.
            slot.twins = slot.left != nullptr && slot.right != nullptr && slot.right->HasStateOf (*slot.left);
        }
        else if (wantRight && slot.right == nullptr)
        {
            // The left model may have run since it was loaded: not a twin.
            slot.right = loadNamSingleFromBinary (name, loadSampleRate, loadBlockSize);
            if (slot.right != nullptr)
                slot.right->prewarm();
            slot.twins = false;
        }

        // Also reports the failures that the loaders pass over in silence, such as a name without
        // bytes.
        if (slot.left == nullptr || (wantRight && slot.right == nullptr))
        {
            juce::Logger::writeToLog ("KELPWIRE amp window load failed for " + name);
            return nullptr;
        }
    }
    return window;
}

void AmpStage::publishLocked (std::shared_ptr<AmpModelWindow> window)
{
    if (window == nullptr)
        return;

    // Builders and publishers are serialised by buildMutex, so the window
    // published here is the newest one and replaces exactly the previous
    // publication: the retired window is tagged with this generation.
    const auto number = generation.fetch_add (1) + 1;
    // Written before the release store below, so that an audio thread loading the pointer with
    // acquire sees a finished window, its generation included.
    window->generation = number;
    // `published` owns the window, while the audio thread gets a bare pointer and takes no
    // reference. The old window may therefore still be in use there and has to live on in
    // `retired`.
    auto old = std::exchange (published, window);
    publishedForAudio.store (window.get(), std::memory_order_release);

    if (old != nullptr)
    {
        const juce::ScopedLock lock (retiredLock);
        retired.push_back ({ number, std::move (old) });
        reclaimTimer.startTimer (25);
    }
}

// The returned reference keeps the window alive even after it is retired, so the caller's thread
// can become the one that frees it.
std::shared_ptr<AmpModelWindow> AmpStage::getPublishedWindow()
{
    const std::lock_guard<std::mutex> guard (buildMutex);
    return published;
}

std::vector<RetiredAmpWindow> AmpStage::getRetiredWindows() const
{
    const juce::ScopedLock lock (retiredLock);
    return retired;
}

// Frees the windows the audio thread has moved past. finishChunk stores the generation of the
// active window in `completed`: if window 7 replaced window 6, then 6 is tagged 7 and goes once
// `completed` is 7 or more. Finished entries are copied to `done` first, so that the erase under
// the lock never drops a last reference.
void AmpStage::reclaimRetired()
{
    const auto finishedUpTo = completed.load (std::memory_order_acquire);
    std::vector<RetiredAmpWindow> done;
    {
        const juce::ScopedLock lock (retiredLock);
        const auto finished = [finishedUpTo] (const RetiredAmpWindow& r)
        { return r.generation >= 1 && r.generation <= finishedUpTo; };
        for (const auto& r : retired)
            if (finished (r))
                done.push_back (r);
        retired.erase (std::remove_if (retired.begin(), retired.end(), finished), retired.end());
        // Done under the lock that publishLocked holds while it adds an entry and starts the
        // timer, so this stop cannot cancel the timer for an entry just added.
        if (retired.empty())
            reclaimTimer.stopTimer();
    }
    // `done` frees the windows (and models no other window holds) here, on
    // this thread, after the lock is released.
}

void AmpStage::ReclaimTimer::timerCallback() { stage.reclaimRetired(); }

// Lets go of every window at once, without waiting for `completed`. No chunk may be rendering
// meanwhile, because this also writes `active`, `pending` and `rightShadowed`, which otherwise
// belong to the audio thread. Both callers hold buildMutex and have stopped the timer.
void AmpStage::dropWindows()
{
    publishedForAudio.store (nullptr, std::memory_order_release);
    active = nullptr;
    pending = nullptr;
    rightShadowed = false;
    auto dropped = std::exchange (published, nullptr);
    // Swapped out under the lock and freed at the end of the function, so that no model is
    // destroyed while the lock is held.
    std::vector<RetiredAmpWindow> droppedRetired;
    {
        const juce::ScopedLock lock (retiredLock);
        droppedRetired.swap (retired);
    }
    // The two counters restart together. A `completed` value kept from the old numbering would let
    // reclaimRetired free new windows that are still in use.
    generation.store (0);
    completed.store (0, std::memory_order_release);
}

void AmpStage::rebuildIfNeeded()
{
    const std::lock_guard<std::mutex> guard (buildMutex);

    // Read after taking the lock: a build that waited for another one works
    // from the parameters as they are now, not as they were when it was asked.
    buildChannelB = isOn (channelValue);
    const int center = ampWindowCenterForValue (readRaw (gainValue));
    const bool stereoBuses = hasStereoBuses();

    // A window built for mono has no right models. Once the buses are stereo that alone calls for
    // a new window, which takes over the left models and loads only the right ones.
    bool missingRight = false;
    if (stereoBuses && published != nullptr)
        for (const auto& slot : published->slots)
            missingRight = missingRight || slot.right == nullptr;

    // When the build fails, nothing is published and the condition stays true, so the next call
    // with the same parameters tries again.
    if (published == nullptr || published->channelB != buildChannelB || published->center != center || missingRight)
        publishLocked (buildLocked (center, buildChannelB, stereoBuses, published));
}

// Adds right models to the window that is published now. It keeps that window's centre and
// channel, where rebuildIfNeeded would follow the parameters.
void AmpStage::ensureRightModelsLoaded()
{
    const std::lock_guard<std::mutex> guard (buildMutex);
    if (! hasStereoBuses() || published == nullptr)
        return;

    const bool missingRight = std::any_of (published->slots.begin(), published->slots.end(),
                                           [] (const AmpModelSlot& slot) { return slot.right == nullptr; });
    if (missingRight)
        publishLocked (buildLocked (published->center, published->channelB, true, published));
}

// Sets up everything that depends on the rate and the block size, loads a full window on the
// calling thread and adopts it without a fade. It must not overlap rendering, since it writes the
// islands, weights, fade and scratch buffers that the audio thread uses without a lock.
void AmpStage::prepare (double sampleRate, int blockSize)
{
    for (auto& island : islandsLeft)
        island.prepare (sampleRate, 48000.0, blockSize);
    for (auto& island : islandsRight)
        island.prepare (sampleRate, 48000.0, blockSize);
    // remapIslands recognises a model by its address alone. The old models are about to be freed
    // and a new one may land at the same address, so the old pointers must be forgotten.
    islandModelLeft.fill (nullptr);
    islandModelRight.fill (nullptr);
    slotIsland = { 0, 1, 2 };

    const float gain = std::clamp (readRaw (gainValue), 1.0f, 9.0f);
    pendingCentre.store (ampWindowCenterForValue (gain));

    // dropWindows leaves nothing to reclaim; publishLocked starts the timer again when it next
    // retires a window.
    reclaimTimer.stopTimer();
    {
        const std::lock_guard<std::mutex> guard (buildMutex);
        loadSampleRate = sampleRate;
        loadBlockSize = blockSize;
        if (channelValue != nullptr)
            buildChannelB = isOn (channelValue);

        dropWindows();

        // The level match starts at its target, also when no window builds.
        levelMatchGain = levelMatchDbCache.toLinear (levels::ampLevelMatchDb (buildChannelB, gain));

        // Built without a previous window, because models loaded for the old rate and block size
        // must not be carried over. There is nothing to retire either, so the window is published
        // directly and not through publishLocked.
        if (auto window = buildLocked (ampWindowCenterForValue (gain), buildChannelB, hasStereoBuses(), nullptr))
        {
            window->generation = generation.fetch_add (1) + 1;
            published = window;
            publishedForAudio.store (window.get(), std::memory_order_release);
            adoptImmediately (window.get(), gain);
        }
    }

    // Models built from here on use the fast tanh approximation (a
    // process-wide switch of the runtime), after this preparation's loads.
    nam::activations::Activation::enable_fast_tanh();

    // Each buffer holds one chunk and rendering does not check its size, so no chunk may be longer
    // than blockSize. The last argument keeps memory that is already large enough.
    for (auto* buffer : { &monoScratch, &slotScratch[0], &slotScratch[1], &slotScratch[2] })
        buffer->setSize (1, blockSize, false, false, true);
    clearAlignHistory();

    // Fresh islands and alignment delays on both sides, and fresh model pairs:
    // the right side starts as the left's twin.
    islandInStep.fill (true);
    twinCheckWait = 0;
    // While this is set, the right models are not run: the left state stands for both sides, and
    // renderStereo copies the left output across. That holds only if every pair starts from equal
    // states, so one slot that is no twin rules it out.
    rightShadowed = onePassAllowed && active != nullptr
                    && std::all_of (active->slots.begin(), active->slots.end(),
                                    [] (const AmpModelSlot& slot) { return slot.twins; });

    // 12 ms, which is 529 samples at 44100 Hz, and never fewer than 64.
    fade.length = std::max (64, static_cast<int> (0.012 * sampleRate));
    fade.gain = 1.0f;
    fade.remaining = 0;
    // Phase 0 means no fade, 1 fading out and 2 fading in.
    fade.phase = 0;
    pending = nullptr;
}

// Leaves the scratch buffers empty, so prepare has to run again before anything is rendered.
void AmpStage::release()
{
    reclaimTimer.stopTimer();
    {
        const std::lock_guard<std::mutex> guard (buildMutex);
        dropWindows();
    }
    for (auto* buffer : { &monoScratch, &slotScratch[0], &slotScratch[1], &slotScratch[2] })
        buffer->setSize (0, 0);
    clearAlignHistory();
}

//==============================================================================
// Pick-up and fade (audio thread)

void AmpStage::pickUp (float gain, bool immediate) noexcept
{
    // A newly published window is adopted at once when it continues what is heard. Otherwise it
    // waits in `pending` while the active one fades out, and applyFade adopts it at the end of
    // that fade. A still newer window simply takes the place of the pending one. The acquire pairs
    // with the release store in publishLocked.
    auto* candidate = publishedForAudio.load (std::memory_order_acquire);
    if (candidate == nullptr)
        return;
    if (active == nullptr)
    {
        adoptImmediately (candidate, gain);
        return;
    }
    if (candidate->generation == active->generation)
        return;
    if (pending != nullptr && pending->generation == candidate->generation)
        return;

    // Also drops a fade in progress, so the new window starts at full gain.
    if (immediate)
    {
        adoptImmediately (candidate, gain);
        pending = nullptr;
        fade.phase = 0;
        fade.gain = 1.0f;
        fade.remaining = 0;
        return;
    }

    const int phase = fade.phase;
    const bool continuous = adoptIfContinuous (candidate);
    if (phase == 1)
    {
        if (continuous)
        {
            pending = nullptr;
            fade.phase = 2;
            // The fade-out has lost its purpose and turns round at the gain it has reached: at
            // 0.25 with a length of 576, the fade-in takes 432 samples.
            fade.remaining = std::max (1, static_cast<int> (std::ceil (fade.length * (1.0f - fade.gain))));
        }
        else
        {
            pending = candidate;
        }
    }
    else if (continuous)
    {
        // A fade-in already under way simply goes on with the new window.
        pending = nullptr;
    }
    else
    {
        pending = candidate;
        fade.phase = 1;
        // Starts from the present gain, which is below 1 when a fade-in is interrupted: at 0.5
        // with a length of 576, the fade-out takes 288 samples.
        fade.remaining = std::max (1, static_cast<int> (std::ceil (fade.length * fade.gain)));
    }
}

void AmpStage::adoptImmediately (AmpModelWindow* window, float gain) noexcept
{
    if (window == nullptr)
        return;
    // Must come before `active` changes: remapIslands compares the new window with the active one
    // and, where the sides part, copies state between the active window's models.
    remapIslands (*window);
    active = window;
    weights = calculateAmpWeights (*window, gain);
    // Nothing of the amplifier was heard before: the level match starts at
    // the target the chain ramps toward (the same gain clamp), so the first
    // chunk that renders this window has no level step.
    levelMatchGain = levelMatchDbCache.toLinear (levels::ampLevelMatchDb (window->channelB, std::clamp (gain, 1.0f, 9.0f)));
}

// Uses the same target as adoptImmediately, so for a window just adopted at this gain the ramp
// starts where it ends.
void AmpStage::applyLevelMatch (juce::AudioBuffer<float>& chunk, int channels, bool channelB, float gain) noexcept
{
    rampGain (chunk, levelMatchGain,
              levelMatchDbCache.toLinear (levels::ampLevelMatchDb (channelB, std::clamp (gain, 1.0f, 9.0f))), channels);
}

// Adopts the window without a fade if every model now heard is also in it, moving each weight to
// its model's new slot. With 3 4 5 at 0, 0.4, 0.6 and a new window 4 5 6, the carried weights are
// 0.4, 0.6, 0 and it is adopted. Had model 3 held 0.3, the sum would be 0.7 and the answer false.
// A false return leaves the active window, its weights and the islands as they were.
bool AmpStage::adoptIfContinuous (AmpModelWindow* window) noexcept
{
    if (window == nullptr || active == nullptr || window->channelB != active->channelB)
        return false;

    std::array<float, 3> carried {};
    for (std::size_t k = 0; k < 3; ++k)
    {
        const auto& slot = window->slots[k];
        for (std::size_t j = 0; j < 3; ++j)
        {
            const auto& old = active->slots[j];
            if (old.modelIndex != slot.modelIndex)
                continue;
            const float w = weights[j];
            // A model that is heard must be the very same object, because another instance with
            // the same number has a different history. Slots without weight may differ. Adding a
            // right model to a slot that is heard therefore leads to a fade.
            if (w > 1.0e-6f && (slot.left != old.left || slot.right != old.right))
                return false;
            carried[k] = w;
            break;
        }
    }

    // The tolerance leaves room for rounding, and the division below brings the weights back to a
    // sum of 1.
    const float sum = carried[0] + carried[1] + carried[2];
    if (sum < 0.999f)
        return false;

    remapIslands (*window);
    active = window;
    for (std::size_t k = 0; k < 3; ++k)
        weights[k] = carried[k] / sum;
    return true;
}

// Gives each slot of the incoming window an island, keeping a model on the island it already runs
// on so that its resampling history goes on unbroken. With models 3 4 5 on islands 0 1 2, a window
// 4 5 6 gets the islands 1 2 0, and only island 0 is reset, for model 6. Call it while `active` is
// still the outgoing window.
void AmpStage::remapIslands (const AmpModelWindow& window) noexcept
{
    // A pair the active window does not hold has never been rendered (a pair
    // that leaves the active window never comes back: every later window is
    // built from a later one): it is a twin if it was born one. Otherwise the
    // sides part here.
    if (rightShadowed)
    {
        for (const auto& slot : window.slots)
        {
            const bool held = active != nullptr
                              && std::any_of (active->slots.begin(), active->slots.end(),
                                              [&slot] (const AmpModelSlot& old)
                                              { return old.left == slot.left && old.right == slot.right; });
            if (! held && ! slot.twins)
            {
                materialiseRight();
                break;
            }
        }
    }

    constexpr std::size_t none = 3;
    std::array<bool, 3> taken {};
    std::array<std::size_t, 3> assigned { none, none, none };

    // This pass settles the models that stay before the next one hands out free islands. In a
    // single pass a new model could take the island that a later slot's model still runs on.
    for (std::size_t s = 0; s < 3; ++s)
    {
        const auto* left = window.slots[s].left.get();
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

    for (std::size_t s = 0; s < 3; ++s)
    {
        if (assigned[s] == none)
        {
            // There are as many islands as slots, so a free one is always found.
            for (std::size_t i = 0; i < 3; ++i)
            {
                if (! taken[i])
                {
                    taken[i] = true;
                    assigned[s] = i;
                    islandsLeft[i].resetHistory();
                    islandsRight[i].resetHistory();
                    islandInStep[i] = true;
                    break;
                }
            }
        }
        const std::size_t i = assigned[s];
        const auto& slot = window.slots[s];
        // The right island restarts for its new model while the left one may run on, so a
        // resampling island counts as out of step from here.
        if (islandModelRight[i] != slot.right.get())
        {
            islandsRight[i].resetHistory();
            islandInStep[i] = islandInStep[i] && ! islandsLeft[i].isActive();
        }
        islandModelLeft[i] = slot.left.get();
        islandModelRight[i] = slot.right.get();
    }
    slotIsland = assigned;
}

// Call it only when the chunk is done with its window, because this store allows reclaimRetired to
// free the older ones. While a newer window is still pending, the active one's number is stored,
// and that keeps the active window alive.
void AmpStage::finishChunk() noexcept
{
    if (active != nullptr)
        completed.store (active->generation, std::memory_order_release);
}

// Applies this chunk's part of the fade and, when a fade-out ends, switches to the pending window.
// The switch comes after the samples are scaled, so the new window is first heard in the next
// chunk.
void AmpStage::applyFade (juce::AudioBuffer<float>& chunk, int channels, float gain) noexcept
{
    if (fade.phase == 0)
        return;

    const int n = chunk.getNumSamples();
    const int length = std::max (1, fade.length);
    const int remaining = std::max (1, fade.remaining);
    // The part of the chunk that the fade still covers: with 100 samples remaining in a chunk of
    // 256, 100 are ramped and 156 get the end value.
    const int m = std::min (remaining, n);
    const float start = fade.gain;
    const float step = static_cast<float> (m) / static_cast<float> (length);
    const float target = std::clamp (fade.phase == 1 ? start - step : start + step, 0.0f, 1.0f);

    channels = std::min (channels, chunk.getNumChannels());
    // A buffer flagged as cleared is silent and needs no scaling, but the fade still advances
    // below.
    if (n > 0 && ! chunk.hasBeenCleared())
    {
        const float slope = (target - start) / static_cast<float> (m);
        // After a fade-out the rest is multiplied by exactly 0, so rounding in `target` cannot
        // leave a trace of the old window.
        const float rest = fade.phase == 1 ? 0.0f : target;
        for (int ch = 0; ch < channels; ++ch)
        {
            float* x = chunk.getWritePointer (ch);
            for (int i = 0; i < m; ++i)
                x[i] *= start + static_cast<float> (i) * slope;
            for (int i = m; i < n; ++i)
                x[i] *= rest;
        }
    }

    fade.gain = target;
    fade.remaining -= m;
    if (fade.remaining > 0)
        return;

    if (fade.phase == 2)
    {
        fade.phase = 0;
        fade.gain = 1.0f;
        fade.remaining = 0;
        return;
    }

    // The fade-out is complete: switch while silent, then fade in. Without a
    // pending window this turns around and fades the active one back in.
    if (pending != nullptr)
        adoptImmediately (pending, gain);
    pending = nullptr;
    fade.phase = 2;
    fade.remaining = length;
    fade.gain = 0.0f;
}

//==============================================================================
// Render (audio thread)

void AmpStage::resetRenderHistory() noexcept
{
    // Clears the resampling and delay histories but not the states of the models. Both sides are
    // cleared alike, so `rightShadowed` can stay as it is.
    for (auto* islands : { &islandsLeft, &islandsRight })
        for (auto& island : *islands)
            island.resetHistory();
    islandInStep.fill (true);
    clearAlignHistory();
}

void AmpStage::clearAlignHistory() noexcept
{
    for (auto& side : alignHistory)
        for (auto& history : side)
            history.fill (0.0f);
}

// Renders one chunk through the active window, which must not be null. Returns true when it
// rendered mono: then only channel 0 holds the result and the caller has to deal with the others.
// The weights ramp from the last chunk's values to those for `gain`, which are kept as the start
// of the next ramp.
bool AmpStage::render (juce::AudioBuffer<float>& chunk, int numIn, bool stereoBuses, bool channelB, float gain) noexcept
{
    const auto& window = *active;
    const auto target = calculateAmpWeights (window, gain);
    const auto previous = weights;
    const int n = chunk.getNumSamples();

    const bool allRight = window.slots[0].right != nullptr && window.slots[1].right != nullptr
                          && window.slots[2].right != nullptr;
    // One missing right model is enough for mono, even if its slot has no weight.
    const bool stereo = stereoBuses && allRight && numIn != 1 && chunk.getNumChannels() >= 2;

    if (stereo)
    {
        renderStereo (chunk, channelB, previous, target);
    }
    else
    {
        // The right side stands still while one channel is rendered.
        materialiseRight();
        float* mono = monoScratch.getWritePointer (0);
        juce::FloatVectorOperations::clear (mono, n);
        const int inputs = std::min (numIn, chunk.getNumChannels());
        // The mono input is the average of the channels, so two inputs count 0.5 each.
        const float scale = 1.0f / static_cast<float> (std::max (1, inputs));
        for (int ch = 0; ch < inputs; ++ch)
            juce::FloatVectorOperations::addWithMultiply (mono, chunk.getReadPointer (ch), scale, n);
        renderChannel (mono, chunk, 0, 0, channelB, previous, target);
    }

    weights = target;
    return ! stereo;
}

// Runs the models once and copies the result while both sides share one state and one input, and
// otherwise runs them for each side. While `rightShadowed` is set, the right side's own state is
// out of date.
void AmpStage::renderStereo (juce::AudioBuffer<float>& chunk, bool channelB, const std::array<float, 3>& previous,
                             const std::array<float, 3>& target) noexcept
{
    const int n = chunk.getNumSamples();
    const auto bytes = sizeof (float) * static_cast<std::size_t> (n);
    // Compares bits, not values: 0.0 and -0.0 count as different. One state can stand for both
    // sides only as long as their inputs match exactly.
    const bool sameInput = std::memcmp (chunk.getReadPointer (0), chunk.getReadPointer (1), bytes) == 0;

    if (rightShadowed && sameInput)
    {
        renderChannel (chunk.getReadPointer (0), chunk, 0, 0, channelB, previous, target);
        chunk.copyFrom (1, 0, chunk, 0, 0, n);
        return;
    }

    // Must come before the left side is rendered. Afterwards the left state would already contain
    // this chunk, and the right side would run it a second time.
    materialiseRight();
    renderChannel (chunk.getReadPointer (0), chunk, 0, 0, channelB, previous, target);
    renderChannel (chunk.getReadPointer (1), chunk, 1, 1, channelB, previous, target);

    // A resampling island's history cannot be compared (the framework's
    // interpolators keep theirs private): once its two sides have run apart
    // they count as different until both are reset.
    for (std::size_t s = 0; s < 3; ++s)
        if (std::max (previous[s], target[s]) > 1.0e-6f && islandsLeft[slotIsland[s]].isActive())
            islandInStep[slotIsland[s]] = false;

    // Equal input with different output already proves that the states differ, so only equal
    // output makes the costly comparison worthwhile.
    if (onePassAllowed && sameInput && std::memcmp (chunk.getReadPointer (0), chunk.getReadPointer (1), bytes) == 0)
        rejoinIfTwins();
}

// Ends the sharing by copying the left side's model states, resampling histories and alignment
// delays to the right, which then goes on as if it had run all along. It is needed before the
// right side is rendered and before the left runs on alone. When nothing is shared it does
// nothing.
void AmpStage::materialiseRight() noexcept
{
    if (! rightShadowed)
        return;
    rightShadowed = false;
    if (active != nullptr)
        for (const auto& slot : active->slots)
            if (slot.left != nullptr && slot.right != nullptr)
                slot.right->CopyStateFrom (*slot.left);
    for (std::size_t i = 0; i < islandsLeft.size(); ++i)
        islandsRight[i].copyHistoryFrom (islandsLeft[i]);
    alignHistory[1] = alignHistory[0];
    islandInStep.fill (true);
}

void AmpStage::rejoinIfTwins() noexcept
{
    // Comparing the models costs about as much as running them: after a
    // failed comparison, wait a while before the next.
    if (twinCheckWait > 0)
    {
        // Only chunks with equal input and equal output get here, so the wait is counted in those
        // and not in time.
        --twinCheckWait;
        return;
    }
    // The delays and flags are checked first because they cost little; the models are compared
    // only when those agree. An island marked out of step matters only while it resamples.
    const auto twins = [this]
    {
        if (active == nullptr || std::memcmp (alignHistory[0].data(), alignHistory[1].data(), sizeof (alignHistory[0])) != 0)
            return false;
        for (std::size_t i = 0; i < islandInStep.size(); ++i)
            if (! islandInStep[i] && islandsLeft[i].isActive())
                return false;
        return std::all_of (active->slots.begin(), active->slots.end(),
                            [] (const AmpModelSlot& slot)
                            { return slot.left != nullptr && slot.right != nullptr && slot.right->HasStateOf (*slot.left); });
    };
    if (twins())
        rightShadowed = true;
    else
        twinCheckWait = kTwinCheckInterval;
}

// Runs each weighted model on its own copy of the input, delays the result by the model's
// alignment and sums the slots into `channel` with ramped weights. `side` chooses the set of
// models, islands and delay lines.
void AmpStage::renderChannel (const float* input, juce::AudioBuffer<float>& chunk, int channel, int side,
                              bool channelB, const std::array<float, 3>& previous,
                              const std::array<float, 3>& target) noexcept
{
    const auto& window = *active;
    const int n = chunk.getNumSamples();
    auto& islands = side == 0 ? islandsLeft : islandsRight;
    std::array<bool, 3> rendered {};

    for (std::size_t s = 0; s < 3; ++s)
    {
        const auto& slot = window.slots[s];
        nam::DSP* model = side == 0 ? slot.left.get() : slot.right.get();
        // A slot without weight at both ends of the chunk is skipped, and its model, island and
        // delay line stand still until it has weight again.
        if (std::max (previous[s], target[s]) <= 1.0e-6f || model == nullptr)
            continue;

        float* x = slotScratch[s].getWritePointer (0);
        std::memcpy (x, input, sizeof (float) * static_cast<std::size_t> (n));
        islands[slotIsland[s]].process (*model, x, n);

        const int m = slot.modelIndex;
        const int d = m >= 1 && m <= 9 ? kAmpAlignDelay[channelB ? 1 : 0][m] : 0;
        if (d > 0)
        {
            // Kept by model number and not by slot, so the delay line stays with its model when
            // the window moves.
            auto& history = alignHistory[(std::size_t) side][(std::size_t) m];
            std::array<float, kMaxAlignDelay> kept {};
            if (n > d)
            {
                // The tail is saved before the shift overwrites it. With d = 2, history p q and
                // the block a b c d e, the output is p q a b c and the history becomes d e.
                std::copy (x + n - d, x + n, kept.begin());
                std::memmove (x + d, x, sizeof (float) * static_cast<std::size_t> (n - d));
                std::copy (history.begin(), history.begin() + d, x);
                std::copy (kept.begin(), kept.begin() + d, history.begin());
            }
            else
            {
                // The block is no longer than the delay, so the output comes from the history
                // alone. With d = 3, history p q r and the block a b, the output is p q and the
                // history becomes r a b.
                std::copy (history.begin(), history.begin() + n, kept.begin());
                std::copy (history.begin() + n, history.begin() + d, history.begin());
                std::copy (x, x + n, history.begin() + (d - n));
                std::copy (kept.begin(), kept.begin() + n, x);
            }
        }
        rendered[s] = true;
    }

    // `input` may be this same channel, so it is cleared only after the last model has taken its
    // copy.
    float* out = chunk.getWritePointer (channel);
    juce::FloatVectorOperations::clear (out, n);
    const float invN = 1.0f / static_cast<float> (std::max (1, n));
    for (std::size_t s = 0; s < 3; ++s)
    {
        if (! rendered[s])
            continue;
        const float* x = slotScratch[s].getReadPointer (0);
        const float start = previous[s];
        // The ramp stops one step short of the target, where the next chunk begins: from 0 to 1
        // over 4 samples the weights are 0, 0.25, 0.5 and 0.75.
        const float slope = (target[s] - start) * invN;
        for (int i = 0; i < n; ++i)
            out[i] += x[i] * (start + static_cast<float> (i) * slope);
    }
}
} // namespace kelpwire
