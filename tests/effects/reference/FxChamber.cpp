/*
 * Adds a reverb tail to a mono or stereo signal. The mono sum of the input is high-passed,
 * pre-delayed and diffused by allpasses, then circulates in eight feedback lines whose taps form
 * the two wet channels. With shimmer on, the tank output of each chunk is also pitched up and
 * queued, and returns to the tank input in later chunks. prepare must run before process, since it
 * sizes the buffers and chooses a first type. The setters change targets, lengths and gains
 * without clearing audio; only reset and the shimmer switch-over do that.
 */
#include "FxChamber.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

namespace gravik::reference
{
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
} // namespace

const FxChamber::TypeSettings& FxChamber::typeSettings (int index)
{
    // Out-of-range indices go to the nearest end: -1 gives the first type, 9 the last.
    return kTypes[static_cast<size_t> (std::clamp (index, 0, kNumTypes - 1))];
}

const char* FxChamber::typeName (int index)
{
    // Unlike typeSettings, an index on either side of the range gives the Spring name.
    if (index < 0 || index >= kNumTypes)
        return kTypeNames[Spring];
    return kTypeNames[static_cast<size_t> (index)];
}

FxChamber::FxChamber() = default;
FxChamber::~FxChamber() = default;

// Allocates all the buffers, so it does not belong on the audio thread. The order matters: setType
// limits lengths to the capacities set above it, and reset asks the prepared voice for its
// latency.
void FxChamber::prepare (double newSampleRate, int maxBlockSize)
{
    sampleRate = newSampleRate;
    // process advances by blockSize, so a size of 0 would never end its loop.
    blockSize = std::max (1, maxBlockSize);

    for (auto& line : lines)
    {
        // At 48 kHz this is 12008 samples. The longest base length, 97.3 ms, takes 4670, so a size
        // up to about 2.5 fits before setType has to cut the line.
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
    // Holds the largest delay that resetShimmerPath can choose plus two spare blocks. At 48 kHz
    // with blocks of 512 it is 30864 samples.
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

// An unknown type is stored but keeps the former settings; setParams clamps first, so that does
// not arise there. The buffers are not cleared: a change moves the read points within the running
// tail.
void FxChamber::setType (int newType)
{
    type = newType;
    if (newType >= 0 && newType < kNumTypes)
        settings = kTypes[static_cast<size_t> (newType)];

    const double msToSamples = sampleRate * 0.001;
    // Room for the modulated reads, which reach up to 0.0006 s beyond the line length. At 48 kHz
    // that is 28.8 samples against 56 kept free.
    const int modulationRoom = static_cast<int> (0.001 * sampleRate) + 8;
    for (size_t i = 0; i < lines.size(); ++i)
    {
        auto& line = lines[i];
        const int len = static_cast<int> (kLineBaseMs[i] * msToSamples * static_cast<double> (settings.size));
        line.length = len < 8 ? 8 : std::min (len, line.capacity - modulationRoom);
    }
    // The allpasses shrink less than the lines: a size of 0.5 halves the lines but scales the
    // allpasses by 0.8. At size 1 both have their base length.
    const double allpassScale = 0.4 * static_cast<double> (settings.size) + 0.6;
    for (size_t j = 0; j < allpasses.size(); ++j)
    {
        auto& ap = allpasses[j];
        const int len = static_cast<int> (kAllpassBaseMs[j] * msToSamples * allpassScale);
        ap.length = len < 1 ? 1 : std::min (len, ap.capacity - 2);
    }

    outputTrim = kOutputTrim;
    // The loss per pass depends on the line length, so new lengths need new gains to keep the
    // decay time.
    updateGains();
}

void FxChamber::setParams (float decay, float tone, float blend, int newType)
{
    // The type goes first because the decay below is scaled by the settings it selects.
    newType = std::clamp (newType, 0, kNumTypes - 1);
    if (newType != type)
        setType (newType);

    // A value that is not a number leaves its setting as it is.
    if (! std::isnan (decay))
    {
        const float d = std::clamp (decay, 0.0f, 1.0f);
        // With a scale of 1, decay 0 gives 0.25 s and decay 1 gives 10 s. The next line stretches
        // long times a little more: 10 becomes 11 s, while 0.25 hardly moves.
        const float x = std::pow (40.0f, d) * 0.25f * settings.decayScale;
        const float newT60 = x * (1.0f + 0.01f * x);
        // Skips the powers and roots of updateGains when the settings are merely repeated, as on a
        // call per block.
        if (std::abs (newT60 - t60) > 1.0e-4f)
        {
            t60 = newT60;
            updateGains();
        }
    }

    // The wet level is full from a blend of 0.75 upwards; 0.375 gives 0.5. The dry signal is not
    // lowered in exchange.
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
    // Tone 0 gives 1 kHz, 0.5 gives 5.5 kHz and 1 gives 10 kHz. The cap keeps the corner below
    // half the sample rate: at 16 kHz it stops at 7.2 kHz.
    float corner = std::min (1000.0f + 9000.0f * tone, 0.45f * rate);
    corner = std::max (std::min (corner, 0.49f * rate), 10.0f);
    const auto coeffs = rbj::lowPass (corner, sampleRate, kButterworth);
    for (auto& f : toneLowPass)
        f.setCoefficients (coeffs);
}

// Derives each line's loss per pass from the decay time, and must run after any change of t60,
// line length or shimmer target. The gain sets the decay at low frequencies, and the damping
// filter adds the extra loss at high ones.
void FxChamber::updateGains()
{
    // Shimmer lengthens the decay, so 2 s becomes 2.9 s. The floor keeps the divisions by T
    // finite.
    const double T = std::max (static_cast<double> (t60) * (shimmerTarget > 0.5f ? kShimmerDecayStretch : 1.0), 0.05);
    const double Th = std::max (static_cast<double> (settings.highFrequencyTime), 0.1);
    // The decay rates add up, 1/Tc = 1/T + 1/Th, so Tc is always shorter than T. With T = 4 and Th
    // = 4 it is 2 s.
    const double Tc = T / (T / Th + 1.0);
    // The reference frequency is 8 kHz, or 0.4 of the sample rate when that rate is below 20 kHz.
    const double cosW = std::cos (kTwoPi * std::min (0.4 * sampleRate, 8000.0) / sampleRate);

    for (auto& line : lines)
    {
        // A line of 4800 samples at 48 kHz takes 0.1 s per pass. For T = 2 s it must lose 3 dB, so
        // its gain is 10^-0.15 = 0.708.
        const double len = static_cast<double> (line.length);
        // 60 dB of decay in T seconds.
        line.gain = static_cast<float> (std::pow (10.0, -3.0 * len / (sampleRate * T)));

        // Extra loss at the reference frequency so it decays in Tc: G is the
        // power gain of the one-pole low-pass (1 - p) / (1 - p z^-1) there.
        const double h = std::pow (10.0, -3.0 * len / sampleRate * (1.0 / Tc - 1.0 / T));
        const double G = h * h;
        double p = 0.0;
        // Setting the power gain equal to G gives (1 - G)p^2 - 2(1 - G cosW)p + (1 - G) = 0. The
        // two roots multiply to 1, so the smaller one is the stable pole. For G = 0.5 and cosW =
        // 0.5 it is 0.382. When G is almost 1 the division would fail, and no damping is needed.
        if (1.0 - G > 1.0e-9)
        {
            const double a = 1.0 - G * cosW;
            p = (a - std::sqrt (std::max (0.0, a * a - (1.0 - G) * (1.0 - G)))) / (1.0 - G);
        }
        line.damping = static_cast<float> (std::clamp (p, 0.0, 0.99));
    }
}

// Clears the audio but keeps type, decay, tone and all targets.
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
    // Wet level and fade start at 0, so the reverb glides in after a reset. The shimmer amount
    // starts at its target, and the width takes the next target at once.
    wet.state = 0.0f;
    fade.state = 0.0f;
    shimmerAmount.state = shimmerTarget;
    widthInitialised = false;
}

void FxChamber::resetShimmerPath()
{
    std::fill (shimmerQueue.begin(), shimmerQueue.end(), 0.0f);
    const int size = static_cast<int> (shimmerQueue.size());
    // Before prepare the queue has no storage, and the modulo below would divide by zero.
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
        // At 48 kHz with blocks of 512 the sum is 280 + 512 + 9600 = 10392 samples, less the voice
        // latency. It must be at least one block, because a chunk reads all its return samples
        // before it queues new ones.
        delay = delay < blockSize ? blockSize : std::min (delay, size - 2 * blockSize);
        queueRead = 0;
        queueWrite = delay % size;
        queueCount = delay;
    }
    voice.reset();
    shimmerHighPass.reset();
    shimmerLowPass.reset();
    // Lets process skip this clearing on each further block while the chamber is off.
    shimmerPathClear = true;
    ++shimmerResetCount;
}

