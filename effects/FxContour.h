#pragma once

#include "DspPrimitives.h"
#include "MakeupWeights.h"

#include <array>

namespace juce
{
template <typename> class AudioBuffer;
}

namespace gravik::dsp
{
// Ten-band graphic EQ of peaking filters an octave apart (31.25 Hz .. 16 kHz,
// Q 1.4, +-12 dB) with an automatic make-up gain that undoes 53 % of the
// weighted power change in decibels. Bands within +-0.05 dB are inactive:
// skipped by processing and by the make-up.
class FxContour
{
public:
    static constexpr int kNumBands = 10;
    static constexpr std::array<float, kNumBands> kFreqs { 31.25f, 62.5f, 125.0f, 250.0f, 500.0f,
                                                            1000.0f, 2000.0f, 4000.0f, 8000.0f, 16000.0f };
    static constexpr float kMaxGainDb = 12.0f;
    static constexpr float kActiveThresholdDb = 0.05f;
    static constexpr float kQ = 1.4f;
    static constexpr double kMakeupShare = 0.53;

    FxContour() = default;

    // Flattens every band, forgets the gains and clears all states. The block
    // size is not used.
    void prepare (double sampleRate, int maxBlockSize);

    // Clears the filter states and the fade (gains and make-up are kept).
    void reset();

    // Band 0..9 (others ignored), gain clamped to +-12 dB; changes under
    // 0.01 dB are ignored, otherwise the band is redesigned and the make-up
    // recomputed.
    void setBandGain (int band, float gainDb);

    // Recomputes the make-up gain for the active bands with the weighting for
    // the current cabinet flag.
    void updateMakeup();

    // Sets the cabinet flag and recomputes the make-up when it changed.
    void setCabinet (bool cabinetOn);

    // Processes the first two channels of `buffer` in place.
    void process (juce::AudioBuffer<float>& buffer);

    float bandGain (int band) const noexcept { return gains[static_cast<size_t> (band)]; }
    bool bandActive (int band) const noexcept { return active[static_cast<size_t> (band)]; }
    float makeupGain() const noexcept { return makeup; }
    const Biquad& bandFilter (int band) const noexcept { return filters[0][static_cast<size_t> (band)]; }

    // Settings the processor writes.
    bool on = false;
    bool cabinet = true;

private:
    double sampleRate = 48000.0;
    std::array<std::array<Biquad, kNumBands>, 2> filters {};
    std::array<float, kNumBands> gains {};
    std::array<bool, kNumBands> active {};
    float makeup = 1.0f;
    Smoother fade;
};
} // namespace gravik::dsp
