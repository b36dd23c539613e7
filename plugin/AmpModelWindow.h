#pragma once

// The amplifier's model windows: three neighbouring captured gain positions of
// one amplifier channel, built off the audio thread and handed to it whole.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace nam
{
class DSP;
}

// One gain position of a window: the model for the left (or only) channel and
// an independent instance of the same model for the right channel (empty
// unless right models were asked for).
struct AmpModelSlot
{
    int modelIndex = 0;
    std::shared_ptr<nam::DSP> left;
    std::shared_ptr<nam::DSP> right;
    // Set by the builder: the two were loaded together and hold one state bit
    // for bit, which the right model can take from the left. Describes the
    // pair until it is first rendered; the audio thread only reads it for a
    // pair that has never been rendered.
    bool twins = false;
};

// Never changed once published. Models are shared with later windows that need
// the same gain position of the same channel.
struct AmpModelWindow
{
    std::array<AmpModelSlot, 3> slots;
    int center = 1;
    bool channelB = false;
    std::uint64_t generation = 0;

    AmpModelWindow() = default;
    AmpModelWindow (const AmpModelWindow&) = delete;
    AmpModelWindow& operator= (const AmpModelWindow&) = delete;
    ~AmpModelWindow();

    // Called from the destructor, on the thread that frees the window, when
    // set. Lets tests check on which thread windows (and so their models) are
    // freed.
    using DestructionObserver = void (*) (const AmpModelWindow&);
    static std::atomic<DestructionObserver> destructionObserver;
};

// A window replaced in the published slot, kept alive until the audio thread
// has finished a chunk with a window at least as new as `generation` (the
// generation of the window that replaced it).
struct RetiredAmpWindow
{
    std::uint64_t generation = 0;
    std::shared_ptr<AmpModelWindow> window;
};

namespace kelpwire::amp
{
// Alignment delay in samples of each model's output, by channel (A, B) and
// model number (column 0 has no model).
inline constexpr int kAmpAlignDelay[2][10] = {
    { 0, 3, 1, 2, 0, 2, 2, 2, 1, 1 },
    { 0, 2, 0, 1, 1, 2, 2, 2, 0, 1 },
};
inline constexpr int kMaxAlignDelay = 4;

// Window centre for a gain value: the nearest whole model number 1 .. 9
// (halves round up).
int ampWindowCenterForValue (float gain) noexcept;

// The three model numbers of the window with that centre.
std::array<int, 3> ampWindowIndicesForCenter (int center) noexcept;

// Blend weights of the window's three slots at a gain: linear between the two
// model numbers around the gain (the gain held inside the window), summing
// to 1.
std::array<float, 3> calculateAmpWeights (const AmpModelWindow& window, float gain) noexcept;
} // namespace kelpwire::amp
