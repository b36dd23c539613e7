#include "FxChamber.h"
#include "ChamberLanes.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace gravik::dsp
{
using namespace chamber_lanes;

namespace
{
constexpr std::array<FxChamber::TypeSettings, FxChamber::kNumTypes> kTypes { {
    { 0.45f, 0.45f, 0.5f, 5.0f },  // Room
    { 0.85f, 0.75f, 0.5f, 12.0f }, // Plate
    { 1.0f, 1.0f, 10.0f, 7.7f },   // Hall
    { 0.6f, 0.35f, 0.5f, 4.0f },   // Spring
} };

constexpr std::array<const char*, FxChamber::kNumTypes> kTypeNames { "ROOM", "PLATE", "HALL", "SPRING" };

// Network line and allpass base lengths (ms) at size 1; mutually prime-ish so
// the echoes of the lines do not pile up.
constexpr std::array<double, FxChamber::kNumLines> kLineBaseMs { 31.7, 37.9, 43.3, 50.9, 59.3, 67.1, 79.7, 97.3 };
constexpr std::array<double, FxChamber::kNumAllpasses> kAllpassBaseMs { 4.71, 6.37, 9.13, 12.71 };

// Sign with which the diffused input enters each line.
constexpr std::array<float, FxChamber::kNumLines> kInputSigns { 1.0f, -1.0f, 1.0f, -1.0f, 1.0f, 1.0f, -1.0f, -1.0f };

constexpr float kAllpassGain = 0.62f;
constexpr double kModulationHz = 0.7;
constexpr double kModulationDepthSeconds = 0.0006;
constexpr float kCrossFeed = 0.127f;
constexpr float kOutputTrim = 0.353f;

constexpr double kButterworth = 0.70710678; // alpha = sin w / 1.4142
constexpr double kInputHighPassHz = 100.0;
constexpr double kOutputLowPassHz = 3200.0;
constexpr double kShimmerHighPassHz = 180.0;
constexpr double kShimmerLowPassHz = 9000.0;

constexpr int kShimmerSemitones = 12;
constexpr float kShimmerReturnGain = 0.18f;
constexpr double kShimmerBaseDelaySeconds = 0.2;
constexpr double kShimmerAlignSeconds = 0.005833;
constexpr double kShimmerDecayStretch = 1.45;

// `index` moved back into the ring when it fell before its start (never by
// more than one lap: lengths are below the capacity).
inline int wrapBack (int index, int capacity) noexcept
{
    return index < 0 ? index + capacity : index;
}

// `index` moved on by `count` (at most one lap) in a ring of `capacity`.
inline int advance (int index, int count, int capacity) noexcept
{
    index += count;
    return index >= capacity ? index - capacity : index;
}

// Copies `count` (at most the capacity) samples of a ring, starting at `from`,
// into `out`.
inline void readRing (const float* ring, int capacity, int from, float* out, int count) noexcept
{
    const int first = std::min (count, capacity - from);
    std::memcpy (out, ring + from, static_cast<size_t> (first) * sizeof (float));
    std::memcpy (out + first, ring, static_cast<size_t> (count - first) * sizeof (float));
}

// Copies `count` (at most the capacity) samples into a ring, starting at `to`.
inline void writeRing (float* ring, int capacity, int to, const float* in, int count) noexcept
{
    const int first = std::min (count, capacity - to);
    std::memcpy (ring + to, in, static_cast<size_t> (first) * sizeof (float));
    std::memcpy (ring, in + first, static_cast<size_t> (count - first) * sizeof (float));
}

// Lines 1 and 5 are the slowly modulated ones.
constexpr bool isModulated (size_t line) noexcept
{
    return line == 1 || line == 5;
}

} // namespace

const FxChamber::TypeSettings& FxChamber::typeSettings (int index)
{
    return kTypes[static_cast<size_t> (std::clamp (index, 0, kNumTypes - 1))];
}

const char* FxChamber::typeName (int index)
{
    if (index < 0 || index >= kNumTypes)
        return kTypeNames[Spring];
    return kTypeNames[static_cast<size_t> (index)];
}

FxChamber::FxChamber() = default;
FxChamber::~FxChamber() = default;

void FxChamber::prepare (double newSampleRate, int maxBlockSize)
{
    sampleRate = newSampleRate;
    blockSize = std::max (1, maxBlockSize);

    for (auto& line : lines)
    {
        line.capacity = static_cast<int> (0.25 * sampleRate) + 8;
        line.buffer.assign (static_cast<size_t> (line.capacity), 0.0f);
        line.write = 0;
        line.dampState = 0.0f;
    }
    for (auto& ap : allpasses)
    {
        ap.capacity = static_cast<int> (0.03 * sampleRate) + 4;
        ap.buffer.assign (static_cast<size_t> (ap.capacity), 0.0f);
        ap.write = 0;
    }
    preDelayLine.assign (static_cast<size_t> (static_cast<int> (0.12 * sampleRate) + 4), 0.0f);
    preDelayWrite = 0;

    inputHighPass.setCoefficients (rbj::highPass (kInputHighPassHz, sampleRate, kButterworth));
    shimmerHighPass.setCoefficients (rbj::highPass (kShimmerHighPassHz, sampleRate, kButterworth));
    shimmerLowPass.setCoefficients (rbj::lowPass (kShimmerLowPassHz, sampleRate, kButterworth));
    for (auto& dc : dcBlocker)
        dc.prepare (sampleRate);
    for (auto& lp : outputLowPass)
    {
        lp.setRate (sampleRate);
        lp.setCorner (kOutputLowPassHz);
    }

    shimmerScratch.assign (static_cast<size_t> (blockSize), 0.0f);
    shimmerQueue.assign (static_cast<size_t> (static_cast<int> (0.6 * sampleRate) + 4 * blockSize + 16), 0.0f);

    voice.setSemitones (kShimmerSemitones);
    voice.prepare (sampleRate, blockSize, 1);

    wet.setTimeConstant (0.015, sampleRate);
    width.setTimeConstant (0.02, sampleRate);
    shimmerAmount.setTimeConstant (0.03, sampleRate);
    fade.setTimeConstant (kOnOffFadeSeconds, sampleRate);

    lastTone = -1.0f;
    setType (Plate);
    designTone (0.5f);
    reset();
}

void FxChamber::setType (int newType)
{
    type = newType;
    if (newType >= 0 && newType < kNumTypes)
        settings = kTypes[static_cast<size_t> (newType)];

    const double msToSamples = sampleRate * 0.001;
    const int modulationRoom = static_cast<int> (0.001 * sampleRate) + 8;
    for (size_t i = 0; i < lines.size(); ++i)
    {
        auto& line = lines[i];
        const int len = static_cast<int> (kLineBaseMs[i] * msToSamples * static_cast<double> (settings.size));
        line.length = len < 8 ? 8 : std::min (len, line.capacity - modulationRoom);
    }
    const double allpassScale = 0.4 * static_cast<double> (settings.size) + 0.6;
    for (size_t j = 0; j < allpasses.size(); ++j)
    {
        auto& ap = allpasses[j];
        const int len = static_cast<int> (kAllpassBaseMs[j] * msToSamples * allpassScale);
        ap.length = len < 1 ? 1 : std::min (len, ap.capacity - 2);
    }

    subBlock = subBlockFor (lines, allpasses, kModulationDepthSeconds * sampleRate);

    outputTrim = kOutputTrim;
    updateGains();
}

void FxChamber::setParams (float decay, float tone, float blend, int newType)
{
    newType = std::clamp (newType, 0, kNumTypes - 1);
    if (newType != type)
        setType (newType);

    // A value that is not a number leaves its setting as it is.
    if (! std::isnan (decay))
    {
        const float d = std::clamp (decay, 0.0f, 1.0f);
        const float x = std::pow (40.0f, d) * 0.25f * settings.decayScale;
        const float newT60 = x * (1.0f + 0.01f * x);
        if (std::abs (newT60 - t60) > 1.0e-4f)
        {
            t60 = newT60;
            updateGains();
        }
    }

    if (! std::isnan (blend))
        wetTarget = std::min (1.0f, std::clamp (blend, 0.0f, 1.0f) / 0.75f);

    if (! std::isnan (tone))
    {
        const float t = std::clamp (tone, 0.0f, 1.0f);
        if (std::abs (t - lastTone) >= 1.0e-4f)
            designTone (t);
    }
}

void FxChamber::designTone (float tone)
{
    lastTone = tone;
    const float rate = static_cast<float> (sampleRate);
    float corner = std::min (1000.0f + 9000.0f * tone, 0.45f * rate);
    corner = std::max (std::min (corner, 0.49f * rate), 10.0f);
    const auto coeffs = rbj::lowPass (corner, sampleRate, kButterworth);
    for (auto& f : toneLowPass)
        f.setCoefficients (coeffs);
}

void FxChamber::updateGains()
{
    const double T = std::max (static_cast<double> (t60) * (shimmerTarget > 0.5f ? kShimmerDecayStretch : 1.0), 0.05);
    const double Th = std::max (static_cast<double> (settings.highFrequencyTime), 0.1);
    const double Tc = T / (T / Th + 1.0);
    const double cosW = std::cos (kTwoPi * std::min (0.4 * sampleRate, 8000.0) / sampleRate);

    for (auto& line : lines)
    {
        const double len = static_cast<double> (line.length);
        // 60 dB of decay in T seconds.
        line.gain = static_cast<float> (std::pow (10.0, -3.0 * len / (sampleRate * T)));

        // Extra loss at the reference frequency so it decays in Tc: G is the
        // power gain of the one-pole low-pass (1 - p) / (1 - p z^-1) there.
        const double h = std::pow (10.0, -3.0 * len / sampleRate * (1.0 / Tc - 1.0 / T));
        const double G = h * h;
        double p = 0.0;
        if (1.0 - G > 1.0e-9)
        {
            const double a = 1.0 - G * cosW;
            p = (a - std::sqrt (std::max (0.0, a * a - (1.0 - G) * (1.0 - G)))) / (1.0 - G);
        }
        line.damping = static_cast<float> (std::clamp (p, 0.0, 0.99));
    }
}

void FxChamber::reset()
{
    for (auto& line : lines)
    {
        std::fill (line.buffer.begin(), line.buffer.end(), 0.0f);
        line.write = 0;
        line.dampState = 0.0f;
    }
    for (auto& ap : allpasses)
    {
        std::fill (ap.buffer.begin(), ap.buffer.end(), 0.0f);
        ap.write = 0;
    }
    std::fill (preDelayLine.begin(), preDelayLine.end(), 0.0f);
    preDelayWrite = 0;

    inputHighPass.reset();
    for (auto& f : toneLowPass)
        f.reset();
    for (auto& f : outputLowPass)
        f.reset();
    for (auto& dc : dcBlocker)
        dc.reset();

    resetShimmerPath();

    phase = 0.0;
    wet.state = 0.0f;
    fade.state = 0.0f;
    shimmerAmount.state = shimmerTarget;
    widthInitialised = false;
}

void FxChamber::resetShimmerPath()
{
    std::fill (shimmerQueue.begin(), shimmerQueue.end(), 0.0f);
    const int size = static_cast<int> (shimmerQueue.size());
    if (size == 0)
    {
        queueRead = queueWrite = queueCount = 0;
    }
    else
    {
        // The queue starts full of silence: the return is heard about 200 ms
        // plus one block after the tank produced it, the voice's own latency
        // taken out of the alignment part.
        int delay = (voice.isPrepared() ? static_cast<int> (std::lround (kShimmerAlignSeconds * sampleRate)) - voice.getTransportLatencySamples() : 0)
                    + blockSize + static_cast<int> (kShimmerBaseDelaySeconds * sampleRate);
        delay = delay < blockSize ? blockSize : std::min (delay, size - 2 * blockSize);
        queueRead = 0;
        queueWrite = delay % size;
        queueCount = delay;
    }
    voice.reset();
    shimmerHighPass.reset();
    shimmerLowPass.reset();
    shimmerPathClear = true;
    ++shimmerResetCount;
}

void FxChamber::setShimmer (bool shimmerOn)
{
    const float target = shimmerOn ? 1.0f : 0.0f;
    if (target == shimmerTarget)
        return;
    shimmerTarget = target;
    updateGains();
}

void FxChamber::setWidthTarget (float target)
{
    widthTarget = target;
    if (! widthInitialised)
    {
        width.state = target;
        widthInitialised = true;
    }
}

void FxChamber::process (juce::AudioBuffer<float>& buffer)
{
    if (! on && fade.state <= 1.0e-5f)
    {
        // Off and faded out: the tail stays frozen in the lines, the shimmer
        // path is cleared (once; it stays clear while the chamber is off).
        if (shimmerActive && ! shimmerPathClear)
            resetShimmerPath();
        return;
    }
    if (preDelayLine.empty())
        return; // not prepared

    int preDelay = static_cast<int> (settings.preDelayMs * sampleRate * 0.001);
    preDelay = preDelay <= 0 ? 1 : std::min (preDelay, static_cast<int> (preDelayLine.size()) - 2);

    const bool wanted = shimmerTarget > 0.5f || shimmerAmount.state > 1.0e-4f;
    if (wanted != shimmerActive)
    {
        resetShimmerPath();
        shimmerActive = wanted;
    }

    const int n = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    if (n <= 0 || numChannels <= 0)
        return;

    float* left = buffer.getWritePointer (0);
    float* right = numChannels >= 2 ? buffer.getWritePointer (1) : nullptr;

    for (int start = 0; start < n; start += blockSize)
    {
        const int count = std::min (blockSize, n - start);
        processChunk (left + start, right != nullptr ? right + start : nullptr, numChannels, count, preDelay);
    }

    buffer.setNotClear();
}

void ChamberModulation::begin (double phase, double stepRadians) noexcept
{
    step = stepRadians;
    c1 = std::cos (phase);
    s1 = std::sin (phase);
    const double p2 = kSecondRatio * phase + kSecondOffset;
    c2 = std::cos (p2);
    s2 = std::sin (p2);
    stepCos1 = std::cos (step);
    stepSin1 = std::sin (step);
    stepCos2 = std::cos (kSecondRatio * step);
    stepSin2 = std::sin (kSecondRatio * step);
}

float FxChamber::readModulated (const Line& line, int write, double modulation) noexcept
{
    double r = static_cast<double> (write) - (static_cast<double> (line.length) + modulation);
    while (r < 0.0)
        r += static_cast<double> (line.capacity);
    int idx = static_cast<int> (r);
    const float frac = static_cast<float> (r - static_cast<double> (idx));
    if (idx >= line.capacity)
        idx -= line.capacity;
    const int next = idx + 1 == line.capacity ? 0 : idx + 1;
    const float a = line.buffer[static_cast<size_t> (idx)];
    return a + (line.buffer[static_cast<size_t> (next)] - a) * frac;
}

int FxChamber::subBlockFor (const std::array<Line, kNumLines>& lines, const std::array<Allpass, kNumAllpasses>& allpasses,
                            double modulationDepth) noexcept
{
    // A modulated line reads up to the depth (rounded up) later than its
    // length, and one sample more for the interpolation; one more keeps the
    // rounding of the read position out of the question.
    const int modulationReach = static_cast<int> (std::ceil (modulationDepth)) + 2;
    int limit = kMaxSubBlock;
    for (size_t k = 0; k < lines.size(); ++k)
        limit = std::min (limit, lines[k].length - (isModulated (k) ? modulationReach : 0));
    for (const auto& ap : allpasses)
        limit = std::min (limit, ap.length);
    // One sample at a time is always the plain per-sample order.
    return std::max (1, limit);
}

void FxChamber::processChunk (float* left, float* right, int numChannels, int count, int preDelay)
{
    const double phaseStep = kTwoPi * kModulationHz / sampleRate;
    const double depth = kModulationDepthSeconds * sampleRate;
    const float fadeTarget = on ? 1.0f : 0.0f;
    const float widthGoal = numChannels >= 2 ? widthTarget : 0.0f;
    float* const scratch = shimmerScratch.data();

    modulator.begin (phase, phaseStep);
    for (int start = 0; start < count; start += subBlock)
        processSubBlock (left + start,
                         right != nullptr ? right + start : nullptr,
                         shimmerActive ? scratch + start : nullptr,
                         std::min (subBlock, count - start),
                         preDelay,
                         fadeTarget,
                         widthGoal,
                         depth);

    if (! shimmerActive)
        return;

    // The chunk's tank output, band-limited by the sub-blocks: an octave up,
    // softly limited and queued for later chunks.
    shimmerPathClear = false;
    if (voice.isPrepared())
        voice.process (scratch, count);
    else
        std::fill (scratch, scratch + count, 0.0f);

    const int queueSize = static_cast<int> (shimmerQueue.size());
    const int room = std::min (queueSize - queueCount, count);
    for (int i = 0; i < room; ++i)
    {
        shimmerQueue[static_cast<size_t> (queueWrite)] = flushTiny (std::tanh (scratch[i]));
        if (++queueWrite == queueSize)
            queueWrite = 0;
        ++queueCount;
    }
}

// Every sample of the sub-block computes exactly what the per-sample loop
// computed (the same operations in the same order, in the same types); only
// the order in which the samples visit the stages changes. That is possible
// because no delayed read inside the sub-block reaches a sample written inside
// it (subBlockFor): the line outputs of the whole sub-block are known before
// any of its samples enters the tank, and each allpass is a pass over samples
// written before the sub-block. What recurs from one sample to the next runs
// in two serial loops whose independent recurrences overlap (the input
// high-pass, pre-delay and modulation phasors; the damping one-poles, the
// output filters and the shimmer's band limits), the smoothers in a loop of
// their own while they move; everything else runs element-wise over the
// sub-block.
void FxChamber::processSubBlock (float* left, float* right, float* shimmerOut, int count, int preDelay, float fadeTarget,
                                 float widthGoal, double modulationDepth) noexcept
{
    alignas (16) float fadeGain[kMaxSubBlock];
    alignas (16) float wetGain[kMaxSubBlock];
    alignas (16) float shimmerGain[kMaxSubBlock];
    alignas (16) float widthGain[kMaxSubBlock];
    alignas (16) float u[kMaxSubBlock];
    alignas (16) float delayed[kMaxSubBlock];
    alignas (16) float stored[kMaxSubBlock];
    alignas (16) float reflection[kMaxSubBlock];
    alignas (16) float sideA[kMaxSubBlock];
    alignas (16) float sideB[kMaxSubBlock];
    alignas (16) float v[kNumLines][kMaxSubBlock];
    alignas (16) double modulation[2][kMaxSubBlock];

    // The smoothers. Once a smoother sits exactly on a finite target, a step
    // leaves it there and returns the target, so a settled sub-block skips
    // the arithmetic.
    {
        const auto settled = [] (const Smoother& s, float target) {
            return std::isfinite (target) && s.state == static_cast<double> (target);
        };
        if (settled (fade, fadeTarget) && settled (wet, wetTarget) && settled (shimmerAmount, shimmerTarget)
            && settled (width, widthGoal))
        {
            std::fill (fadeGain, fadeGain + count, fadeTarget);
            std::fill (wetGain, wetGain + count, wetTarget);
            std::fill (shimmerGain, shimmerGain + count, shimmerTarget);
            std::fill (widthGain, widthGain + count, widthGoal);
            fade.state = fadeTarget;
            wet.state = wetTarget;
            shimmerAmount.state = shimmerTarget;
            width.state = widthGoal;
        }
        else
        {
            Smoother fadeS = fade, wetS = wet, shimmerS = shimmerAmount, widthS = width;
            for (int i = 0; i < count; ++i)
            {
                fadeGain[i] = fadeS.step (fadeTarget);
                wetGain[i] = wetS.step (wetTarget);
                shimmerGain[i] = shimmerS.step (shimmerTarget);
                widthGain[i] = widthS.step (widthGoal);
            }
            fade = fadeS;
            wet = wetS;
            shimmerAmount = shimmerS;
            width = widthS;
        }
    }

    // The tank's input (mono sum, high-passed, pre-delayed, plus the shimmer
    // return from earlier chunks) and the slow modulation of lines 1 and 5;
    // on local copies of the states so that they stay in registers.
    {
        Biquad highPass = inputHighPass;
        float* const pre = preDelayLine.data();
        const int preSize = static_cast<int> (preDelayLine.size());
        int preWrite = preDelayWrite;
        const float* const queue = shimmerQueue.data();
        const int queueSize = static_cast<int> (shimmerQueue.size());
        int qRead = queueRead;
        int qCount = queueCount;
        const bool returning = shimmerActive;
        double ph = phase;
        ChamberModulation mod = modulator;

        for (int i = 0; i < count; ++i)
        {
            const float xL = left[i];
            const float xR = right != nullptr ? right[i] : xL;

            const float m = highPass.process (0.5f * (xL + xR));
            int readPre = preWrite - preDelay;
            if (readPre < 0)
                readPre += preSize;
            float tankIn = pre[readPre];
            pre[preWrite] = flushTiny (m);
            if (++preWrite == preSize)
                preWrite = 0;

            if (returning)
            {
                float returned = 0.0f;
                if (qCount > 0)
                {
                    returned = queue[qRead];
                    if (++qRead == queueSize)
                        qRead = 0;
                    --qCount;
                }
                tankIn += returned * kShimmerReturnGain * shimmerGain[i];
            }
            u[i] = tankIn;

            double first = 0.0, second = 0.0;
            mod.next (ph, first, second);
            modulation[0][i] = modulationDepth * first;
            modulation[1][i] = modulationDepth * second;
        }

        inputHighPass = highPass;
        preDelayWrite = preWrite;
        queueRead = qRead;
        queueCount = qCount;
        phase = ph;
        modulator = mod;
    }

    // Line outputs: six read whole samples, the two modulated ones between
    // samples.
    for (size_t k = 0; k < lines.size(); ++k)
    {
        const auto& line = lines[k];
        if (isModulated (k))
        {
            const double* const offsets = modulation[k == 1 ? 0 : 1];
            int write = line.write;
            for (int i = 0; i < count; ++i)
            {
                v[k][i] = readModulated (line, write, offsets[i]);
                if (++write == line.capacity)
                    write = 0;
            }
        }
        else
        {
            readRing (line.buffer.data(), line.capacity, wrapBack (line.write - line.length, line.capacity), v[k], count);
        }
    }

    // The two output sides, the shimmer's input and the Householder sum.
    for (int i = 0; i < count; ++i)
    {
        sideA[i] = 0.5f * (v[0][i] + v[2][i] - v[3][i] + v[5][i] + v[6][i]);
        sideB[i] = 0.5f * (v[1][i] - v[2][i] + v[4][i] + v[5][i] + v[7][i]);
        float sum = 0.0f;
        sum += v[0][i];
        sum += v[1][i];
        sum += v[2][i];
        sum += v[3][i];
        sum += v[4][i];
        sum += v[5][i];
        sum += v[6][i];
        sum += v[7][i];
        reflection[i] = 0.25f * sum;
    }

    // Householder reflection and loss, line by line.
    for (size_t k = 0; k < lines.size(); ++k)
    {
        const float gain = lines[k].gain;
        for (int i = 0; i < count; ++i)
            v[k][i] = (v[k][i] - reflection[i]) * gain;
    }

    // The per-line damping, the eight lines side by side, the output
    // filters, both sides side by side (sideA and sideB become the filtered
    // wet left and right), and the shimmer's band limits on the tank output.
    {
        static_assert (kNumLines == 8, "the damping runs as two groups of four lines");
        Float4 stateLow { lines[0].dampState, lines[1].dampState, lines[2].dampState, lines[3].dampState };
        Float4 stateHigh { lines[4].dampState, lines[5].dampState, lines[6].dampState, lines[7].dampState };
        const Float4 dampingLow { lines[0].damping, lines[1].damping, lines[2].damping, lines[3].damping };
        const Float4 dampingHigh { lines[4].damping, lines[5].damping, lines[6].damping, lines[7].damping };

        BiquadPair tone (toneLowPass[0], toneLowPass[1]);
        OnePolePair lowPass (outputLowPass[0], outputLowPass[1]);
        DcBlockerPair dc (dcBlocker[0], dcBlocker[1]);
        const float trim = outputTrim;
        Biquad shimmerHigh = shimmerHighPass, shimmerLow = shimmerLowPass;

        // One sample: the damping of the eight lines (their outputs y in, the
        // damped outputs out) and the output filters.
        const auto step = [&] (auto withShimmer, int i, Float4 yLow, Float4 yHigh, Float4& outLow, Float4& outHigh) {
            stateLow = flushTinyLanes<Float4, float> (yLow + dampingLow * (stateLow - yLow));
            stateHigh = flushTinyLanes<Float4, float> (yHigh + dampingHigh * (stateHigh - yHigh));
            outLow = stateLow;
            outHigh = stateHigh;

            const float A = sideA[i];
            const float Bo = sideB[i];
            if constexpr (decltype (withShimmer)::value)
                shimmerOut[i] = shimmerLow.process (shimmerHigh.process (0.5f * (A + Bo)));

            const Float2 sides { A, Bo };
            const Float2 crossed { Bo, A };
            const Float2 wetSides = dc.process (lowPass.process (tone.process (sides + kCrossFeed * crossed))) * trim;
            sideA[i] = wetSides[0];
            sideB[i] = wetSides[1];
        };

        const auto run = [&] (auto withShimmer) {
            // Four samples at a time, the lines' outputs turned from one
            // vector per line into one vector per sample and back.
            int i = 0;
            for (; i + 4 <= count; i += 4)
            {
                Float4 low[4], high[4];
                for (int k = 0; k < 4; ++k)
                {
                    low[k] = loadLanes (&v[k][i]);
                    high[k] = loadLanes (&v[k + 4][i]);
                }
                transpose (low);
                transpose (high);
                for (int j = 0; j < 4; ++j)
                    step (withShimmer, i + j, low[j], high[j], low[j], high[j]);
                transpose (low);
                transpose (high);
                for (int k = 0; k < 4; ++k)
                {
                    storeLanes (&v[k][i], low[k]);
                    storeLanes (&v[k + 4][i], high[k]);
                }
            }
            for (; i < count; ++i)
            {
                Float4 low { v[0][i], v[1][i], v[2][i], v[3][i] };
                Float4 high { v[4][i], v[5][i], v[6][i], v[7][i] };
                step (withShimmer, i, low, high, low, high);
                for (int k = 0; k < 4; ++k)
                {
                    v[k][i] = low[k];
                    v[k + 4][i] = high[k];
                }
            }
        };
        if (shimmerOut != nullptr)
            run (std::true_type {});
        else
            run (std::false_type {});

        for (int k = 0; k < 4; ++k)
        {
            lines[static_cast<size_t> (k)].dampState = stateLow[k];
            lines[static_cast<size_t> (k + 4)].dampState = stateHigh[k];
        }
        tone.storeStates (toneLowPass[0], toneLowPass[1]);
        lowPass.storeStates (outputLowPass[0], outputLowPass[1]);
        dc.storeStates (dcBlocker[0], dcBlocker[1]);
        shimmerHighPass = shimmerHigh;
        shimmerLowPass = shimmerLow;
    }

    // Width, then the wet blend over the unity dry signal.
    for (int i = 0; i < count; ++i)
    {
        const float w = widthGain[i];
        const float mid = 0.5f * (sideA[i] + sideB[i]);
        sideA[i] = mid + (sideA[i] - mid) * w;
        sideB[i] = mid + (sideB[i] - mid) * w;
    }
    for (int i = 0; i < count; ++i)
    {
        const float fd = fadeGain[i];
        const float xL = left[i];
        left[i] = xL * (1.0f - fd) + fd * (xL + wetGain[i] * sideA[i]);
    }
    if (right != nullptr)
        for (int i = 0; i < count; ++i)
        {
            const float fd = fadeGain[i];
            const float xR = right[i];
            right[i] = xR * (1.0f - fd) + fd * (xR + wetGain[i] * sideB[i]);
        }

    // Diffusion: each allpass stage over the whole sub-block.
    for (auto& ap : allpasses)
    {
        float* const buf = ap.buffer.data();
        readRing (buf, ap.capacity, wrapBack (ap.write - ap.length, ap.capacity), delayed, count);
        // Two loops: with the flush and the output in one, the compiler keeps
        // a branch and does not vectorise.
        for (int i = 0; i < count; ++i)
            stored[i] = flushTiny (u[i] + kAllpassGain * delayed[i]);
        for (int i = 0; i < count; ++i)
            u[i] = delayed[i] - kAllpassGain * stored[i];
        writeRing (buf, ap.capacity, ap.write, stored, count);
        ap.write = advance (ap.write, count, ap.capacity);
    }

    // Line inputs: the damped output plus the diffused input.
    for (size_t k = 0; k < lines.size(); ++k)
    {
        auto& line = lines[k];
        const float sign = kInputSigns[k];
        for (int i = 0; i < count; ++i)
            v[k][i] = flushTiny (v[k][i] + sign * u[i]);
        writeRing (line.buffer.data(), line.capacity, line.write, v[k], count);
        line.write = advance (line.write, count, line.capacity);
    }
}
} // namespace gravik::dsp
