#pragma once

// The engine state shared by the two pitch shifters (Voice and Transpose).
//
// Both shift pitch in the time domain by pitch-synchronous overlap-add: the
// input is written into a ring, a read head moves through the ring at the
// pitch ratio, and whenever the head comes too close to the write position
// (upward shift) or falls too far behind it (downward shift), a second head
// starts one tracked period further back or forward and the output crossfades
// to it. The period is tracked on a low-passed copy of the input decimated to
// about 4 kHz; two onset detectors mark note and pick attacks so that the
// heads can be re-placed and attacks stay clean.
//
// The core is plain data with member functions; it allocates only in
// `prepare` and works sample by sample. The per-sample functions are defined
// inline in pitch/sample_engine.h so that block loops can inline them.

#include <cstdint>
#include <vector>

namespace halvex::pitch::detail
{
// Rates outside this range are clamped by `prepare`.
inline constexpr double kMinSampleRate = 8000.0;
inline constexpr double kMaxSampleRate = 768000.0;

// Decimated history per channel (entries, a power of two).
inline constexpr int kDecimatedSize = 1024;
// Window of every correlation (points).
inline constexpr int kCorrelationLength = 128;
// Longest correlation lag of the full search (decimated samples). The
// decimated rate stays below 5000 Hz, so 60 ms never exceeds 300 lags.
inline constexpr int kMaxSearchLag = 300;
// Largest decimation factor: nint (768000 / 4000).
inline constexpr int kMaxDecimation = 192;
// Correlations a refinement may cache: lags c - decimation - 1 ... c + decimation + 1.
inline constexpr int kRefineCacheSize = 2 * kMaxDecimation + 3;
// Quarter sine-squared window table: 2048 steps plus the closing 1.0.
inline constexpr int kWindowTableSize = 2049;

// Latency reported by a prepared shifter (samples).
inline constexpr int kTransportLatency = 4;

// Nearest integer, halves away from zero.
long nearestInt (double x);

// Clamps a requested shift to the supported range.
inline int clampSemitones (int semitones)
{
    return semitones < -12 ? -12 : (semitones > 12 ? 12 : semitones);
}

struct PeriodicCore
{
    std::vector<float> inputRing[2];                   // raw input per channel, ring size each
    float decimatedRing[2][kDecimatedSize] {};         // low-passed, decimated input
    float antiAliasState[2][4] {};                     // four cascaded one-poles per channel
    float windowTable[kWindowTableSize] {};            // sin² rise from 0 to 1
    std::vector<float> crossfadeTable;                 // crossfadeLength weights
    double ratioTable[25] {};                          // 2^(k/12) for k = -12 ... +12
    double readHead[2] {};                             // read positions in the rings
    float hfState[2] {};                               // 1800 Hz one-pole per channel
    float hfCoef = 0.0f, hfFastCoef = 0.0f, hfSlowCoef = 0.0f;
    float hfAccumulator = 0.0f;                        // high-band energy of this decimation block
    float hfFast = 0.0f, hfSlow = 0.0f;                // followers of the high-band energy
    int hfHoldoff = 0;
    bool hfRising = false;
    std::uint64_t riseStart = 0;
    std::uint64_t attackCount = 0;
    std::uint64_t lastAttack = 0;
    std::uint64_t ringMask = 0;
    std::uint64_t writeIndex = 0;
    double sampleRate = 0.0;
    double decimatedRate = 0.0;
    double defaultPeriod = 0.0;
    double maxPeriod = 0.0;
    double period = 0.0;
    double candidatePeriod = 0.0;
    double pitchRatio = 1.0;
    double refineConfidence = 0.0;
    float antiAliasCoef = 0.0f, lfFastCoef = 0.0f, lfSlowCoef = 0.0f;
    float lfFast = 0.0f, lfSlow = 0.0f;                // followers of the decimated low-band power
    int channels = 1;
    int decimation = 1;
    int decimationPhase = 0;
    int decimatedWriteIndex = 0;
    int decimatedCount = 0;
    int minLag = 2, maxLag = 2;
    int estimateHop = 8;
    int hopCounter = 0;
    int lfHoldoff = 0;
    int confirmCount = 0;
    int appliedSemitones = 99;                         // 99: no setting applied yet
    int activeHead = 0;
    int crossfadeLength = 8;
    int minReadDistance = 12;
    int crossfadeProgress = 0;
    int quickAccepts = 0;
    int lockRetries = 0;
    bool locked = false;
    bool refineAtEdge = false;
    bool resyncPending = false;
    bool lfArmed = false;
    int armedSamples = 0;
    int resyncOffset = 0;
    std::uint64_t samplesSeen = 0;
    std::uint64_t onsetCount = 0;
    bool prepared = false;
    bool headsPending = true;
    bool crossfading = false;
    int semitones = 0;

    // Sizes, constants and tables from the rate, then resetState. A rate that
    // is not positive and finite resets the state and leaves the core
    // unprepared (earlier tables and ring sizes stay).
    void prepare (double sampleRate, int channels);

    // Clears all signal history and tracking state; sizes, rates, tables,
    // `semitones` and `prepared` stay.
    void resetState();

    // --- per sample (inline, pitch/sample_engine.h) ---
    // Takes a new semitone setting unless a crossfade is running.
    void applySemitones();
    // Stores one input sample (x[c] for c < channels) and runs the analysis.
    void analyseSample (const float* x);
    // Synthesis of one sample: y[c] for c < channels; advances the write index.
    void renderSample (float* y);
    // The whole per-sample sequence: applySemitones, analyseSample, renderSample.
    void processSample (const float* x, float* y);

    // --- analysis, once per decimation block and rarer ---
    void decimationStep();
    void markAttack (int samplesSinceAttack);

    // --- synthesis, rare paths ---
    void tryResync();

    // --- period tracking ---
    template <int N>
    void estimatePeriod();
    template <int N>
    double refineRawPeriod (double period, bool narrow);
    static double correlationDot (const double* a, const double* b);

    // Lag of a read head behind the current input sample.
    double headDistance (int head) const;
    // Maps a position into the ring.
    double wrap (double position) const;
};
} // namespace halvex::pitch::detail
