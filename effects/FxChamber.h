#pragma once

#include "DspPrimitives.h"

#include "pitch/voice.h"

#include <array>
#include <cstdint>
#include <vector>

namespace juce
{
template <typename> class AudioBuffer;
}

namespace gravik::dsp
{
// The chamber's slow modulation of two network lines: for a phase p that
// advances by `step` per sample and wraps by 2 pi when above 2 pi, line 1's
// delay moves by depth * sin (p) and line 5's by depth * sin (1.37 p + 1).
// Two complex phasors are rotated by their per-sample steps instead of two
// sine calls per sample; they are set from the phase itself at the start of
// each chunk and at every wrap, so rounding never builds up over more than
// one chunk and the wrap lands exactly where the phase wraps (the second
// sine's jump there included). Against the two sines, the difference is a
// few 1e-16 of the depth per sample since the last setting: below 1e-9
// samples of delay for chunks of up to 2^16 samples (fx_chamber_test
// measures it).
class ChamberModulation
{
public:
    static constexpr double kSecondRatio = 1.37;
    static constexpr double kSecondOffset = 1.0;

    // Sets the phasors from `phase` and the steps from `step` (radians).
    void begin (double phase, double step) noexcept;

    // Advances `phase` by one step (wrapping it) and returns sin (phase) and
    // sin (1.37 phase + 1) for the advanced phase.
    void next (double& phase, double& first, double& second) noexcept
    {
        phase += step;
        if (phase > kTwoPi)
        {
            phase -= kTwoPi;
            begin (phase, step);
        }
        else
        {
            rotate (c1, s1, stepCos1, stepSin1);
            rotate (c2, s2, stepCos2, stepSin2);
        }
        first = s1;
        second = s2;
    }

private:
    static void rotate (double& c, double& s, double stepCos, double stepSin) noexcept
    {
        const double nc = c * stepCos - s * stepSin;
        s = s * stepCos + c * stepSin;
        c = nc;
    }

    double step = 0.0;
    double c1 = 1.0, s1 = 0.0, c2 = 1.0, s2 = 0.0;
    double stepCos1 = 1.0, stepSin1 = 0.0, stepCos2 = 1.0, stepSin2 = 0.0;
};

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

    // The tank runs in sub-blocks of at most this many samples (see
    // processSubBlock); the sub-block's working arrays live on the stack.
    static constexpr int kMaxSubBlock = 128;

    // Output of a line whose write position is `write`, `modulation` samples
    // later than its length, read between samples by linear interpolation.
    static float readModulated (const Line& line, int write, double modulation) noexcept;

    // Longest sub-block for the current lengths: no delayed read inside it
    // reaches a sample written inside it (set by setType).
    static int subBlockFor (const std::array<Line, kNumLines>& lines, const std::array<Allpass, kNumAllpasses>& allpasses,
                            double modulationDepth) noexcept;

    void designTone (float tone);
    void processChunk (float* left, float* right, int numChannels, int count, int preDelay);
    // `count` (at most subBlock) samples of a chunk; `shimmerOut`, null while
    // the shimmer path is inactive, receives the band-limited tank output.
    void processSubBlock (float* left, float* right, float* shimmerOut, int count, int preDelay, float fadeTarget,
                          float widthGoal, double modulationDepth) noexcept;

    double sampleRate = 48000.0;
    int blockSize = 512;

    std::array<Line, kNumLines> lines;
    std::array<Allpass, kNumAllpasses> allpasses;
    int subBlock = 1; // subBlockFor the current lengths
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
} // namespace gravik::dsp
