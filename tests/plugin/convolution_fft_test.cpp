// The framework's dsp::FFT as the plug-in builds it (on ConvolutionFft.cpp):
// every transform the framework offers, in place and out of place, against a
// discrete Fourier transform summed in double here, for every length from 1
// to 4096 points.
#include "alloc_counter.h"

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace
{
using Complex = std::complex<float>;
using Wide = std::complex<double>;

// X[k] = sum x[t] e^(sign 2 pi i k t / n), unnormalised.
std::vector<Wide> dft (const std::vector<Wide>& x, int sign)
{
    const auto n = x.size();
    // Each root is computed from its own angle rather than by repeated multiplication, so rounding
    // does not build up along the table.
    std::vector<Wide> turns (n);
    for (std::size_t j = 0; j < n; ++j)
    {
        const double angle = sign * 2.0 * M_PI * static_cast<double> (j) / static_cast<double> (n);
        turns[j] = Wide (std::cos (angle), std::sin (angle));
    }
    std::vector<Wide> out (n);
    for (std::size_t k = 0; k < n; ++k)
    {
        Wide sum = 0.0;
        // The roots repeat after n steps, so the exponent k t is reduced modulo n to index the
        // table: for n = 8, k = 3 and t = 5, 15 % 8 picks turns[7]. The two loops cost n squared
        // products, nearly 17 million at 4096 points.
        for (std::size_t t = 0; t < n; ++t)
            sum += x[t] * turns[(k * t) % n];
        out[k] = sum;
    }
    return out;
}

// The same seed gives the same samples on each run, so a failure can be repeated.
std::vector<float> noise (std::size_t count, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    std::vector<float> v (count);
    for (auto& x : v)
        x = uniform (random);
    return v;
}

// Single-precision transforms of uniform noise: errors grow with the root of
// the length and the number of stages.
double tolerance (int n)
{
    // One point gives 2e-6, as log2 (1) is 0; 4096 points give 2e-6 * 64 * 13, about 1.7e-3.
    return 2.0e-6 * std::sqrt (static_cast<double> (n)) * (1.0 + std::log2 (static_cast<double> (n)));
}

class FrameworkFft : public testing::TestWithParam<int>
{
};

TEST_P (FrameworkFft, RealForwardGivesEveryBinOfTheTransform)
{
    const int order = GetParam();
    const int n = 1 << order;
    juce::dsp::FFT fft (order);
    const auto x = noise (static_cast<std::size_t> (n), 1u + static_cast<unsigned> (order));

    std::vector<Wide> wide (x.begin(), x.end());
    const auto expected = dft (wide, -1);

    // The transform works in place: n real samples go into the front of a buffer of 2 n floats,
    // which comes back as n interleaved complex bins.
    std::vector<float> data (2 * static_cast<std::size_t> (n), 0.0f);
    std::copy (x.begin(), x.end(), data.begin());
    fft.performRealOnlyForwardTransform (data.data());

    // Bins above n / 2 mirror the lower ones as conjugates; they are checked too, since the
    // forward call was not told to leave them out.
    for (int k = 0; k < n; ++k)
    {
        const Wide got (data[2 * static_cast<std::size_t> (k)], data[2 * static_cast<std::size_t> (k) + 1]);
        ASSERT_LT (std::abs (got - expected[static_cast<std::size_t> (k)]), tolerance (n)) << "n " << n << " bin " << k;
    }
}

TEST_P (FrameworkFft, RealInverseUndoesTheForwardAndIgnoresTheEdgeBinsImaginaryParts)
{
    const int order = GetParam();
    const int n = 1 << order;
    juce::dsp::FFT fft (order);
    const auto x = noise (static_cast<std::size_t> (n), 100u + static_cast<unsigned> (order));

    std::vector<float> data (2 * static_cast<std::size_t> (n), 0.0f);
    std::copy (x.begin(), x.end(), data.begin());
    // With true the call need only deliver bins 0 to n / 2, so the inverse below has to manage
    // without the mirrored half.
    fft.performRealOnlyForwardTransform (data.data(), true);
    // A real signal's first and last bins are real; whatever stands in their
    // imaginary parts must not reach the result.
    data[1] = 0.75f;
    // Bin n / 2 keeps its imaginary part at float n + 1, index 9 for n = 8. One point has a single
    // bin and a buffer of two floats, so that index would lie past the end.
    if (n > 1)
        data[static_cast<std::size_t> (n) + 1] = -0.5f;
    fft.performRealOnlyInverseTransform (data.data());

    for (int t = 0; t < n; ++t)
        ASSERT_NEAR (data[static_cast<std::size_t> (t)], x[static_cast<std::size_t> (t)], tolerance (n)) << "n " << n << " sample " << t;
}

TEST_P (FrameworkFft, ComplexTransformsInPlaceAndOutOfPlace)
{
    const int order = GetParam();
    const int n = 1 << order;
    juce::dsp::FFT fft (order);
    const auto parts = noise (2 * static_cast<std::size_t> (n), 200u + static_cast<unsigned> (order));
    std::vector<Complex> x (static_cast<std::size_t> (n));
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = Complex (parts[2 * i], parts[2 * i + 1]);
    const std::vector<Wide> wide (x.begin(), x.end());

    for (const bool inverse : { false, true })
    {
        // The framework scales its inverse by 1 / n.
        auto expected = dft (wide, inverse ? 1 : -1);
        if (inverse)
            for (auto& e : expected)
                e /= static_cast<double> (n);
        // The inverse's values are divided by n, so the allowed error shrinks with them; an
        // unscaled limit would be loose enough to hide real errors at long lengths.
        const double scale = inverse ? 1.0 / n : 1.0;

        std::vector<Complex> out (x.size());
        fft.perform (x.data(), out.data(), inverse);
        auto inPlace = x;
        fft.perform (inPlace.data(), inPlace.data(), inverse);

        for (std::size_t k = 0; k < x.size(); ++k)
        {
            ASSERT_LT (std::abs (Wide (out[k]) - expected[k]), scale * tolerance (n)) << "n " << n << " inverse " << inverse << " bin " << k;
            // Both calls must agree exactly, not just within the tolerance.
            ASSERT_EQ (out[k], inPlace[k]) << "n " << n << " inverse " << inverse << " bin " << k;
        }
    }
}

// The range leaves out its end, so the orders run from 0 to 12.
INSTANTIATE_TEST_SUITE_P (Orders, FrameworkFft, testing::Range (0, 13),
                          [] (const testing::TestParamInfo<int>& info) { return std::to_string (1 << info.param) + "_points"; });

TEST (FrameworkFftOnTheAudioThread, TransformsAllocateNothingOnceMade)
{
    KELPWIRE_REQUIRE_ALLOCATION_COUNTER();
    for (const int order : { 6, 7, 11 })
    {
        juce::dsp::FFT fft (order);
        const auto n = static_cast<std::size_t> (1 << order);
        auto data = noise (2 * n, 7u);
        std::vector<Complex> in (n), out (n);

        // Counting starts after the FFT object and the buffers exist, so their own allocations
        // stay out.
        kelpwire::test::AllocationScope scope;
        fft.performRealOnlyForwardTransform (data.data());
        fft.performRealOnlyInverseTransform (data.data());
        fft.perform (in.data(), out.data(), false);
        fft.perform (out.data(), out.data(), true);
        EXPECT_EQ (scope.count(), 0u) << "order " << order;
    }
}
} // namespace
