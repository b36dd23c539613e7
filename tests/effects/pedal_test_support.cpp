/*
 * Supplies the pedal tests with their voicings, a block-wise runner and the tools to measure a
 * frequency response. A voicing bundles type-erased functions, so a test can build, prepare and
 * set any pedal through PedalBase, and runPedal then drives it. For a response, testFrequencies
 * picks frequencies that fit a whole number of cycles into the window, multiSine sums them into
 * one input, and toneAt reads each one back from the end of a signal. The same fs and window must
 * be used throughout, or the tones leak into each other's readings.
 */
#include "pedal_test_support.h"

#include <cmath>
#include <random>
#include <set>

namespace kelpwire::test
{
using namespace gravik::dsp;

// The lambdas hide the differing parameter lists of the pedal classes. Each call of a voicing's
// make returns a new pedal, so entries that share a class share no state.
std::vector<PedalVoicing> allVoicings()
{
    return {
        makeVoicing<PedalScream> ("Dariva", [] (PedalScream& p) { p.setParams (0.7f, 0.6f, 0.75f, 1.0f, false); }),
        makeVoicing<PedalScream> ("DarivaFocus", [] (PedalScream& p) { p.setParams (0.9f, 0.3f, 0.6f, 1.0f, true); }),
        makeVoicing<PedalGrimmock> ("Grimmock", [] (PedalGrimmock& p) { p.applyParams (1.0f, 0.5f, 1.0f); }),
        makeVoicing<PedalSnarl> ("Rivuv", [] (PedalSnarl& p) { p.setParams (0.8f, 0.4f, 0.75f, 1.0f, false); }),
        makeVoicing<PedalSnarl> ("RivuvOrange", [] (PedalSnarl& p) { p.setParams (1.0f, 0.7f, 0.75f, 1.0f, true); }),
        makeVoicing<PedalHyper> ("Durod", [] (PedalHyper& p) { p.setParams (0.8f, 0.5f, 0.0f, 1.0f, false); }),
        makeVoicing<PedalHyper> ("DurodBurn", [] (PedalHyper& p) { p.setParams (1.0f, 0.8f, 1.0f, 1.0f, false); }),
        makeVoicing<PedalHyper> ("DurodSquare", [] (PedalHyper& p) { p.setParams (0.5f, 0.3f, 0.6f, 1.0f, true); }),
        makeVoicing<PedalChaos> ("Zired", [] (PedalChaos& p) { p.setParams (0.8f, 0.3f, 0.7f, 0.75f, 1.0f, false); }),
        makeVoicing<PedalChaos> ("ZiredCrush", [] (PedalChaos& p) { p.setParams (1.0f, 0.6f, 0.9f, 0.75f, 1.0f, true); }),
        makeVoicing<PedalRz4> ("Rz4", [] (PedalRz4& p) { p.setParams (0.8f, 0.6f, 0.75f, 0.3f, false); }),
        makeVoicing<PedalRz4> ("Rz4Push", [] (PedalRz4& p) { p.setParams (1.0f, 0.4f, 0.75f, 0.8f, true); }),
        makeVoicing<PedalZoroz> ("Zoroz", [] (PedalZoroz& p) { p.setParams (0.75f, 0.3f, 0.8f, 1.0f, false, false); }),
        makeVoicing<PedalZoroz> ("ZorozScoop", [] (PedalZoroz& p) { p.setParams (0.75f, 0.5f, 0.6f, 1.0f, false, true); }),
        makeVoicing<PedalZoroz> ("ZorozCrunch", [] (PedalZoroz& p) { p.setParams (0.75f, 0.8f, 1.0f, 1.0f, true, false); }),
        makeVoicing<PedalZoroz> ("ZorozCrunchScoop", [] (PedalZoroz& p) { p.setParams (1.0f, 0.1f, 0.3f, 1.0f, true, true); }),
    };
}

// The caller must have prepared the pedal and set its `on` flag; neither is done here, and the
// pedal is not reset. The length is taken from `left`, so `right` must be at least as long.
Stereo runPedal (PedalBase& pedal, const PedalVoicing& voicing, const std::vector<float>& left,
                 const std::vector<float>& right, int blockSize)
{
    Stereo out { left, right };
    juce::AudioBuffer<float> buffer (2, blockSize);
    const int total = (int) left.size();
    for (int start = 0; start < total; start += blockSize)
    {
        // The last block may be shorter: 48000 samples in blocks of 256 make 187 full blocks and
        // one of 128.
        const int n = std::min (blockSize, total - start);
        buffer.setSize (2, n, false, false, true);
        buffer.copyFrom (0, 0, left.data() + start, n);
        buffer.copyFrom (1, 0, right.data() + start, n);
        voicing.apply (pedal);
        pedal.process (buffer);
        std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + n, out.left.begin() + start);
        std::copy (buffer.getReadPointer (1), buffer.getReadPointer (1) + n, out.right.begin() + start);
    }
    return out;
}

// The same seed gives the same phases. `amplitude` applies to each sine, so the sum can peak at up
// to amplitude times the number of frequencies.
std::vector<float> multiSine (const std::vector<double>& freqs, double fs, int total, double amplitude, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> phase (0.0, 2.0 * M_PI);
    std::vector<double> phases;
    for (size_t i = 0; i < freqs.size(); ++i)
        phases.push_back (phase (rng));
    std::vector<float> x ((size_t) total);
    for (int n = 0; n < total; ++n)
    {
        double s = 0.0;
        for (size_t i = 0; i < freqs.size(); ++i)
            s += std::sin (2.0 * M_PI * freqs[i] * n / fs + phases[i]);
        x[(size_t) n] = (float) (amplitude * s);
    }
    return x;
}

// Needs at least `window` samples in x. The phase counts from sample 0 of x, not from the start of
// the window, so readings from two signals on the same time base can be divided by each other.
Cd toneAt (const std::vector<float>& x, double f, double fs, int window)
{
    Cd acc = 0.0;
    const int start = (int) x.size() - window;
    for (int n = start; n < (int) x.size(); ++n)
        acc += (double) x[(size_t) n] * std::polar (1.0, -2.0 * M_PI * f * n / fs);
    // A sine of amplitude A correlates to A/2 per sample, so 2 / window brings the magnitude back
    // to A.
    return acc * (2.0 / window);
}

// `count` must be at least 2, because the spacing divides by count - 1.
std::vector<double> testFrequencies (double lo, double hi, double fs, int window, int count)
{
    const double bin = fs / window;
    std::set<long> bins;
    for (int i = 0; i < count; ++i)
    {
        const double f = lo * std::pow (hi / lo, (double) i / (count - 1));
        long b = std::lround (f / bin);
        // Close frequencies can round to the same bin; the later one moves up to the next free
        // bin, which keeps `count` distinct tones. With 10 Hz bins, 20 and 24 Hz both round to bin
        // 2, and the second becomes 30 Hz.
        while (bins.count (b))
            ++b;
        bins.insert (b);
    }
    std::vector<double> freqs;
    // The set is ordered, so the frequencies come out ascending.
    for (auto b : bins)
        freqs.push_back ((double) b * bin);
    return freqs;
}
} // namespace kelpwire::test
