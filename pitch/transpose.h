#pragma once

// The user's pitch transposer: shifts the input by -12 ... +12 semitones, in
// place. It can be switched on and off; after switching on it lets the
// analysis settle for 40 ms with the input passing untouched, then blends
// from the untouched input to the shifted signal over 20 ms (and back over
// 20 ms when switched off). At a shift of 0 the input passes untouched while
// the engine keeps running.
//
// Move-only handle owning one engine state. Every call on a moved-from
// transposer does nothing or returns 0 or false, except `prepare`, which
// creates a new state.

#include <memory>

namespace halvex::pitch
{
namespace detail
{
    struct TransposeState;
}

class Transpose
{
public:
    Transpose();
    ~Transpose();
    Transpose (Transpose&& other) noexcept;
    Transpose& operator= (Transpose&& other) noexcept;
    Transpose (const Transpose&) = delete;
    Transpose& operator= (const Transpose&) = delete;

    // Sizes and clears the engine for the rate (clamped to 8000 ... 768000 Hz)
    // and one or two channels. Switched on with a nonzero shift, the
    // transposer is then fully shifted from the first sample (no warm-up).
    // A rate that is not positive and finite leaves it unprepared: audio then
    // passes untouched.
    void prepare (double sampleRate, int maxBlockSize, int channels);

    // Clears the engine and sets the engagement as `prepare` does.
    void reset();

    // Stored clamped to -12 ... +12; may be called before `prepare`.
    void setSemitones (int semitones);
    int getSemitones() const;

    // Takes effect at the next `process`.
    void setEnabled (bool enabled);
    bool isEnabled() const;

    // True while the engine runs and may alter the audio (after the last
    // `process`, `prepare` or `reset`).
    bool isProcessing() const;

    // 4 samples when prepared, else 0.
    int getLatencySamples() const;

    // In place; at most two channels are touched; null channels are skipped.
    void process (float* const* channels, int numChannels, int numSamples);
    void process (float* samples, int numSamples);

private:
    std::unique_ptr<detail::TransposeState> state;
};
} // namespace halvex::pitch
