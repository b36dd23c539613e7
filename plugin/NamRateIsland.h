#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nam
{
class DSP;
}

// Runs one neural model at its own sample rate (48 kHz for the built-in models)
// inside any host rate. A block of host-rate samples is converted to the model
// rate, run through the model, converted back and returned in place: exactly as
// many samples as were given, delayed by `latency` host samples.
//
// The delay is the same for every call pattern: the output side is primed with
// enough silence that it never runs dry for blocks up to the prepared size, so
// two islands prepared alike stay sample-aligned whatever the chunking, and
// `latency` is the delay in the guitar band (interpolators plus the anti-alias
// filters) rounded to whole host samples, the priming chosen to bring it as
// close to a whole number as the rate ratio allows (within a quarter sample). When the rates match, the model runs on the block directly and the
// latency is 0.
class NamRateIsland
{
public:
    NamRateIsland() = default;

    // Sizes and designs the island for blocks of up to maxBlock host samples.
    // A host rate not above 1 Hz is taken as 48000. Allocates.
    void prepare (double hostRate, double modelRate, int maxBlock);

    // Forgets all audio history (rings, interpolators, filters) without
    // reallocating: the next call behaves like the first after prepare.
    void resetHistory() noexcept;

    // Replaces numSamples host-rate samples by the model's output for them.
    // Never allocates. A block larger than the island was prepared for comes
    // back silent (nothing is written past a buffer).
    void process (nam::DSP& model, float* samples, int numSamples) noexcept;

    bool isActive() const noexcept { return active; }

    // Makes this island's audio history that of `other`, an island prepared
    // with the same rates and block size (the right channel's island taking
    // the left's), so both continue alike. Never allocates; changes nothing
    // and returns false for an island sized otherwise.
    bool copyHistoryFrom (const NamRateIsland& other) noexcept;

    // Calls that had to return silence because the output side ran dry or a
    // ring would have overflowed (should stay 0 in normal use).
    std::uint64_t dropoutCount() const noexcept { return dropouts; }

    // Delay the island adds, in host samples.
    int latency = 0;

private:
    // A ring whose storage holds every sample twice (at i and i + capacity), so
    // any run of up to `capacity` samples from the read index is contiguous.
    struct MirroredRing
    {
        std::vector<float> storage;
        std::size_t capacity = 0, readIndex = 0, fill = 0;

        void allocate (std::size_t newCapacity);
        void clear() noexcept;
        std::size_t freeSpace() const noexcept { return capacity - fill; }
        void write (const float* samples, std::size_t n) noexcept;
        void writeSilence (std::size_t n) noexcept;
        const float* readPointer() const noexcept { return storage.data() + readIndex; }
        void consume (std::size_t n) noexcept;
    };

    // One second-order section of the anti-alias filters, computed like the
    // framework's transposed direct form II filter, with a state that can be
    // copied.
    struct Section
    {
        juce::dsp::IIR::Coefficients<float>::Ptr coefficients;
        float s1 = 0.0f, s2 = 0.0f;

        float processSample (float x) noexcept
        {
            const float* c = coefficients->getRawCoefficients();
            const float y = (c[0] * x) + s1;
            s1 = (c[1] * x) - (c[3] * y) + s2;
            s2 = (c[2] * x) - (c[4] * y);
            return y;
        }
        void reset() noexcept { s1 = s2 = 0.0f; }
    };

    void runModel (nam::DSP& model, float* samples, int numSamples) noexcept;
    double filterGroupDelay (double atHz) const;

    bool active = false;
    double hostRate = 48000.0;
    double modelRate = 48000.0;
    double inStep = 1.0;
    double outStep = 1.0;
    juce::LagrangeInterpolator inInterpolator, outInterpolator;
    Section preFilter1, preFilter2, postFilter1, postFilter2, modelFilter1, modelFilter2;
    bool filterAtHostRate = false;
    bool filterAtModelRate = false;
    MirroredRing inRing, outRing;
    std::vector<float> work;
    std::size_t primeSamples = 0;
    std::uint64_t dropouts = 0;
};
