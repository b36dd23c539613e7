/*
 * Feeds a neural model at its own sample rate from a host stream of another rate and gives back as
 * many samples as it took. process passes the block through inRing, the in-interpolator, the
 * model, outRing and the out-interpolator, with low-pass filters on whichever side has the higher
 * rate. prepare has to come first: it sizes the rings, designs the filters and picks the amount of
 * silence that resetHistory puts into outRing, which fixes the latency. Rings, interpolators and
 * filters together form one history, so they are reset or copied as a set.
 */
#include "NamRateIsland.h"

#include "nam/dsp.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <type_traits>
#include <utility>

namespace
{
// Two biquads with these Q values make a fourth-order Butterworth low-pass.
constexpr float kButterworthQ1 = 0.5411961f;
constexpr float kButterworthQ2 = 1.3065629f;

// The framework's Lagrange interpolator outputs, for output i, the input at
// position i * step - 2 (its history starts at position 1.0, centred two
// samples behind the newest input).
constexpr double kInterpolatorDelay = 2.0;

// The in-interpolator keeps this many host samples back as look-ahead.
constexpr std::size_t kLookAhead = 8;

// Frequency at which the delay is measured: the middle of the guitar band.
constexpr double kDelayReferenceHz = 1000.0;

// The result is in samples at the given rate. The five coefficients are read as b0, b1, b2, a1,
// a2, with a0 already divided out.
double groupDelaySamples (const juce::dsp::IIR::Coefficients<float>& c, double hz, double rate)
{
    // Phase derivative of H(e^jw) by a central difference.
    const auto* k = c.coefficients.begin();
    const auto phaseAt = [k] (double w)
    {
        const std::complex<double> z1 = std::polar (1.0, -w), z2 = std::polar (1.0, -2.0 * w);
        const auto num = double (k[0]) + double (k[1]) * z1 + double (k[2]) * z2;
        const auto den = 1.0 + double (k[3]) * z1 + double (k[4]) * z2;
        return std::arg (num / den);
    };
    const double w = 2.0 * juce::MathConstants<double>::pi * hz / rate;
    const double dw = 1.0e-4;
    double dphi = phaseAt (w + dw) - phaseAt (w - dw);
    // std::arg jumps by 2 pi where the phase wraps, so the difference is brought back to within
    // half a turn; otherwise a wrap between the two points would read as a huge delay.
    while (dphi > juce::MathConstants<double>::pi)
        dphi -= 2.0 * juce::MathConstants<double>::pi;
    while (dphi < -juce::MathConstants<double>::pi)
        dphi += 2.0 * juce::MathConstants<double>::pi;
    return -dphi / (2.0 * dw);
}
} // namespace

void NamRateIsland::MirroredRing::allocate (std::size_t newCapacity)
{
    capacity = newCapacity;
    storage.assign (2 * newCapacity, 0.0f);
    readIndex = 0;
    fill = 0;
}

void NamRateIsland::MirroredRing::clear() noexcept
{
    std::fill (storage.begin(), storage.end(), 0.0f);
    readIndex = 0;
    fill = 0;
}

// n must not exceed freeSpace, which process checks beforehand. With capacity 8 and readIndex 6,
// reading 4 samples runs through 6, 7, 8 and 9, where 8 and 9 are the copies of 0 and 1.
void NamRateIsland::MirroredRing::write (const float* samples, std::size_t n) noexcept
{
    std::size_t w = (readIndex + fill) % capacity;
    for (std::size_t i = 0; i < n; ++i)
    {
        storage[w] = samples[i];
        storage[w + capacity] = samples[i];
        if (++w == capacity)
            w = 0;
    }
    fill += n;
}

void NamRateIsland::MirroredRing::writeSilence (std::size_t n) noexcept
{
    std::size_t w = (readIndex + fill) % capacity;
    for (std::size_t i = 0; i < n; ++i)
    {
        storage[w] = 0.0f;
        storage[w + capacity] = 0.0f;
        if (++w == capacity)
            w = 0;
    }
    fill += n;
}

void NamRateIsland::MirroredRing::consume (std::size_t n) noexcept
{
    // Limited because fill is unsigned and would wrap to a huge count.
    n = std::min (n, fill);
    readIndex = (readIndex + n) % capacity;
    fill -= n;
}

double NamRateIsland::filterGroupDelay (double atHz) const
{
    double delay = 0.0;
    if (filterAtHostRate)
        for (const auto* f : { &preFilter1, &preFilter2, &postFilter1, &postFilter2 })
            delay += groupDelaySamples (*f->coefficients, atHz, hostRate);
    // One model-rate sample lasts inStep host samples, so this delay is scaled to keep the sum in
    // host samples.
    if (filterAtModelRate)
        for (const auto* f : { &modelFilter1, &modelFilter2 })
            delay += groupDelaySamples (*f->coefficients, atHz, modelRate) * inStep;
    return delay;
}

