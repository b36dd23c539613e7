#pragma once

// A plain pitch-shifting voice: shifts its input by a fixed number of
// semitones (-12 ... +12) and always outputs the shifted signal. Used by the
// chamber reverb's shimmer (+12, one channel).
//
// Move-only handle owning one engine state. Every call on a moved-from voice
// does nothing, returns 0 or false, and `process` writes silence, except
// `prepare`, which creates a new state.

#include <memory>

namespace halvex::pitch
{
namespace detail
{
    struct PeriodicCore;
}

class Voice
{
public:
    Voice();
    ~Voice();
    Voice (Voice&& other) noexcept;
    Voice& operator= (Voice&& other) noexcept;
    Voice (const Voice&) = delete;
    Voice& operator= (const Voice&) = delete;

    // Sizes the engine for the rate (clamped to 8000 ... 768000 Hz) and one or
    // two channels, and clears it. A rate that is not positive and finite
    // leaves the voice unprepared. Any block length may be processed later;
    // the block size is accepted for symmetry with other processors.
    void prepare (double sampleRate, int maxBlockSize, int channels);

    // Clears all history; the shift and the preparation stay.
    void reset();

    bool isPrepared() const;

    // Stored clamped to -12 ... +12; taken at the next sample that is not
    // inside a crossfade. May be called before `prepare`.
    void setSemitones (int semitones);
    int getSemitones() const;

    // 4 samples when prepared, else 0.
    int getTransportLatencySamples() const;

    // In place. At most two channels are used; a missing or null second input
    // reads as 0. Unprepared: the first two channels are filled with zeros.
    void process (float* const* channels, int numChannels, int numSamples);
    void process (float* samples, int numSamples);

private:
    std::unique_ptr<detail::PeriodicCore> core;
};
} // namespace halvex::pitch
