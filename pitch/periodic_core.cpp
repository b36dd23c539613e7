/*
 * Sizes the ring buffers, tracks the period of the input and moves the spare read head when an
 * attack arrives. prepare must run first, since it allocates the rings and derives the lengths the
 * other methods index with. analyseSample then calls decimationStep once per block of `decimation`
 * samples, which feeds two onset detectors and, every estimateHop blocks, a period estimate. The
 * result reaches renderSample through shared fields: `period` sets how far a head jumps, and
 * resyncPending with resyncOffset makes it call tryResync. The write index and samplesSeen advance
 * only at the end of renderSample, so the analysis sees the current sample at writeIndex.
 */
#include "pitch/periodic_core.h"
#include "pitch/sample_engine.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <numbers>

namespace halvex::pitch::detail
{
long nearestInt (double x)
{
    return std::lround (x);
}

namespace
{
    // Clears a state that is not finite or too small to matter. Filter
    // states that decay in silence would otherwise sink into subnormal
    // numbers and stay there (a one-pole step of a subnormal rounds back to
    // itself), slowing every later sample; a NaN or infinity from the input
    // would otherwise stick in the filters for good.
    inline void clearIfNegligibleOrInvalid (float& v, float floor)
    {
        const float m = std::fabs (v);
        // The test is negated so that a NaN, for which both comparisons are false, is cleared too;
        // the FLT_MAX bound catches infinities.
        if (! (m >= floor && m <= FLT_MAX))
            v = 0.0f;
    }