void NamRateIsland::prepare (double newHostRate, double newModelRate, int maxBlock)
{
    hostRate = newHostRate > 1.0 && std::isfinite (newHostRate) ? newHostRate : 48000.0;
    modelRate = newModelRate > 1.0 && std::isfinite (newModelRate) ? newModelRate : 48000.0;
    active = std::abs (hostRate - modelRate) > 0.5;

    inRing = {};
    outRing = {};
    work = {};
    inInterpolator.reset();
    outInterpolator.reset();
    latency = 0;
    primeSamples = 0;
    dropouts = 0;
    filterAtHostRate = false;
    filterAtModelRate = false;

    if (! active)
        return;

    inStep = hostRate / modelRate;
    outStep = modelRate / hostRate;

    const auto d = static_cast<std::size_t> (std::max (maxBlock, 64));
    // For 96000 over 48000 and blocks of 512, outStep is 0.5 and h is 1024, four blocks' worth of
    // model samples. work then holds 1056, inRing 4160 and outRing 2176.
    const auto h = static_cast<std::size_t> (std::ceil (4.0 * static_cast<double> (d) * outStep));
    work.assign (h + 32, 0.0f);
    inRing.allocate (8 * d + 64);
    outRing.allocate (2 * h + 128);

    using Coefficients = juce::dsp::IIR::Coefficients<float>;
    // Filtering happens at the higher rate, where content above half the lower rate can be removed
    // before it folds. A 44100 host with a 48000 model gets a cutoff of 0.45 * 44100 = 19845 Hz.
    if (hostRate > modelRate)
    {
        filterAtHostRate = true;
        const double cutoff = std::min (0.45 * modelRate, 21500.0);
        preFilter1.coefficients = Coefficients::makeLowPass (hostRate, cutoff, kButterworthQ1);
        preFilter2.coefficients = Coefficients::makeLowPass (hostRate, cutoff, kButterworthQ2);
        postFilter1.coefficients = Coefficients::makeLowPass (hostRate, cutoff, kButterworthQ1);
        postFilter2.coefficients = Coefficients::makeLowPass (hostRate, cutoff, kButterworthQ2);
    }
    else
    {
        filterAtModelRate = true;
        const double cutoff = std::min (0.45 * hostRate, 21500.0);
        modelFilter1.coefficients = Coefficients::makeLowPass (modelRate, cutoff, kButterworthQ1);
        modelFilter2.coefficients = Coefficients::makeLowPass (modelRate, cutoff, kButterworthQ2);
    }

    // The output side never runs dry if it starts with at least this much
    // silence: the in-interpolator lags the input by up to the look-ahead plus
    // one step, and each side rounds by up to a sample per call.
    const auto minimumPrime = static_cast<std::size_t> (std::ceil ((kLookAhead + 1.0 + inStep) * outStep)) + 14;

    // Delay in host samples for a given priming: the primed model samples and
    // the out-interpolator's two model samples, the in-interpolator's two host
    // samples, and the filters.
    const double fixedDelay = kInterpolatorDelay + filterGroupDelay (kDelayReferenceHz);
    const auto delayFor = [&] (std::size_t prime)
    { return (static_cast<double> (prime) + kInterpolatorDelay) * inStep + fixedDelay; };

    // Choose, among a few primings, the one whose delay is closest to a whole
    // number of host samples, so the reported latency is the real delay.
    primeSamples = minimumPrime;
    // An error is at most 0.5, so the first priming is always accepted. At 96000 over 48000 each
    // extra primed sample adds exactly 2 host samples and the fraction stays put; the small
    // tolerance then keeps the shortest priming, 20.
    double bestError = 1.0;
    for (std::size_t prime = minimumPrime; prime < minimumPrime + 64; ++prime)
    {
        const double delay = delayFor (prime);
        const double error = std::abs (delay - std::round (delay));
        if (error < bestError - 1.0e-9)
        {
            bestError = error;
            primeSamples = prime;
        }
    }
    latency = static_cast<int> (std::lround (delayFor (primeSamples)));

    resetHistory();
}

void NamRateIsland::resetHistory() noexcept
{
    inInterpolator.reset();
    outInterpolator.reset();
    for (auto* f : { &preFilter1, &preFilter2, &postFilter1, &postFilter2, &modelFilter1, &modelFilter2 })
        f->reset();
    // An inactive island has rings of capacity 0, and writeSilence takes a remainder by the
    // capacity.
    if (! active)
        return;
    inRing.clear();
    outRing.clear();
    // Without this silence the first calls would run dry and the delay would not match latency.
    outRing.writeSilence (primeSamples);
}