void FxChamber::setShimmer (bool shimmerOn)
{
    const float target = shimmerOn ? 1.0f : 0.0f;
    if (target == shimmerTarget)
        return;
    shimmerTarget = target;
    // The decay stretch depends on the shimmer target. The gains change at once, while the audible
    // return is ramped by shimmerAmount.
    updateGains();
}

void FxChamber::setWidthTarget (float target)
{
    widthTarget = target;
    // The first target after a reset applies at once; later ones are approached gradually.
    if (! widthInitialised)
    {
        width.state = target;
        widthInitialised = true;
    }
}

// Works in place on the first one or two channels and leaves any others untouched.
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
    // The delay line is read before it is written, so a delay of 0 would fetch the oldest sample
    // instead of the newest. 1 is therefore the shortest.
    preDelay = preDelay <= 0 ? 1 : std::min (preDelay, static_cast<int> (preDelayLine.size()) - 2);

    // After shimmer is switched off the path keeps running until its ramp has faded, so the return
    // does not break off. Each change of state clears the path, so a restart begins with silence
    // and not with an old return.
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

    // The scratch buffer holds blockSize samples, so longer host blocks are split: 1200 samples at
    // a blockSize of 512 run as 512, 512 and 176.
    for (int start = 0; start < n; start += blockSize)
    {
        const int count = std::min (blockSize, n - start);
        processChunk (left + start, right != nullptr ? right + start : nullptr, numChannels, count, preDelay);
    }

    buffer.setNotClear();
}