    inline double normalised (double dot, double energyA, double energyB)
    {
        // A silent lagged window scores -1, the worst correlation, instead of dividing by almost
        // zero. Callers check energyA themselves before they correlate.
        if (energyB < 1e-12)
            return -1.0;
        return dot / std::sqrt (energyA * energyB);
    }
} // namespace

void PeriodicCore::prepare (double rate, int numChannels)
{
    // Writing the test as a negated `> 0.0` rejects NaN along with zero and negative rates.
    if (! (rate > 0.0) || ! std::isfinite (rate))
    {
        resetState();
        prepared = false;
        return;
    }

    sampleRate = std::clamp (rate, kMinSampleRate, kMaxSampleRate);
    channels = numChannels < 2 ? 1 : 2;

    defaultPeriod = 0.024 * sampleRate;
    maxPeriod = 0.06 * sampleRate;

    // At 48 kHz the crossfade is 96 samples and the minimum read distance 100. The distance
    // exceeds the fade length so that a head still has input ahead of it for interpolation.
    crossfadeLength = static_cast<int> (std::max (8L, nearestInt (0.002 * sampleRate)));
    minReadDistance = crossfadeLength + 4;

    // The ring covers at least 160 ms, more than the 60 ms longest period plus the roughly 32 ms
    // correlation window that refineRawPeriod reads back. At 48 kHz that is about 7936 samples,
    // rounded up to 8192. The size must be a power of two because positions are wrapped with
    // ringMask.
    const auto wanted = static_cast<std::uint64_t> (0.16 * sampleRate) + 256u;
    std::uint64_t size = 1;
    while (size < wanted)
        size <<= 1;
    ringMask = size - 1;
    for (auto& ring : inputRing)
        ring.assign (static_cast<std::size_t> (size), 0.0f);

    // At 44.1 kHz the factor is 11 and the decimated rate about 4009 Hz, which gives minLag 9,
    // maxLag 240 and an estimate every 64 blocks, about 16 ms.
    decimation = static_cast<int> (std::max (1L, nearestInt (sampleRate / 4000.0)));
    decimatedRate = sampleRate / decimation;

    minLag = std::max (2, static_cast<int> (std::ceil (0.002 * decimatedRate)));
    maxLag = std::min (kMaxSearchLag, static_cast<int> (std::floor (0.06 * decimatedRate)));
    estimateHop = static_cast<int> (std::max (8L, nearestInt (0.016 * decimatedRate)));

    constexpr double twoPi = 2.0 * std::numbers::pi;
    // Filters that run on every input sample take their coefficient from sampleRate, while the
    // followers run once per block and take theirs from decimatedRate. Mixing the two up would
    // shift the time constants by the decimation factor.
    antiAliasCoef = static_cast<float> (1.0 - std::exp (-twoPi * 900.0 / sampleRate));
    lfFastCoef = static_cast<float> (1.0 - std::exp (-1.0 / (0.002 * decimatedRate)));
    lfSlowCoef = static_cast<float> (1.0 - std::exp (-1.0 / (0.03 * decimatedRate)));
    hfCoef = static_cast<float> (1.0 - std::exp (-twoPi * 1800.0 / sampleRate));
    hfFastCoef = static_cast<float> (1.0 - std::exp (-1.0 / (0.001 * decimatedRate)));
    hfSlowCoef = static_cast<float> (1.0 - std::exp (-1.0 / (0.012 * decimatedRate)));

    for (int i = 0; i < kWindowTableSize - 1; ++i)
    {
        const double s = std::sin (i * std::numbers::pi / 4096.0);
        windowTable[i] = static_cast<float> (s * s);
    }
    // Stored as an exact 1.0, and also the right-hand neighbour that the interpolation below reads
    // when j is 2047.
    windowTable[kWindowTableSize - 1] = 1.0f;

    crossfadeTable.assign (static_cast<std::size_t> (crossfadeLength), 0.0f);
    for (int i = 0; i < crossfadeLength; ++i)
    {
        // Stretches the 2048-step table over the fade. Weights start at 0 and stop just short of
        // 1, because full weight is reached when renderSample swaps the heads after the last step.
        const double p = static_cast<double> (i) / crossfadeLength * 2048.0;
        const int j = std::min (static_cast<int> (std::floor (p)), 2047);
        const double w0 = windowTable[j];
        const double w1 = windowTable[j + 1];
        crossfadeTable[static_cast<std::size_t> (i)] = static_cast<float> (w0 + (w1 - w0) * (p - j));
    }

    // Index 0 holds 0.5, index 12 holds 1.0 and index 24 holds 2.0. applySemitones indexes with
    // semitones + 12 unchecked, so the setting must stay within -12 to 12.
    for (int k = -12; k <= 12; ++k)
        ratioTable[k + 12] = std::pow (2.0, k / 12.0);

    prepared = true;
    // Must come after the sizes and defaultPeriod are set, since the reset clears the new rings
    // and copies defaultPeriod into the tracked period.
    resetState();
}

void PeriodicCore::resetState()
{
    for (auto& ring : inputRing)
        std::fill (ring.begin(), ring.end(), 0.0f);
    for (auto& ch : decimatedRing)
        std::fill (std::begin (ch), std::end (ch), 0.0f);
    for (auto& ch : antiAliasState)
        std::fill (std::begin (ch), std::end (ch), 0.0f);
    hfState[0] = hfState[1] = 0.0f;
    hfAccumulator = hfFast = hfSlow = 0.0f;
    hfHoldoff = 0;
    hfRising = false;
    riseStart = attackCount = lastAttack = 0;
    lfFast = lfSlow = 0.0f;
    writeIndex = 0;
    decimationPhase = decimatedWriteIndex = decimatedCount = 0;
    hopCounter = lfHoldoff = confirmCount = 0;
    activeHead = crossfadeProgress = quickAccepts = lockRetries = 0;
    locked = refineAtEdge = resyncPending = lfArmed = false;
    armedSamples = resyncOffset = 0;
    samplesSeen = onsetCount = 0;
    refineConfidence = 0.0;
    readHead[0] = readHead[1] = 0.0;
    period = candidatePeriod = defaultPeriod;
    pitchRatio = 1.0;
    // No setting in the -12 to 12 range equals 99, so the next applySemitones loads the ratio from
    // the table. headsPending likewise makes the next renderSample place both heads behind the
    // write position.
    appliedSemitones = 99;
    headsPending = true;
    crossfading = false;
}

// ---------------------------------------------------------------------------
// Analysis: once per decimation block

void PeriodicCore::decimationStep()
{
    decimationPhase = 0;

    // Keep the detector states finite and out of the subnormal range. Signal
    // states below 1e-20 and powers below 1e-30 lie far under every detection
    // threshold, so clearing them changes no decision.
    for (int c = 0; c < channels; ++c)
    {
        // Runs before the last filter stage is copied into decimatedRing below, so a NaN held in
        // the filter state does not enter the decimated history.
        for (auto& s : antiAliasState[c])
            clearIfNegligibleOrInvalid (s, 1e-20f);
        clearIfNegligibleOrInvalid (hfState[c], 1e-20f);
    }
    clearIfNegligibleOrInvalid (hfAccumulator, 1e-30f);

    // Dividing by the block length gives a mean energy, so the thresholds below do not depend on
    // the sample rate.
    const float e = hfAccumulator / static_cast<float> (decimation);
    hfAccumulator = 0.0f;

    hfFast += hfFastCoef * (e - hfFast);
    hfSlow += hfSlowCoef * (e - hfSlow);
    clearIfNegligibleOrInvalid (hfFast, 1e-30f);
    clearIfNegligibleOrInvalid (hfSlow, 1e-30f);

    const bool rising = e > 2.0f * hfSlow && e > 1e-12f;
    if (rising && ! hfRising)
    {
        // samplesSeen is still the index of the current sample, the last one of the block, so the
        // block began decimation - 1 earlier. With a factor of 12 and samplesSeen at 1199, the
        // rise is dated to 1188.
        const auto back = static_cast<std::uint64_t> (decimation - 1);
        riseStart = samplesSeen >= back ? samplesSeen - back : 0;
    }
    hfRising = rising;

    if (hfHoldoff > 0)
        --hfHoldoff;

    // Pick attack: a burst of high-band energy. It only marks an attack, and
    // only once a note has been seen since reset.
    if (hfFast > 1e-10f && hfFast > 6.0f * hfSlow && hfHoldoff == 0)
    {
        // The holdoff counts blocks, not samples: 20 ms is 80 blocks at a decimated rate of 4000
        // Hz. onsetCount is raised further down, so the pick of the very first note is not marked
        // here.
        hfHoldoff = static_cast<int> (0.02 * decimatedRate);
        if (onsetCount > 0)
        {
            const std::uint64_t since = rising ? samplesSeen - riseStart : 0;
            markAttack (static_cast<int> (std::min<std::uint64_t> (since, std::numeric_limits<int>::max())));
        }
    }

    float power = 0.0f;
    for (int c = 0; c < channels; ++c)
    {
        const float s4 = antiAliasState[c][3];
        decimatedRing[c][decimatedWriteIndex] = s4;
        power += s4 * s4;
    }
    decimatedWriteIndex = (decimatedWriteIndex + 1) & (kDecimatedSize - 1);
    // The count saturates at kDecimatedSize, when the ring is full.
    const int countBefore = std::min (decimatedCount, kDecimatedSize - 1);
    decimatedCount = countBefore + 1;

    lfFast += lfFastCoef * (power - lfFast);
    lfSlow += lfSlowCoef * (power - lfSlow);
    clearIfNegligibleOrInvalid (lfFast, 1e-30f);
    clearIfNegligibleOrInvalid (lfSlow, 1e-30f);

    if (power > 1e-10f && power > 2.0f * lfSlow)
    {
        if (! lfArmed)
        {
            // Starts counting samples at the moment the power begins to rise; analyseSample
            // advances the count. When the follower crosses its threshold some blocks later, the
            // count tells markAttack how long ago the attack began.
            armedSamples = 0;
            lfArmed = true;
        }
    }
    else
    {
        lfArmed = false;
    }

    if (lfHoldoff > 0)
        --lfHoldoff;

    // Note onset: the low-band power jumps well above its slow follower.
    if (lfFast > 1e-8f && lfFast > 8.0f * lfSlow && lfHoldoff == 0)
    {
        // The old note's period no longer applies, so jumps use the default until two new
        // estimates agree. The 50 ms holdoff also suspends estimates, by which time the newest
        // 128-point window, about 32 ms long, lies wholly after the onset.
        period = defaultPeriod;
        lfHoldoff = static_cast<int> (0.05 * decimatedRate);
        confirmCount = 0;
        locked = false;
        lockRetries = 0;
        ++onsetCount;
        markAttack (lfArmed ? armedSamples : 0);
    }

    if (++hopCounter >= estimateHop)
    {
        hopCounter = 0;
        if (lfFast < 1e-12f)
        {
            period = defaultPeriod;
            locked = false;
            // The count condition guarantees one full window plus the shortest lag, so the search
            // in estimatePeriod has at least one lag to try.
            lockRetries = 0;
        }
        else if (lfHoldoff <= 0 && countBefore >= minLag + kCorrelationLength - 1)
        {
            if (channels == 1)
                estimatePeriod<1>();
            else
                estimatePeriod<2>();
        }
    }
}

void PeriodicCore::markAttack (int samplesSinceAttack)
{
    const auto n = static_cast<std::uint64_t> (std::max (samplesSinceAttack, 0));
    const std::uint64_t position = n > samplesSeen ? 0 : samplesSeen - n;

    // At most one attack per 20 ms.
    if (attackCount > 0 && position < static_cast<std::uint64_t> (0.02 * sampleRate) + lastAttack)
        return;

    lastAttack = position;
    ++attackCount;

    // A downward shift re-syncs on every attack; an upward one from the
    // second attack on (the first one after reset finds the heads already
    // placed behind it).
    if (pitchRatio < 1.0 || (pitchRatio > 1.0 && attackCount >= 2))
    {
        resyncPending = true;
        // The age is measured from the current sample. renderSample increases it for as long as a
        // running crossfade delays the re-sync.
        resyncOffset = static_cast<int> (n);
    }
}

// ---------------------------------------------------------------------------
// Synthesis: re-placing the second head at an attack

void PeriodicCore::tryResync()
{
    const double r = pitchRatio;
    const double k = 1.0 - r;
    const double f = crossfadeLength;
    const double g = minReadDistance;
    const int a = activeHead;
    const int b = 1 - a;

    const double o = resyncOffset;
    const double delay = 0.0085 * sampleRate; // the attack is heard this long after it entered
    const double da = headDistance (a);
    // A head whose distance is no larger than the age of the attack has already reached it, and
    // re-placing the other head would play the attack again. An upward shift also refuses when the
    // active head would get there during the fade.
    const bool passed = attackCount >= 2 && o >= da;
    const bool refused = k > 0.0 ? passed : (passed || da - o <= (f - 1.0) * r + 1.0);

    // The fade must finish before the attack is due to be heard, or the attack would be blurred
    // across both heads.
    if (! refused && delay - o > f)
    {
        // A head placed at this distance reaches the attack `delay` samples
        // after the attack entered.
        const double t = o * k + r * delay;
        // An upward head gains on the input during the fade, so its distance at the end of the
        // fade must still be at least the minimum.
        if (std::min (k, 0.0) * f + t >= g)
        {
            readHead[b] = wrap (static_cast<double> (writeIndex) - t);
            crossfading = true;
            crossfadeProgress = 0;
        }
    }
    // Cleared on refusal as well, so each marked attack gets a single attempt.
    resyncPending = false;
}

// ---------------------------------------------------------------------------
// Period tracking

double PeriodicCore::correlationDot (const double* a, const double* b)
{
    // Four partial sums let the compiler keep several products in flight.
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    // Reads up to i + 3, so kCorrelationLength must stay a multiple of four.
    for (int i = 0; i < kCorrelationLength; i += 4)
    {
        s0 += a[i] * b[i];
        s1 += a[i + 1] * b[i + 1];
        s2 += a[i + 2] * b[i + 2];
        s3 += a[i + 3] * b[i + 3];
    }
    return (s0 + s1) + (s2 + s3);
}

// Refines a period to a fraction of a raw sample around p. The window points are `decimation`
// samples apart, which covers the same time span as the coarse search at the same cost, but the
// lag moves in single raw samples. Besides the returned period it sets refineConfidence and
// refineAtEdge for estimatePeriod.
template <int N>
double PeriodicCore::refineRawPeriod (double p, bool narrow)
{
    const std::uint64_t mask = ringMask;
    const auto step = static_cast<std::uint64_t> (decimation);

    std::uint64_t index[kCorrelationLength];
    double x[N][kCorrelationLength];
    double e0 = 0.0;
    for (int i = 0; i < kCorrelationLength; ++i)
    {
        index[i] = (writeIndex - static_cast<std::uint64_t> (i) * step) & mask;
        for (int c = 0; c < N; ++c)
        {
            const double v = inputRing[c][index[i]];
            x[c][i] = v;
            e0 += v * v;
        }
    }
    if (e0 < 1e-12)
        return p;

    const long centre = nearestInt (p);
    // Slot 0 is one lag below the widest search, leaving a neighbour on each side for the
    // parabola. A factor of 12 uses 27 slots.
    const long first = centre - decimation - 1;
    double cache[kRefineCacheSize];
    bool known[kRefineCacheSize] = {};

    auto correlation = [&] (long lag) {
        const auto slot = static_cast<std::size_t> (lag - first);
        if (! known[slot])
        {
            const auto shift = static_cast<std::uint64_t> (lag);
            double lagged[kCorrelationLength];
            double dot = 0.0, energy = 0.0;
            for (int c = 0; c < N; ++c)
            {
                const float* ring = inputRing[c].data();
                for (int i = 0; i < kCorrelationLength; ++i)
                {
                    const double v = ring[(index[i] - shift) & mask];
                    lagged[i] = v;
                    energy += v * v;
                }
                dot += correlationDot (x[c], lagged);
            }
            cache[slot] = normalised (dot, e0, energy);
            known[slot] = true;
        }
        return cache[slot];
    };

    const long longest = static_cast<long> (maxPeriod);
    auto search = [&] (long radius) {
        long best = centre;
        double bestValue = correlation (centre);
        for (long k = centre - radius; k <= centre + radius; ++k)
        {
            if (k < 4 || k > longest)
                continue;
            const double v = correlation (k);
            if (v > bestValue)
            {
                best = k;
                bestValue = v;
            }
        }
        return best;
    };

    const long radius = narrow ? std::min (decimation, 2) : decimation;
    // The narrow search tries two lags either side, enough for a steady note. It widens when the
    // peak sits on its border or correlates below 0.92; lags already computed come from the cache.
    long best = search (radius);
    if (narrow && radius < decimation
        && (best <= centre - radius || best >= centre + radius || correlation (best) < 0.92))
        best = search (decimation);

    const double y0 = correlation (best - 1);
    const double y1 = correlation (best);
    const double y2 = correlation (best + 1);
    const double d = y0 - 2.0 * y1 + y2;
    // Vertex of the parabola through three neighbouring correlations, taken only where it curves
    // downwards. For 0.90, 0.96 and 0.94, d is -0.08, delta is 0.25 and the interpolated peak is
    // 0.9625.
    const double delta = d < -1e-8 ? std::clamp (0.5 * (y0 - y2) / d, -0.5, 0.5) : 0.0;
    refineConfidence = y1 - 0.25 * (y0 - y2) * delta;
    // A peak on the border may continue outside the searched range, so estimatePeriod does not
    // accept it as near.
    refineAtEdge = best <= centre - decimation || best >= centre + decimation;
    return static_cast<double> (best) + delta;
}

// Updates period, candidatePeriod and locked from the current history. A locked period is first
// only refined; otherwise the decimated history is searched, the winner is refined on the raw
// input, and a new period must be confirmed by a second estimate before it takes effect.
template <int N>
void PeriodicCore::estimatePeriod()
{
    // 1. Quick path: a locked period that still refines well is kept.
    const double previous = period;
    double t = previous;
    double u = -1.0;
    bool near = false;
    bool strong = false;
    if (locked)
    {
        t = refineRawPeriod<N> (previous, true);
        u = refineConfidence;
        near = ! refineAtEdge && u >= 0.85 && std::abs (t - previous) < decimation;
        strong = near && u >= 0.92;
        // Seven quick accepts in a row are allowed, then the full search runs even for a strong
        // lock, so a better period is eventually noticed.
        if (strong && quickAccepts <= 6)
        {
            period = candidatePeriod = t;
            lockRetries = 0;
            ++quickAccepts;
            return;
        }
    }

    // 2. Full search on the decimated history.
    quickAccepts = 0;

    const int end = std::min (decimatedCount - kCorrelationLength, maxLag);
    if (end < -(kCorrelationLength - 1))
        return;

    constexpr int capacity = kMaxSearchLag + kCorrelationLength;
    const int available = end + kCorrelationLength;
    const int used = std::max (available, kCorrelationLength);
    double x[N][capacity];
    double energy[capacity + 1];
    energy[0] = 0.0;
    for (int i = 0; i < used; ++i)
    {
        double e = 0.0;
        for (int c = 0; c < N; ++c)
        {
            // Stored newest first, so the window delayed by a lag is simply x + lag.
            const double v = i < available ? decimatedRing[c][(decimatedWriteIndex - 1 - i) & (kDecimatedSize - 1)] : 0.0;
            x[c][i] = v;
            e += v * v;
        }
        // Running sums give the energy of any lagged window as one subtraction instead of 128
        // additions.
        energy[i + 1] = energy[i] + e;
    }
    const double e0 = energy[kCorrelationLength];
    if (e0 < 1e-12)
        return;

    double cache[kMaxSearchLag + 1];
    bool known[kMaxSearchLag + 1] = {};
    auto correlation = [&] (int lag) {
        if (! known[lag])
        {
            double dot = 0.0;
            for (int c = 0; c < N; ++c)
                dot += correlationDot (x[c], x[c] + lag);
            cache[lag] = normalised (dot, e0, energy[lag + kCorrelationLength] - energy[lag]);
            known[lag] = true;
        }
        return cache[lag];
    };

    // Coarse scan over every second lag, keeping the four best (shorter lag
    // first among equal values).
    double topValue[4] = { -2.0, -2.0, -2.0, -2.0 };
    int topLag[4] = { 0, 0, 0, 0 };
    for (int lag = minLag; lag <= end; lag += 2)
    {
        const double v = correlation (lag);
        for (int rank = 0; rank < 4; ++rank)
        {
            if (v > topValue[rank])
            {
                for (int m = 3; m > rank; --m)
                {
                    topValue[m] = topValue[m - 1];
                    topLag[m] = topLag[m - 1];
                }
                topValue[rank] = v;
                topLag[rank] = lag;
                break;
            }
        }
    }

    // Hill climb and parabolic interpolation around each; near-ties go to
    // the shorter period.
    double bestLag = defaultPeriod / decimation;
    double bestValue = -2.0;
    for (int rank = 0; rank < 4; ++rank)
    {
        // Entries still at -2 were never filled.
        if (topValue[rank] < -1.0)
            continue;
        int lag = topLag[rank];
        double v = correlation (lag);
        // The upper limit follows `lag` as it improves, so the climb can go on past the first two
        // steps upwards; downwards it reaches two lags. This also picks up the odd lags the coarse
        // scan may skip.
        for (int k = std::max (lag - 2, minLag); k <= std::min (lag + 2, end); ++k)
        {
            const double ck = correlation (k);
            if (ck > v)
            {
                lag = k;
                v = ck;
            }
        }
        double delta = 0.0;
        if (minLag < lag && lag < end)
        {
            const double y0 = correlation (lag - 1);
            const double y2 = correlation (lag + 1);
            const double d = y0 - 2.0 * v + y2;
            if (d < -1e-8)
                delta = std::clamp (0.5 * (y0 - y2) / d, -0.5, 0.5);
        }
        // A signal that repeats every 40 lags also matches at 80. If 80 scores 0.950 and 40 scores
        // 0.947, the difference is within 0.005 and 40 wins.
        if (v > bestValue + 0.005 || (v >= bestValue - 0.005 && lag + delta < bestLag))
        {
            bestLag = lag + delta;
            bestValue = v;
        }
    }

    if (bestValue < 0.8)
    {
        // No clear periodicity: keep a locked period while it still refines well.
        if (near && strong)
        {
            period = candidatePeriod = t;
            locked = true;
            quickAccepts = 0;
            lockRetries = 0;
        }
        else if (near && lockRetries <= 1)
        {
            period = candidatePeriod = t;
            locked = true;
            // A weaker refinement keeps the lock for at most two such estimates. Setting the count
            // to 7 bars the quick path, so the next estimate searches in full again.
            quickAccepts = 7;
            ++lockRetries;
        }
        else
        {
            period = defaultPeriod;
            confirmCount = 0;
            locked = false;
            lockRetries = 0;
        }
        return;
    }

    // This overwrites refineConfidence, which is why the value for the locked period was saved in
    // u.
    const double refined = refineRawPeriod<N> (bestLag * decimation, false);
    const long multiple = nearestInt (refined / t);

    // Octave guard: a multiple of the locked period that correlates no
    // better does not replace it.
    if (multiple >= 2 && strong && std::abs (refined - multiple * t) <= 0.01 * refined
        && refineConfidence <= u + 0.005)
    {
        period = candidatePeriod = t;
        locked = true;
        quickAccepts = 0;
        lockRetries = 0;
        return;
    }

    lockRetries = 0;
    // Two successive estimates must agree within 1.5 ms, 72 samples at 48 kHz, before the period
    // changes. Until then `period` keeps its previous value.
    if (std::abs (refined - candidatePeriod) < 0.0015 * sampleRate)
    {
        const int before = confirmCount++;
        if (before >= 1)
        {
            period = candidatePeriod = refined;
            locked = true;
        }
        else
        {
            locked = false;
        }
    }
    else
    {
        candidatePeriod = refined;
        confirmCount = 1;
        locked = false;
    }
}

// The template bodies live in this source file, so the one- and two-channel versions are
// instantiated here for use elsewhere; prepare allows no other channel count.
template void PeriodicCore::estimatePeriod<1>();
template void PeriodicCore::estimatePeriod<2>();
template double PeriodicCore::refineRawPeriod<1> (double, bool);
template double PeriodicCore::refineRawPeriod<2> (double, bool);
} // namespace halvex::pitch::detail