bool NamRateIsland::copyHistoryFrom (const NamRateIsland& other) noexcept
{
    // The interpolators hold plain numbers: a byte copy is a copy.
    static_assert (std::is_trivially_copyable_v<juce::LagrangeInterpolator>);
    // Equal sizes keep the copies below within their buffers and free of allocation. Coefficients
    // and latency are not copied, so both islands must have been prepared with the same rates.
    if (other.active != active || other.primeSamples != primeSamples
        || other.inRing.storage.size() != inRing.storage.size() || other.outRing.storage.size() != outRing.storage.size())
        return false;
    if (&other == this || ! active)
        return true;

    std::memcpy (static_cast<void*> (&inInterpolator), &other.inInterpolator, sizeof (inInterpolator));
    std::memcpy (static_cast<void*> (&outInterpolator), &other.outInterpolator, sizeof (outInterpolator));
    const std::array<std::pair<Section*, const Section*>, 6> sections { { { &preFilter1, &other.preFilter1 },
                                                                          { &preFilter2, &other.preFilter2 },
                                                                          { &postFilter1, &other.postFilter1 },
                                                                          { &postFilter2, &other.postFilter2 },
                                                                          { &modelFilter1, &other.modelFilter1 },
                                                                          { &modelFilter2, &other.modelFilter2 } } };
    for (auto [to, from] : sections)
    {
        to->s1 = from->s1;
        to->s2 = from->s2;
    }
    for (auto [to, from] : { std::pair { &inRing, &other.inRing }, std::pair { &outRing, &other.outRing } })
    {
        std::copy (from->storage.begin(), from->storage.end(), to->storage.begin());
        to->readIndex = from->readIndex;
        to->fill = from->fill;
    }
    return true;
}

void NamRateIsland::runModel (nam::DSP& model, float* samples, int numSamples) noexcept
{
    // At least 1, since a reported size of 0 would keep the loop from advancing. With a size of
    // 512, 1000 samples run as 512 and then 488.
    const int piece = std::max (1, model.GetMaxBufferSize());
    for (int start = 0; start < numSamples; start += piece)
    {
        float* channel = samples + start;
        model.process (&channel, &channel, std::min (piece, numSamples - start));
    }
}

void NamRateIsland::process (nam::DSP& model, float* samples, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    if (! active)
    {
        runModel (model, samples, numSamples);
        return;
    }

    const auto n = static_cast<std::size_t> (numSamples);
    const auto silence = [&]
    {
        std::fill (samples, samples + n, 0.0f);
        ++dropouts;
    };

    if (filterAtHostRate)
        for (std::size_t i = 0; i < n; ++i)
            samples[i] = preFilter2.processSample (preFilter1.processSample (samples[i]));

    // Checked before writing, because fill beyond capacity would make the unsigned freeSpace wrap.
    if (inRing.freeSpace() < n)
    {
        silence();
        return;
    }
    inRing.write (samples, n);

    if (inRing.fill > kLookAhead)
    {
        // Holds back kLookAhead samples for the interpolator. At 96000 over 48000 a first block of
        // 512 gives (512 - 8) / 2 = 252 model samples; a block too small to give one leaves its
        // input waiting in the ring.
        auto m = static_cast<std::size_t> (std::floor (static_cast<double> (inRing.fill - kLookAhead) / inStep));
        m = std::min (m, work.size());
        if (m >= 1)
        {
            // The interpolator needs one contiguous run, which the mirrored storage provides. It
            // returns how many samples it took and keeps the leftover fraction of a step for the
            // next call.
            const int used = inInterpolator.process (inStep, inRing.readPointer(), work.data(), static_cast<int> (m));
            inRing.consume (static_cast<std::size_t> (used));

            runModel (model, work.data(), static_cast<int> (m));

            if (filterAtModelRate)
                for (std::size_t i = 0; i < m; ++i)
                    work[i] = modelFilter2.processSample (modelFilter1.processSample (work[i]));

            if (outRing.freeSpace() < m)
            {
                silence();
                return;
            }
            outRing.write (work.data(), m);
        }
    }

    // Continuing that example, 256 + 8 = 264 samples are needed, and 20 primed plus 252 new ones
    // make 272, so the block can be filled. The margin keeps the interpolator within valid
    // samples.
    const auto needed = static_cast<std::size_t> (std::ceil (static_cast<double> (n) * outStep)) + kLookAhead;
    if (outRing.fill < needed)
    {
        silence();
    }
    else
    {
        const int used = outInterpolator.process (outStep, outRing.readPointer(), samples, numSamples);
        outRing.consume (static_cast<std::size_t> (used));
    }

    // Removes the images that upsampling leaves above the model's band. These filters also run
    // after a dry output side, so their state carries on through the silence.
    if (filterAtHostRate)
        for (std::size_t i = 0; i < n; ++i)
            samples[i] = postFilter2.processSample (postFilter1.processSample (samples[i]));
}