// Reads between two neighbouring samples by linear interpolation. With write 100, length 90 and
// modulation 2.25 the position is 7.75: a quarter of sample 7 plus three quarters of sample 8.
float FxChamber::readModulated (const Line& line, double modulation) noexcept
{
    double r = static_cast<double> (line.write) - (static_cast<double> (line.length) + modulation);
    while (r < 0.0)
        r += static_cast<double> (line.capacity);
    int idx = static_cast<int> (r);
    const float frac = static_cast<float> (r - static_cast<double> (idx));
    // Adding the capacity to a tiny negative position can round to the capacity itself, which is
    // one past the end.
    if (idx >= line.capacity)
        idx -= line.capacity;
    const int next = idx + 1 == line.capacity ? 0 : idx + 1;
    const float a = line.buffer[static_cast<size_t> (idx)];
    return a + (line.buffer[static_cast<size_t> (next)] - a) * frac;
}

void FxChamber::processChunk (float* left, float* right, int numChannels, int count, int preDelay)
{
    const double phaseStep = kTwoPi * kModulationHz / sampleRate;
    const double depth = kModulationDepthSeconds * sampleRate;
    const float fadeTarget = on ? 1.0f : 0.0f;
    // A mono buffer collapses the wet signal to its mid, so the single channel carries both taps.
    const float widthGoal = numChannels >= 2 ? widthTarget : 0.0f;
    const int preDelaySize = static_cast<int> (preDelayLine.size());
    const int queueSize = static_cast<int> (shimmerQueue.size());
    float* const scratch = shimmerScratch.data();

    std::array<float, kNumLines> v {};
    modulator.begin (phase, phaseStep);

    for (int i = 0; i < count; ++i)
    {
        const float fd = fade.step (fadeTarget);
        const float wt = wet.step (wetTarget);
        const float shimmer = shimmerAmount.step (shimmerTarget);
        const float w = width.step (widthGoal);

        const float xL = left[i];
        const float xR = right != nullptr ? right[i] : xL;

        // Input: mono sum, high-passed, pre-delayed.
        const float m = inputHighPass.process (0.5f * (xL + xR));
        int readPre = preDelayWrite - preDelay;
        if (readPre < 0)
            readPre += preDelaySize;
        float tankIn = preDelayLine[static_cast<size_t> (readPre)];
        preDelayLine[static_cast<size_t> (preDelayWrite)] = flushTiny (m);
        if (++preDelayWrite == preDelaySize)
            preDelayWrite = 0;

        // Shimmer return from earlier chunks.
        if (shimmerActive)
        {
            float returned = 0.0f;
            if (queueCount > 0)
            {
                returned = shimmerQueue[static_cast<size_t> (queueRead)];
                if (++queueRead == queueSize)
                    queueRead = 0;
                --queueCount;
            }
            tankIn += returned * kShimmerReturnGain * shimmer;
        }

        // Diffusion.
        float u = tankIn;
        for (auto& ap : allpasses)
        {
            int r = ap.write - ap.length;
            if (r < 0)
                r += ap.capacity;
            const float d = ap.buffer[static_cast<size_t> (r)];
            // Feeding back +g and forward -g makes the section an allpass: it smears the echoes in
            // time without changing the level of any steady frequency.
            const float s = flushTiny (u + kAllpassGain * d);
            ap.buffer[static_cast<size_t> (ap.write)] = s;
            if (++ap.write == ap.capacity)
                ap.write = 0;
            u = d - kAllpassGain * s;
        }

        // Slow modulation of two lines; the other six read whole samples.
        double first = 0.0, second = 0.0;
        modulator.next (phase, first, second);

        float sum = 0.0f;
        for (size_t k = 0; k < lines.size(); ++k)
        {
            const auto& line = lines[k];
            if (k == 1 || k == 5)
                v[k] = readModulated (line, depth * (k == 1 ? first : second));
            else
                v[k] = line.buffer[static_cast<size_t> (wrapBack (line.write - line.length, line.capacity))];
            sum += v[k];
        }

        // Householder reflection, loss, damping and the diffused input.
        const float S = 0.25f * sum;
        for (size_t k = 0; k < lines.size(); ++k)
        {
            auto& line = lines[k];
            const float y = (v[k] - S) * line.gain;
            line.dampState = flushTiny (y + line.damping * (line.dampState - y));
            line.buffer[static_cast<size_t> (line.write)] = flushTiny (line.dampState + kInputSigns[k] * u);
            if (++line.write == line.capacity)
                line.write = 0;
        }

        // The two taps use different lines and signs to set left and right apart. v[2] enters them
        // with opposite signs, so it drops out of the mean sent to the shimmer.
        const float A = 0.5f * (v[0] + v[2] - v[3] + v[5] + v[6]);
        const float Bo = 0.5f * (v[1] - v[2] + v[4] + v[5] + v[7]);
        if (shimmerActive)
            scratch[i] = 0.5f * (A + Bo);

        float wetL = dcBlocker[0].process (outputLowPass[0].process (toneLowPass[0].process (A + kCrossFeed * Bo))) * outputTrim;
        float wetR = dcBlocker[1].process (outputLowPass[1].process (toneLowPass[1].process (Bo + kCrossFeed * A))) * outputTrim;

        // Width scales the distance from the mid: 0.6 and 0.2 at w = 0.5 become 0.5 and 0.3. At 1
        // they stay as they are, at 0 both are 0.4.
        const float mid = 0.5f * (wetL + wetR);
        wetL = mid + (wetL - mid) * w;
        wetR = mid + (wetR - mid) * w;

        // The dry part keeps full level at any fade value, since this comes to xL + fd * wt *
        // wetL. At fd = 0 the input passes through.
        left[i] = xL * (1.0f - fd) + fd * (xL + wt * wetL);
        if (right != nullptr)
            right[i] = xR * (1.0f - fd) + fd * (xR + wt * wetR);
    }

    if (! shimmerActive)
        return;

    // The chunk's tank output: band-limited, an octave up, softly limited and
    // queued for later chunks.
    shimmerPathClear = false;
    for (int i = 0; i < count; ++i)
        scratch[i] = shimmerLowPass.process (shimmerHighPass.process (scratch[i]));
    // Without a prepared voice silence is queued, so the queue keeps its fill level and with it
    // its delay.
    if (voice.isPrepared())
        voice.process (scratch, count);
    else
        std::fill (scratch, scratch + count, 0.0f);

    // Each chunk takes out `count` samples and puts the same number back, which holds the delay
    // constant. If the queue were full, the surplus would be dropped rather than overwrite unread
    // samples.
    const int room = std::min (queueSize - queueCount, count);
    for (int i = 0; i < room; ++i)
    {
        // tanh keeps the return within -1 to 1, however loud the tank gets, which bounds what the
        // shimmer loop can feed back.
        shimmerQueue[static_cast<size_t> (queueWrite)] = flushTiny (std::tanh (scratch[i]));
        if (++queueWrite == queueSize)
            queueWrite = 0;
        ++queueCount;
    }
}
} // namespace gravik::reference
