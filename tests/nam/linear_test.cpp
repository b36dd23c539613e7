// The Linear model: both implementations measured against a convolution
// computed here in double precision, across filter lengths around each block
// size threshold, mixed block sizes and in-place runs; the implementation
// choice and its partition sizes; names, counts and ranges; no allocation
// while processing.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nam/linear.h"
#include "alloc_counter.h"
#include "arch_test_support.h"

namespace
{
using namespace arch_test;

// The result is y[t] = bias + the sum of taps[m] * x[t - m], with the input taken as zero before
// its first sample. The bias goes into every output sample, even one that no tap reaches. Products
// are summed in double, so the rounding here is tiny beside the tolerances of the tests that use
// it.
std::vector<double> convolve (const std::vector<float>& taps, float bias, const std::vector<float>& x)
{
    std::vector<double> y (x.size(), 0.0);
    for (size_t t = 0; t < x.size(); ++t)
    {
        double s = bias;
        // Stops the sum at the start of the signal. At t = 1 with three taps the reach is 2, so
        // only x[1] and x[0] are read; a third step would wrap the unsigned index t - m.
        const size_t reach = std::min (taps.size(), t + 1);
        for (size_t m = 0; m < reach; ++m)
            s += (double) taps[m] * (double) x[t - m];
        y[t] = s;
    }
    return y;
}

// The implementation name goes in unchecked, which lets the error test pass one that the loader
// refuses. With bias true the weight list needs one entry after the taps.
json linear_config (int taps, bool bias, const std::string& implementation)
{
    return { { "receptive_field", taps }, { "bias", bias }, { "implementation", implementation } };
}

// Taps that decay like a room response, so long filters stay well scaled.
std::vector<float> decaying_taps (int n, unsigned seed)
{
    auto taps = noise (n, seed, 1.0f);
    // The envelope falls from 1 to about exp(-3) = 0.05 over the filter whatever its length, and 4
    // / sqrt(n) keeps the sum of squares roughly independent of n: the factor is 0.25 at 256 taps
    // and 0.0625 at 4096.
    for (int i = 0; i < n; ++i)
        taps[(size_t) i] *= std::exp (-3.0f * (float) i / (float) n) * 4.0f / std::sqrt ((float) n);
    return taps;
}

// The fourth weight is the bias, so a unit impulse gives 1 + 0.1, 0.5 + 0.1, 0.25 + 0.1 and then
// 0.1 alone. The last sample shows that the response ends after three taps while the bias stays.
TEST (Linear, ImpulseThroughThreeTapsWithBias)
{
    for (const char* implementation : { "direct", "fft" })
    {
        auto model = load (model_file ("Linear", linear_config (3, true, implementation), { 1.0f, 0.5f, 0.25f, 0.1f }));
        model->Reset (48000.0, 16);
        const auto y = run (*model, mono ({ 1.0f, 0.0f, 0.0f, 0.0f }), { 4 });
        EXPECT_NEAR (y[0][0], 1.1f, 1e-6f) << implementation;
        EXPECT_NEAR (y[0][1], 0.6f, 1e-6f) << implementation;
        EXPECT_NEAR (y[0][2], 0.35f, 1e-6f) << implementation;
        EXPECT_NEAR (y[0][3], 0.1f, 1e-6f) << implementation;
    }
}

// One filter length with its signal length and the call sizes handed to run. The frame count
// exceeds the tap count in each case listed below, so the whole filter comes into play.
struct LengthCase
{
    int taps;
    int frames;
    std::vector<int> blocks;
};

class LinearAgainstConvolution : public ::testing::TestWithParam<LengthCase>
{
};

// Both implementations, out of place and in place (the plug-in's way), in
// mixed block sizes, equal the convolution over a signal many output rings long.
TEST_P (LinearAgainstConvolution, BothImplementationsMatch)
{
    const auto& p = GetParam();
    // Seeds depend on the tap count, so each length has its own repeatable data, and the offsets
    // 11 and 5 give filter and signal different seeds within a case.
    auto taps = decaying_taps (p.taps, 11u + (unsigned) p.taps);
    // The weights are one flat list, taps first and bias last. The reference therefore gets
    // everything but the last entry, and the bias as a separate argument.
    taps.push_back (0.03f); // bias
    const auto x = noise (p.frames, 5u + (unsigned) p.taps);
    const auto expected = convolve (std::vector<float> (taps.begin(), taps.end() - 1), 0.03f, x);
    // The sum of absolute taps is the largest output the filter can give for input within ±1, so
    // it sets the size of rounding error to allow. The loop condition leaves out the bias at the
    // end.
    double scale = 0.0;
    for (size_t i = 0; i + 1 < taps.size(); ++i)
        scale += std::fabs (taps[i]);

    for (const char* implementation : { "direct", "fft", "auto" })
        for (bool in_place : { false, true })
        {
            // A fresh model for each combination keeps the filter history of one run out of the
            // next, as the reference assumes silence before the first sample.
            auto model = load (model_file ("Linear", linear_config (p.taps, true, implementation), taps));
            // 512 is the largest call size in the cases below, so no call here exceeds the size
            // given to Reset.
            model->Reset (48000.0, 512);
            const auto y = run (*model, mono (x), p.blocks, in_place);
            double worst = 0.0;
            for (size_t t = 0; t < x.size(); ++t)
                worst = std::max (worst, std::fabs ((double) y[0][t] - expected[t]));
            // The limit grows with the gain of the filter, and the fixed 1e-6 keeps it usable when
            // the taps are small. With a scale of 10 it is 2.1e-5.
            EXPECT_LT (worst, 2e-6 * scale + 1e-6)
                << implementation << (in_place ? " in place" : "") << ", " << p.taps << " taps";
        }
}

// 256 and 257, then 2048 and 2049, sit on both sides of a change in what "auto" picks, and 8193
// lies just past the next one. GoogleTest needs unique names within a suite, so two cases can't
// share a tap count unless the name gets another part.
INSTANTIATE_TEST_SUITE_P (
    Lengths, LinearAgainstConvolution,
    ::testing::Values (LengthCase { 3, 700, { 1, 17, 64 } }, LengthCase { 256, 3000, { 64, 1, 17, 512 } },
                       LengthCase { 257, 3000, { 17, 64, 1, 300 } }, LengthCase { 300, 4000, { 1, 17, 64 } },
                       LengthCase { 2048, 9000, { 512, 33, 1, 200 } }, LengthCase { 2049, 9000, { 128, 7, 511 } },
                       LengthCase { 8193, 20000, { 512, 100, 3, 256 } }),
    [] (const auto& info) { return "Taps" + std::to_string (info.param.taps); });

// An expected choice for one tap count and name. B, D and P matter only where FFT is active; the
// zeros in the direct rows are fillers that are not compared.
struct ChoiceCase
{
    int taps;
    const char* implementation;
    nam::LinearImplementation active;
    int B, D, P;
};

TEST (Linear, ImplementationChoiceAndPartitions)
{
    using I = nam::LinearImplementation;
    // In the FFT rows D is the smaller of the tap count and B, and P is the number of blocks of B
    // needed for the rest, rounded up. For 2049 taps, 2049 - 512 = 1537 taps remain, which takes 4
    // blocks of 512. With 100 taps D covers them all and P is 0.
    const ChoiceCase cases[] = {
        { 256, "auto", I::Direct, 0, 0, 0 },    { 257, "auto", I::FFT, 256, 256, 1 },
        { 2048, "auto", I::FFT, 256, 256, 7 },  { 2049, "auto", I::FFT, 512, 512, 4 },
        { 8192, "auto", I::FFT, 512, 512, 15 }, { 8193, "auto", I::FFT, 1024, 1024, 8 },
        { 100, "fft", I::FFT, 256, 100, 0 },    { 4000, "direct", I::Direct, 0, 0, 0 },
        { 0, "fft", I::FFT, 256, 0, 0 },
    };
    for (const auto& c : cases)
    {
        nam::Linear model (1, 1, c.taps, false, std::vector<float> ((size_t) c.taps, 0.1f), 48000.0,
                           nam::linear::parse_implementation (c.implementation));
        for (int round = 0; round < 2; ++round) // construction, then again after Reset
        {
            EXPECT_EQ (model.GetActiveImplementation(), c.active) << c.taps << " " << c.implementation;
            // Fetched again in each round, so no pointer to the state is held across the Reset at
            // the end of the loop.
            const auto* s = model.GetFFTState();
            // The state must exist exactly when FFT is active: a direct model that keeps one fails
            // as surely as an FFT model without one.
            ASSERT_EQ (s != nullptr, c.active == I::FFT);
            if (s != nullptr)
            {
                EXPECT_EQ (s->B, c.B) << c.taps;
                EXPECT_EQ (s->N, 2 * c.B);
                EXPECT_EQ (s->D, c.D) << c.taps;
                EXPECT_EQ (s->P, c.P) << c.taps;
                EXPECT_EQ (s->R, 4 * c.B);
            }
            // The block size of 128 is below every B in the table, and the second round still
            // expects the same numbers: partition sizes follow the tap count, not the call size.
            model.Reset (48000.0, 128);
        }
    }
}

TEST (Linear, ImplementationNames)
{
    using I = nam::LinearImplementation;
    // Letter case is ignored, and "legacy" and "old" are further names for direct. Hyphen and
    // underscore are both accepted in the long FFT name.
    const std::pair<const char*, I> accepted[] = { { "auto", I::Auto },          { "AUTO", I::Auto },
                                                   { "direct", I::Direct },      { "LEGACY", I::Direct },
                                                   { "old", I::Direct },         { "FFT", I::FFT },
                                                   { "Partitioned-FFT", I::FFT }, { "partitioned_fft", I::FFT } };
    for (const auto& [name, value] : accepted)
        EXPECT_EQ (nam::linear::parse_implementation (name), value) << name;
    // The message must repeat the name as it was given: "Fast" keeps its capital, and "fft " is
    // refused because trailing blanks are not trimmed.
    for (const char* name : { "fast", "Fast", "", "fft " })
        EXPECT_EQ (message_of ([&] { nam::linear::parse_implementation (name); }),
                   std::string ("Unsupported Linear implementation: ") + name);
    EXPECT_EQ (nam::linear::implementation_to_string (I::FFT), "fft");
    EXPECT_EQ (message_of ([] { nam::linear::implementation_to_string ((I) 7); }),
               "Unsupported Linear implementation enum");
}

TEST (Linear, ConfigurationAndWeightErrors)
{
    const std::string mismatch = "Params vector does not match expected size based on architecture parameters";
    // Three taps and a bias need exactly 4 weights, so 3 and 5 both fail. The LSTM loader differs
    // here, as it accepts surplus weights.
    EXPECT_EQ (message_of ([] { load (model_file ("Linear", linear_config (3, true, "auto"), { 1, 2, 3 })); }), mismatch);
    EXPECT_EQ (message_of ([] { load (model_file ("Linear", linear_config (3, true, "auto"), { 1, 2, 3, 4, 5 })); }),
               mismatch);
    // Three weights are right for three taps without bias, which leaves the name as the only
    // error.
    EXPECT_EQ (message_of ([] { load (model_file ("Linear", linear_config (3, false, "fast"), { 1, 2, 3 })); }),
               "Unsupported Linear implementation: fast");
    EXPECT_THROW (load (model_file ("Linear", json { { "bias", false } }, { 1.0f })), json::out_of_range);
    EXPECT_THROW (load (model_file ("Linear", json { { "receptive_field", "3" }, { "bias", false } }, { 1, 2, 3 })),
                  json::type_error);
    // Numbers a file must not be trusted with.
    for (const json& config : { json { { "receptive_field", -1 }, { "bias", true } },
                                json { { "receptive_field", 1e12 }, { "bias", false } },
                                json { { "receptive_field", (1 << 19) + 1 }, { "bias", false } },
                                json { { "receptive_field", 1 }, { "bias", false }, { "in_channels", 100000 } },
                                json { { "receptive_field", 1 }, { "bias", false }, { "out_channels", 0 } } })
        EXPECT_THROW (load (model_file ("Linear", config, { 1.0f })), std::runtime_error) << config.dump();
    // Defaults: one channel each, "auto".
    auto model = load (model_file ("Linear", json { { "receptive_field", 2 }, { "bias", false } }, { 1, 1 }));
    EXPECT_EQ (model->NumInputChannels(), 1);
    EXPECT_EQ (model->NumOutputChannels(), 1);
}

// One input feeds two outputs, so the second has no input of its own. It must be exactly zero, not
// just small, hence the equality check.
TEST (Linear, ExtraOutputChannelIsSilent)
{
    for (const char* implementation : { "direct", "fft" })
    {
        json config = linear_config (300, false, implementation);
        config["out_channels"] = 2;
        auto model = load (model_file ("Linear", config, decaying_taps (300, 3)));
        model->Reset (48000.0, 64);
        const auto y = run (*model, mono (noise (1000, 9)), { 64 });
        for (float v : y[1])
            ASSERT_EQ (v, 0.0f) << implementation;
        // Without this check a model that silenced both outputs would pass.
        float energy = 0.0f;
        for (float v : y[0])
            energy += v * v;
        EXPECT_GT (energy, 0.0f);
    }
}

// Two channels run through the same taps independently.
TEST (Linear, ChannelsAreIndependent)
{
    json config = linear_config (400, false, "fft");
    config["in_channels"] = 2;
    config["out_channels"] = 2;
    const auto taps = decaying_taps (400, 4);
    auto model = load (model_file ("Linear", config, taps));
    model->Reset (48000.0, 64);
    const auto a = noise (2000, 1), b = noise (2000, 2);
    const auto y = run (*model, Channels { a, b }, { 64, 5 });
    // Each output is compared with the convolution of its own input. As the two signals differ,
    // swapped channels or history shared between them would show up.
    const auto ea = convolve (taps, 0.0f, a), eb = convolve (taps, 0.0f, b);
    for (size_t t = 0; t < a.size(); ++t)
    {
        ASSERT_NEAR (y[0][t], ea[t], 1e-4) << t;
        ASSERT_NEAR (y[1][t], eb[t], 1e-4) << t;
    }
}

// A call longer than the size the model was reset for is processed in pieces:
// same output, no allocation.
TEST (Linear, ProcessAllocatesNothingAndTakesLongCalls)
{
    KELPWIRE_REQUIRE_ALLOCATION_COUNTER();
    for (const char* implementation : { "direct", "fft" })
    {
        const auto taps = decaying_taps (3000, 8);
        auto model = load (model_file ("Linear", linear_config (3000, false, implementation), taps));
        model->Reset (48000.0, 128);
        const auto x = noise (6000, 3);
        // The copy is overwritten in place, while x stays intact for the reference.
        std::vector<float> buffer = x;
        {
            // Opened after the model and buffers exist and closed before convolve allocates, so
            // only the process calls are counted.
            kelpwire::test::AllocationScope scope;
            float* p = buffer.data();
            for (int at = 0; at < 6000;)
            {
                // Call sizes run 700, 97, 97 and repeat, because those add up to 894, a multiple
                // of 3. 700 exceeds the 128 given to Reset and 97 does not. The last call starts
                // at 5364 and is cut to the 636 frames left.
                const int n = std::min (at % 3 == 0 ? 700 : 97, 6000 - at);
                float* ptr = p + at;
                model->process (&ptr, &ptr, n);
                at += n;
            }
            EXPECT_EQ (scope.count(), 0u) << implementation;
        }
        const auto expected = convolve (taps, 0.0f, x);
        for (size_t t = 0; t < x.size(); ++t)
            ASSERT_NEAR (buffer[t], expected[t], 1e-4) << implementation << " " << t;
    }
}
} // namespace
