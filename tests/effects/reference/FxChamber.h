#pragma once

// The chamber reverb as it was before it ran in sub-blocks: every sample
// through the whole tank in one loop. Kept (unchanged apart from the
// namespace; the modulation phasors are the chamber's own) as the reference
// the sub-block chamber is compared with bit for bit; see
// fx_chamber_reference_test.cpp.

#include "effects/FxChamber.h"

#include "pitch/voice.h"

#include <array>
#include <cstdint>
#include <vector>

namespace juce
{
template <typename> class AudioBuffer;
}

namespace gravik::reference
{
using namespace gravik::dsp;

// Stereo chamber reverb: input high-pass, pre-delay, four series allpass
// diffusers and an eight-line feedback delay network (Householder mixing,
// per-line damping so high frequencies decay faster, two slowly modulated
// lines), then a tone low-pass, a fixed one-pole low-pass and a DC blocker per
// side, a width control and a wet blend over the unity dry signal.
//
// The optional shimmer takes the network's output, shifts it up an octave
// with a pitch voice and feeds it back into the tank through a queue that
// delays it by about 200 ms.
class FxChamber
{
public:
    enum Type
    {
        Room = 0,
        Plate = 1,
        Hall = 2,
        Spring = 3
    };

    static constexpr int kNumTypes = 4;
    static constexpr int kNumLines = 8;
    static constexpr int kNumAllpasses = 4;

    struct TypeSettings
    {
        float decayScale;
        float size;
        float preDelayMs;
        float highFrequencyTime; // seconds
    };

    static const TypeSettings& typeSettings (int type);

    // Display name of a type; anything outside 0..3 reads "SPRING".
    static const char* typeName (int type);

    FxChamber();
    ~FxChamber();
    FxChamber (const FxChamber&) = delete;
    FxChamber& operator= (const FxChamber&) = delete;

    // Sizes every buffer (allocates), prepares the shimmer voice, selects the
    // Plate with tone 0.5 and resets.
    void prepare (double sampleRate, int maxBlockSize);

    // decay, tone and blend are knobs 0..1; type is clamped to 0..3.
    void setParams (float decay, float tone, float blend, int type);
    void setType (int type);

    // Feedback gains and damping from the decay time, the type's
    // high-frequency time and the shimmer target.
    void updateGains();

    // Clears lines, allpasses, pre-delay, filter states and the shimmer path;
    // the shimmer amount jumps to its target, wet and fade restart from 0, and
    // the next width target is taken at once.
    void reset();

    // Clears the shimmer queue (primed with the alignment delay in silence),
    // the voice and the shimmer filters.
    void resetShimmerPath();

    // Processes the first two channels of `buffer` in place.
    void process (juce::AudioBuffer<float>& buffer);

    // --- Setting helpers (the processor's per-block rules) --------------
    // Shimmer on/off; the gains are recomputed only on a change.
    void setShimmer (bool shimmerOn);
    // Width target 0 (mono) .. 1; the first after a reset is taken at once.
    void setWidthTarget (float target);

    // --- Settings and state the processor writes or reads ---------------
    bool on = false;
    float shimmerTarget = 0.0f;   // 0 or 1
    float widthTarget = 1.0f;
    bool widthInitialised = false;

    float decayTime() const noexcept { return t60; }
    int typeIndex() const noexcept { return type; }
    float currentWidth() const noexcept { return width.value(); }
    float currentShimmer() const noexcept { return shimmerAmount.value(); }
    float currentFade() const noexcept { return fade.value(); }
    // How many times the shimmer path has been cleared (for diagnostics).
    std::uint64_t shimmerPathResets() const noexcept { return shimmerResetCount; }
    bool shimmerPathActive() const noexcept { return shimmerActive; }
    int lineLength (int line) const noexcept { return lines[static_cast<size_t> (line)].length; }
    int allpassLength (int allpass) const noexcept { return allpasses[static_cast<size_t> (allpass)].length; }
    float lineFeedbackGain (int line) const noexcept { return lines[static_cast<size_t> (line)].gain; }
    float lineDamping (int line) const noexcept { return lines[static_cast<size_t> (line)].damping; }

private:
    struct Line
    {
        std::vector<float> buffer;
        int capacity = 0;
        int write = 0;
        int length = 8;
        float gain = 0.0f;
        float damping = 0.0f;
        float dampState = 0.0f;
    };

    struct Allpass
    {
        std::vector<float> buffer;
        int capacity = 0;
        int write = 0;
        int length = 1;
    };

    // The line's output `modulation` samples later than its length, read
    // between samples by linear interpolation.
    static float readModulated (const Line& line, double modulation) noexcept;

    void designTone (float tone);
    void processChunk (float* left, float* right, int numChannels, int count, int preDelay);

    double sampleRate = 48000.0;
    int blockSize = 512;

    std::array<Line, kNumLines> lines;
    std::array<Allpass, kNumAllpasses> allpasses;
    std::vector<float> preDelayLine;
    int preDelayWrite = 0;

    Biquad inputHighPass;
    std::array<Biquad, 2> toneLowPass;
    Biquad shimmerHighPass;
    Biquad shimmerLowPass;
    std::array<OnePoleLowpass, 2> outputLowPass;
    std::array<DcBlocker, 2> dcBlocker;

    halvex::pitch::Voice voice;
    std::vector<float> shimmerScratch;
    std::vector<float> shimmerQueue;
    int queueRead = 0;
    int queueWrite = 0;
    int queueCount = 0;
    // True while the shimmer path holds exactly what resetShimmerPath() leaves,
    // so a chamber that stays off clears it once, not on every block.
    bool shimmerPathClear = true;
    std::uint64_t shimmerResetCount = 0;

    double phase = 0.0;
    ChamberModulation modulator;
    bool shimmerActive = false;

    Smoother wet;
    Smoother width;
    Smoother shimmerAmount;
    Smoother fade;

    float wetTarget = 0.0f;

    float t60 = 2.0f;
    TypeSettings settings { 0.85f, 0.75f, 0.5f, 12.0f };
    float outputTrim = 0.35f;
    float lastTone = -1.0f;
    int type = 1;
};
} // namespace gravik::reference
