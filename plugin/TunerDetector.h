#pragma once

// The tuner's pitch detection: the input summed to mono, low-passed and
// decimated to about 12 kHz into a ring; every 20 ms, once a whole 60 ms window
// has been collected, a normalised square difference search over the lags of
// 38 Hz .. 1 kHz with parabolic refinement gives the pitch.

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace kelpwire
{
class TunerDetector
{
public:
    std::vector<float> ring;  // decimated, filtered input, written cyclically
    std::vector<float> frame; // the ring unrolled, oldest sample first
    std::vector<float> nsdf;  // normalised square differences by lag
    int windowSize = 0;
    int writePos = 0;
    int fillCount = 0;
    int hopSize = 0;
    int hopCounter = 0;
    int decimation = 1;
    int decimPhase = 0;
    double rate = 0.0; // rate of the decimated signal
    int minLag = 0;
    int maxLag = 0;
    // The anti-alias low-passes belong to the audio thread alone, so the
    // lock-free variant of the framework's filter is used.
    juce::SingleThreadedIIRFilter lowPass1, lowPass2;
    bool wasActive = false;

    // Off the audio thread: sizes everything for the host rate and clears it.
    void prepare (double hostRate);

    // Audio thread, one chunk while the tuner is on: collects the chunk's
    // first `numIn` channels and, when a hop is due on a full window, runs one
    // detection. Returns true when it detected, with the pitch (0 = none) in
    // `frequency`.
    bool process (const juce::AudioBuffer<float>& chunk, int numIn, float& frequency) noexcept;

    // Called for a chunk processed with the tuner off.
    void markInactive() noexcept { wasActive = false; }

    // Pitch of the frame x[0 .. n-1] in Hz, 0 when none is found.
    float detectPitchMPM (const float* x, int n) noexcept;
};
} // namespace kelpwire
