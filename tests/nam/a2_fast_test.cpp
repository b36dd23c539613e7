#include "a2_test_support.h"

#include "alloc_counter.h"
#include "nam/a2_fast.h"
#include "nam/get_dsp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace
{
using kelpwire::test::A2Weights;
using kelpwire::test::a2File;
using kelpwire::test::referenceA2;
using nam::wavenet::a2_fast::A2FastModel;

std::vector<float> randomSignal (size_t n, unsigned seed, float amplitude = 0.5f)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> uniform (-amplitude, amplitude);
    std::vector<float> v (n);
    for (auto& s : v)
        s = uniform (rng);
    return v;
}

// Loaded as the plug-in does: no prewarm on reset (tests prewarm explicitly),
// so a Reset leaves the all-zero history the plain evaluation starts from.
std::unique_ptr<nam::DSP> loadA2 (const A2Weights& w)
{
    auto model = nam::get_dsp (a2File (w.C, w.flatten()));
    model->SetPrewarmOnReset (false);
    return model;
}

// Runs `input` through the model in blocks of the given sizes (cycled).
std::vector<float> runInBlocks (nam::DSP& model, const std::vector<float>& input, const std::vector<int>& sizes, bool inPlace)
{
    std::vector<float> output (input.size(), 0.0f);
    std::vector<float> scratch = input;
    size_t pos = 0;
    for (size_t b = 0; pos < input.size(); ++b)
    {
        const int n = (int) std::min<size_t> ((size_t) sizes[b % sizes.size()], input.size() - pos);
        if (inPlace)
        {
            float* channel = scratch.data() + pos;
            model.process (&channel, &channel, n);
            std::copy (channel, channel + n, output.begin() + (long) pos);
        }
        else
        {
            float* in = scratch.data() + pos;
            float* out = output.data() + pos;
            model.process (&in, &out, n);
        }
        pos += (size_t) n;
    }
    return output;
}

// Runs `body` once with each kernel instruction set this processor has (the
// baseline one always), so every compiled variant is checked here.
template <class Body>
void forEachKernelIsa (Body&& body)
{
    using nam::wavenet::a2_fast::KernelIsa;
    for (KernelIsa isa : { KernelIsa::Baseline, KernelIsa::Avx2, KernelIsa::Avx512 })
    {
        if (! nam::wavenet::a2_fast::select_kernel_isa (isa))
            continue;
        SCOPED_TRACE ("kernel instruction set " + std::to_string ((int) isa));
        body();
    }
    nam::wavenet::a2_fast::select_kernel_isa (std::nullopt);
}

void expectClose (const std::vector<float>& actual, const std::vector<double>& expected, double tolerance)
{
    ASSERT_EQ (actual.size(), expected.size());
    size_t bad = 0;
    for (size_t i = 0; i < actual.size(); ++i)
        if (! (std::fabs (actual[i] - expected[i]) <= tolerance * (1.0 + std::fabs (expected[i]))) && bad++ < 5)
            ADD_FAILURE() << "frame " << i << ": " << actual[i] << " vs " << expected[i];
    EXPECT_EQ (bad, 0u);
}

void expectClose (const std::vector<float>& actual, const std::vector<float>& expected, double tolerance)
{
    expectClose (actual, std::vector<double> (expected.begin(), expected.end()), tolerance);
}

// ---- Weight counts ------------------------------------------------------------

TEST (A2FastModel, WeightCountsAreTheDocumentedTotals)
{
    EXPECT_EQ (nam::wavenet::a2_fast::weight_count (3), 1871);
    EXPECT_EQ (nam::wavenet::a2_fast::weight_count (8), 12146);
    EXPECT_EQ ((int) A2Weights::zeros (3).flatten().size(), 1871);
    EXPECT_EQ ((int) A2Weights::zeros (8).flatten().size(), 12146);
}

struct WeightLengthCase
{
    int channels;
    int delta; // values added to (or removed from) the right length
    const char* message;
};

void PrintTo (const WeightLengthCase& c, std::ostream* os)
{
    *os << c.channels << " channels, " << c.delta << " values";
}

class A2WeightLength : public ::testing::TestWithParam<WeightLengthCase>
{
};

TEST_P (A2WeightLength, WrongLengthsAreRefusedByTheLoader)
{
    const auto& p = GetParam();
    std::vector<float> weights = A2Weights::random (p.channels, 3).flatten();
    if (p.delta < 0)
        weights.resize (weights.size() - (size_t) -p.delta);
    else
        weights.insert (weights.end(), (size_t) p.delta, 0.5f);

    try
    {
        nam::get_dsp (a2File (p.channels, weights));
        FAIL() << "a weight list of the wrong length loaded";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_NE (std::string (e.what()).find (p.message), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P (Lengths,
                          A2WeightLength,
                          ::testing::Values (WeightLengthCase { 3, -1, "A2FastModel: weight stream exhausted" },
                                             WeightLengthCase { 3, -1871, "A2FastModel: weight stream exhausted" },
                                             WeightLengthCase { 3, 1, "A2FastModel: weight stream has 4 trailing bytes" },
                                             WeightLengthCase { 3, 3, "A2FastModel: weight stream has 12 trailing bytes" },
                                             WeightLengthCase { 8, -1, "A2FastModel: weight stream exhausted" },
                                             WeightLengthCase { 8, 1, "A2FastModel: weight stream has 4 trailing bytes" },
                                             // 8-channel file with a 3-channel weight list: far too short.
                                             WeightLengthCase { 8, 1871 - 12146, "A2FastModel: weight stream exhausted" }));

// ---- Designed weights with exactly known outputs -------------------------------
//
// Only one path carries signal: the input enters channel `inChannel` through the
// rechannel, one convolution tap of one layer copies it into channel `outChannel`
// (every other weight is 0, so the residual and all other activations stay
// untouched), and one head tap reads that channel. An impulse must come out
// exactly (k - 1 - tap) * d + (15 - headTap) frames later, scaled by the leaky
// ReLU for a negative impulse. A misread weight order moves or loses it.

struct TapCase
{
    int channels;
    int layer;
    int outChannel;
    int inChannel;
    int tap;
    int headTap;
    int delay;
};

void PrintTo (const TapCase& c, std::ostream* os)
{
    *os << c.channels << " channels, layer " << c.layer << " out " << c.outChannel << " in " << c.inChannel << " tap " << c.tap
        << " head tap " << c.headTap;
}

class A2DesignedTap : public ::testing::TestWithParam<TapCase>
{
};

TEST_P (A2DesignedTap, ImpulseArrivesAtTheTapsDelay)
{
    forEachKernelIsa ([&] {
        const auto& p = GetParam();
        A2Weights w = A2Weights::zeros (p.channels);
        w.rechannel[(size_t) p.inChannel] = 1.0f;
        w.conv (p.layer, p.outChannel, p.inChannel, p.tap) = 0.5f;
        w.headTap (p.outChannel, p.headTap) = 2.0f;
        w.headScale = 1.0f;

        auto model = loadA2 (w);
        model->Reset (48000.0, 256);

        for (float amplitude : { 1.0f, -1.0f })
        {
            model->Reset (48000.0, 256);
            std::vector<float> signal (2048, 0.0f);
            const int at = 7;
            signal[at] = amplitude;
            const auto out = runInBlocks (*model, signal, { 256 }, true);
            const float expected = amplitude > 0 ? amplitude : 0.01f * amplitude;
            for (int i = 0; i < (int) out.size(); ++i)
            {
                if (i == at + p.delay)
                    EXPECT_FLOAT_EQ (out[(size_t) i], expected) << "frame " << i;
                else if (out[(size_t) i] != 0.0f)
                    ADD_FAILURE() << "unexpected output " << out[(size_t) i] << " at frame " << i << " (expected only at " << at + p.delay << ")";
            }
        }
    });
}

INSTANTIATE_TEST_SUITE_P (Taps,
                          A2DesignedTap,
                          ::testing::Values (
                              // channels, layer, out, in, tap, head tap, delay
                              TapCase { 3, 0, 1, 0, 5, 15, 0 },
                              TapCase { 3, 0, 1, 0, 4, 15, 1 },
                              TapCase { 3, 2, 2, 0, 2, 15, 21 },   // (6-1-2)*7
                              TapCase { 3, 6, 0, 1, 0, 15, 1195 }, // (6-1-0)*239
                              TapCase { 3, 9, 1, 2, 3, 12, 17 },   // (6-1-3)*7 + 3
                              TapCase { 3, 14, 2, 1, 3, 15, 11 },  // kernel 15, dilation 1
                              TapCase { 3, 15, 0, 2, 0, 15, 182 }, // kernel 15, dilation 13
                              TapCase { 3, 15, 1, 0, 13, 0, 28 },  // 1*13 + 15
                              TapCase { 3, 22, 2, 1, 4, 15, 239 },
                              TapCase { 8, 0, 7, 0, 5, 15, 0 },
                              TapCase { 8, 4, 2, 6, 1, 15, 164 }, // (6-1-1)*41
                              TapCase { 8, 15, 5, 7, 12, 9, 32 }, // 2*13 + 6
                              TapCase { 8, 20, 6, 3, 3, 1, 96 },  // 2*41 + 14
                              TapCase { 8, 22, 1, 4, 0, 15, 1195 }));

// The other per-layer weights, each on its own path.
TEST (A2FastModel, MixinLayer1x1AndBiasesLandWhereTheOrderSays)
{
    for (int C : { 3, 8 })
    {
        SCOPED_TRACE (C);
        const int last = C - 1;
        std::vector<float> impulse (1024, 0.0f);
        impulse[3] = 1.0f;

        // Input mixin of layer 3 into the last channel; head reads it with no delay.
        {
            A2Weights w = A2Weights::zeros (C);
            w.layers[3].mixin[(size_t) last] = 1.0f;
            w.headTap (last, 15) = 1.0f;
            auto model = loadA2 (w);
            model->Reset (48000.0, 128);
            const auto out = runInBlocks (*model, impulse, { 128 }, false);
            EXPECT_FLOAT_EQ (out[3], 1.0f);
            EXPECT_FLOAT_EQ (out[4], 0.0f);
        }

        // Layer 0 passes the input (current tap) to its activation; its layer1x1
        // copies that into channel 1 of the residual; layer 4 reads channel 1
        // two taps back (delay 2 * 41) into the last channel.
        {
            A2Weights w = A2Weights::zeros (C);
            w.rechannel[0] = 1.0f;
            w.conv (0, 0, 0, 5) = 1.0f;
            w.layer1x1 (0, 1, 0) = 1.0f;
            w.conv (4, last, 1, 3) = 1.0f;
            w.headTap (last, 15) = 1.0f;
            auto model = loadA2 (w);
            model->Reset (48000.0, 128);
            const auto out = runInBlocks (*model, impulse, { 128 }, false);
            for (int i = 0; i < (int) out.size(); ++i)
                EXPECT_FLOAT_EQ (out[(size_t) i], i == 3 + 82 ? 1.0f : 0.0f) << i;
        }

        // Biases: the conv bias of layer 5 (channel 1) feeds the head; the
        // layer1x1 bias of layer 7 (channel 0) reaches the head only through
        // layer 8's current tap; head bias and scale apply to the sum.
        {
            A2Weights w = A2Weights::zeros (C);
            w.layers[5].bias[1] = 0.25f;
            w.headTap (1, 15) = 1.0f;
            w.layers[7].layer1x1Bias[0] = 0.5f;
            w.conv (8, last, 0, 5) = 1.0f;
            w.headTap (last, 15) += 1.0f;
            w.headBias = 0.125f;
            w.headScale = 2.0f;
            auto model = loadA2 (w);
            model->Reset (48000.0, 128);
            const auto out = runInBlocks (*model, std::vector<float> (256, 0.0f), { 128 }, false);
            const float settled = 2.0f * (0.125f + 0.25f + 0.5f);
            EXPECT_FLOAT_EQ (out[200], settled);
        }
    }
}

// ---- Whole network against the plain evaluation --------------------------------

TEST (A2FastModel, RandomWeightsMatchThePlainEvaluation)
{
    forEachKernelIsa ([&] {
        for (int C : { 3, 8 })
        {
            SCOPED_TRACE (C);
            const A2Weights w = A2Weights::random (C, 11u + (unsigned) C);
            const auto input = randomSignal (3000, 5);
            const auto expected = referenceA2 (w, input);

            auto model = loadA2 (w);
            model->Reset (48000.0, 512);
            expectClose (runInBlocks (*model, input, { 512 }, true), expected, 2e-4);

            // Blocks of every tail length the kernels have.
            model->Reset (48000.0, 512);
            expectClose (runInBlocks (*model, input, { 1, 7, 64, 440, 15, 33, 16, 17, 31 }, false), expected, 2e-4);
        }
    });
}

TEST (A2FastModel, NegativeAndNaNInputFollowTheLeakyRelu)
{
    forEachKernelIsa ([&] {
        A2Weights w = A2Weights::random (3, 2);
        std::vector<float> input = randomSignal (400, 9, 50.0f); // large: many negative pre-activations
        auto model = loadA2 (w);
        model->Reset (48000.0, 128);
        expectClose (runInBlocks (*model, input, { 128 }, false), referenceA2 (w, input), 2e-4);

        input[10] = std::nanf ("");
        model->Reset (48000.0, 128);
        const auto out = runInBlocks (*model, input, { 128 }, false);
        EXPECT_TRUE (std::isnan (out[10]));
    });
}

// ---- Blocks, in place, sizes ---------------------------------------------------

TEST (A2FastModel, OneLongBlockEqualsRandomBlockSizesInPlaceAndOut)
{
    forEachKernelIsa ([&] {
        for (int C : { 3, 8 })
        {
            SCOPED_TRACE (C);
            const A2Weights w = A2Weights::random (C, 21);
            const auto input = randomSignal (6000, 17);

            auto whole = loadA2 (w);
            whole->Reset (48000.0, 6000);
            whole->prewarm();
            const auto reference = runInBlocks (*whole, input, { 6000 }, false);

            std::mt19937 rng (4);
            std::uniform_int_distribution<int> size (1, 512);
            std::vector<int> sizes (200);
            for (auto& s : sizes)
                s = size (rng);

            for (bool inPlace : { false, true })
            {
                SCOPED_TRACE (inPlace);
                auto pieces = loadA2 (w);
                pieces->Reset (48000.0, 512);
                pieces->prewarm();
                expectClose (runInBlocks (*pieces, input, sizes, inPlace), reference, 1e-5);
            }
        }
    });
}

// Every frame goes through the same operations in the same order whether it
// falls in a full vector, a shorter step or the scalar tail of a block, so the
// way a signal is cut into blocks changes no bit of the output. (A compiler
// that fuses a scaling into a later addition on one of these paths and not on
// the others breaks this.)
TEST (A2FastModel, BlockSizesChangeNoBitOfTheOutput)
{
    forEachKernelIsa ([&] {
        for (int C : { 3, 8 })
        {
            SCOPED_TRACE (C);
            // Large weights and a loud input: the activations and their sums are
            // large and often negative, so a rounding difference anywhere in a
            // layer survives to the output instead of vanishing in the head.
            std::mt19937 rng (40u + (unsigned) C);
            std::normal_distribution<float> normal (0.0f, 0.5f);
            std::vector<float> weights ((size_t) nam::wavenet::a2_fast::weight_count (C));
            for (auto& x : weights)
                x = normal (rng);
            weights.back() = 0.05f; // head scale
            const auto input = randomSignal (4000, 23, 20.0f);

            auto run = [&] (const std::vector<int>& sizes) {
                auto model = nam::get_dsp (kelpwire::test::a2File (C, weights));
                model->SetPrewarmOnReset (false);
                model->Reset (48000.0, 128);
                return runInBlocks (*model, input, sizes, true);
            };
            const auto reference = run ({ 128 });
            for (const std::vector<int>& sizes : { std::vector<int> { 1 }, std::vector<int> { 7, 64, 15, 128, 33, 17 } })
            {
                const auto out = run (sizes);
                size_t differing = 0;
                for (size_t i = 0; i < out.size(); ++i)
                    differing += std::memcmp (&out[i], &reference[i], sizeof (float)) != 0;
                EXPECT_EQ (differing, 0u) << "blocks starting with " << sizes.front();
            }
        }
    });
}

// The histories are rings whose length is the smallest power of two covering
// the largest block plus the layer's lookback; the layers write straight into
// the next layer's ring and keep a copy of its end in front of its start. Max
// block sizes that make some ring exactly block plus lookback long (3, 123 and
// 251 for the lookback-5 layers, 853 for the lookback-1195 ones, 17 and 113 for
// the head), or one frame shorter or longer, put every wrap and copy on its
// edge; blocks of every length up to the max follow each other.
TEST (A2FastModel, RingEdgesMatchThePlainEvaluation)
{
    forEachKernelIsa ([&] {
        for (int maxBlock : { 1, 2, 3, 4, 17, 113, 122, 123, 124, 251, 852, 853, 854 })
        {
            SCOPED_TRACE (maxBlock);
            const A2Weights w = A2Weights::random (3, 77);
            const auto input = randomSignal (5000, (unsigned) maxBlock);
            std::mt19937 rng ((unsigned) maxBlock);
            std::uniform_int_distribution<int> size (1, maxBlock);
            std::vector<int> sizes (64);
            for (auto& s : sizes)
                s = size (rng);
            sizes[0] = maxBlock;

            auto model = loadA2 (w);
            model->Reset (48000.0, maxBlock);
            expectClose (runInBlocks (*model, input, sizes, maxBlock % 2 == 0), referenceA2 (w, input), 2e-4);
        }
    });
}

// A block longer than the max buffer size is processed in pieces of that size:
// no history is lost, nothing grows, and the max buffer size stays.
TEST (A2FastModel, OversizedBlockIsProcessedInPiecesKeepingHistory)
{
    // The output is checked in every build; the allocations where they can be counted.
    const A2Weights w = A2Weights::random (3, 8);
    const auto input = randomSignal (1500, 3);

    auto cut = loadA2 (w);
    cut->Reset (48000.0, 512);
    cut->prewarm();
    const auto expected = runInBlocks (*cut, input, { 200, 512, 512, 276 }, false);

    auto model = loadA2 (w);
    model->Reset (48000.0, 512);
    model->prewarm();
    std::vector<float> output (input.size());
    {
        kelpwire::test::AllocationScope scope;
        const float* first = input.data();
        float* out = output.data();
        model->process (const_cast<float**> (&first), &out, 200);
        float* in = const_cast<float*> (input.data()) + 200;
        out = output.data() + 200;
        model->process (&in, &out, 1300); // 2.5 times the max buffer size
        if (kelpwire::test::allocationCountingAvailable())
        {
            EXPECT_EQ (scope.count(), 0u);
        }
    }
    EXPECT_EQ (model->GetMaxBufferSize(), 512);
    expectClose (output, expected, 1e-6);
}

TEST (A2FastModel, ProcessBeforeResetSizesForTheBlockFromSilence)
{
    const A2Weights w = A2Weights::random (3, 14);
    const auto input = randomSignal (700, 1);
    auto model = loadA2 (w);
    EXPECT_EQ (model->GetMaxBufferSize(), 0);
    const auto out = runInBlocks (*model, input, { 300, 300, 100 }, true);
    EXPECT_EQ (model->GetMaxBufferSize(), 300);
    expectClose (out, referenceA2 (w, input), 2e-4);
}

TEST (A2FastModel, ZeroOrNegativeFramesChangeNothing)
{
    const A2Weights w = A2Weights::random (3, 6);
    const auto input = randomSignal (512, 2);
    auto a = loadA2 (w);
    auto b = loadA2 (w);
    a->Reset (48000.0, 256);
    b->Reset (48000.0, 256);

    float sentinel[4] = { 42.0f, 42.0f, 42.0f, 42.0f };
    float* s = sentinel;
    b->process (&s, &s, 0);
    b->process (&s, &s, -5);
    for (float v : sentinel)
        EXPECT_EQ (v, 42.0f);

    expectClose (runInBlocks (*b, input, { 256 }, false), runInBlocks (*a, input, { 256 }, false), 0.0);
}

TEST (A2FastModel, NoAllocationWhileProcessingAfterReset)
{
    KELPWIRE_REQUIRE_ALLOCATION_COUNTER();
    for (int C : { 3, 8 })
    {
        auto model = loadA2 (A2Weights::random (C, 5));
        model->Reset (48000.0, 256);
        std::vector<float> buffer = randomSignal (4096, 7);
        kelpwire::test::AllocationScope scope;
        int pos = 0;
        for (int n : { 256, 1, 100, 255, 17, 256, 1000, 3 })
        {
            float* p = buffer.data() + pos;
            model->process (&p, &p, n);
            pos += n;
        }
        EXPECT_EQ (scope.count(), 0u) << C << " channels";
    }
}

// ---- Sizes and prewarm -----------------------------------------------------------

TEST (A2FastModel, HistoriesArePowersOfTwoCoveringBlockAndLookback)
{
    struct Case
    {
        int maxBlock;
        int layer;
        int expected;
    };
    const Case cases[] = {
        { 512, 6, 2048 },  { 512, 0, 1024 }, { 512, 5, 1024 }, { 512, 14, 1024 }, { 512, 15, 1024 },
        { 512, 22, 2048 }, { 64, 0, 128 },   { 64, 6, 2048 },  { 64, 15, 256 },   { 1, 0, 8 },
        // Longer blocks go through in chunks of 512 frames: the rings stay small.
        { 8192, 0, 1024 }, { 8192, 6, 2048 },
    };
    A2FastModel<3> model (A2Weights::zeros (3).flatten(), 48000.0);
    for (const auto& c : cases)
    {
        model.SetMaxBufferSize (c.maxBlock);
        EXPECT_EQ (model.GetLayerHistorySize (c.layer), c.expected) << "block " << c.maxBlock << " layer " << c.layer;
    }
    model.SetMaxBufferSize (512);
    EXPECT_EQ (model.GetHeadHistorySize(), 1024);
    model.SetMaxBufferSize (64);
    EXPECT_EQ (model.GetHeadHistorySize(), 128);
}

template <int C>
class CountingA2 : public A2FastModel<C>
{
public:
    using A2FastModel<C>::A2FastModel;
    void process (float** in, float** out, int n) override
    {
        ++calls;
        frames.push_back (n);
        A2FastModel<C>::process (in, out, n);
    }
    int calls = 0;
    std::vector<int> frames;
};

TEST (A2FastModel, PrewarmRunsWholeBlocksCoveringItsCount)
{
    CountingA2<3> three (A2Weights::zeros (3).flatten(), 48000.0);
    CountingA2<8> eight (A2Weights::zeros (8).flatten(), 48000.0);
    EXPECT_EQ (three.GetPrewarmSamples(), 6347);
    EXPECT_EQ (eight.GetPrewarmSamples(), 6347);

    three.SetPrewarmOnReset (true);
    three.Reset (48000.0, 512);
    EXPECT_EQ (three.calls, 13); // ceil(6347 / 512)
    EXPECT_EQ (three.frames, std::vector<int> (13, 512));

    // No size yet: prewarm sizes for 4096 frames and runs two blocks.
    eight.prewarm();
    EXPECT_EQ (eight.GetMaxBufferSize(), 4096);
    EXPECT_EQ (eight.frames, std::vector<int> (2, 4096));

    CountingA2<3> quiet (A2Weights::zeros (3).flatten(), 48000.0);
    quiet.SetPrewarmOnReset (false);
    quiet.Reset (48000.0, 64);
    EXPECT_EQ (quiet.calls, 0);
    quiet.ResetAndPrewarm (48000.0, 64);
    EXPECT_EQ (quiet.calls, 100); // ceil(6347 / 64)
    EXPECT_FALSE (quiet.GetPrewarmOnReset());
}

TEST (A2FastModel, PrewarmedModelAnswersSilenceWithItsSteadyValueAtOnce)
{
    for (int C : { 3, 8 })
    {
        SCOPED_TRACE (C);
        auto model = loadA2 (A2Weights::random (C, 31));
        model->SetPrewarmOnReset (true);
        model->Reset (48000.0, 256);
        const auto warm = runInBlocks (*model, std::vector<float> (512, 0.0f), { 256 }, true);
        for (float v : warm)
            EXPECT_NEAR (v, warm[0], 1e-6);
        EXPECT_NE (warm[0], 0.0f); // biases make the response to silence non-zero

        // Unwarmed: the first frames still carry the transient.
        model->SetPrewarmOnReset (false);
        model->Reset (48000.0, 256);
        const auto cold = runInBlocks (*model, std::vector<float> (256, 0.0f), { 256 }, true);
        EXPECT_GT (std::fabs (cold[0] - warm[0]), 1e-4);
    }
}

TEST (A2FastModel, LoadedModelCarriesRateAndMetadata)
{
    auto model = loadA2 (A2Weights::zeros (3));
    EXPECT_DOUBLE_EQ (model->GetExpectedSampleRate(), 48000.0);
    EXPECT_EQ (model->NumInputChannels(), 1);
    EXPECT_EQ (model->NumOutputChannels(), 1);
    EXPECT_DOUBLE_EQ (model->GetLoudness(), -18.5);
    EXPECT_DOUBLE_EQ (model->GetInputLevel(), 12.0);
    EXPECT_DOUBLE_EQ (model->GetOutputLevel(), 6.5);
    EXPECT_NE (dynamic_cast<A2FastModel<3>*> (model.get()), nullptr);
    EXPECT_NE (dynamic_cast<A2FastModel<8>*> (loadA2 (A2Weights::zeros (8)).get()), nullptr);
}

// Absurd sizes are clamped to what the buffers are sized for; the owner reads
// the max buffer size back to cut its blocks.
TEST (A2FastModel, AbsurdMaxBufferSizesAreClamped)
{
    A2FastModel<3> model (A2Weights::zeros (3).flatten(), 48000.0);
    model.SetMaxBufferSize (1 << 30);
    EXPECT_EQ (model.GetMaxBufferSize(), 65536);
    EXPECT_EQ (model.GetLayerHistorySize (6), 2048); // lookback and one 512-frame chunk
    model.SetMaxBufferSize (-4);
    EXPECT_EQ (model.GetMaxBufferSize(), 0);
}
} // namespace

// ---- The model-file fixtures (also the fuzzer's seeds), loaded from disk -------------

namespace
{
struct FixtureCase
{
    const char* file;
    int channels;           // of the A2 model it loads as; 0: it must fail; -1: not an A2 model
    const char* errorPart;  // part of the message when it fails
};

void PrintTo (const FixtureCase& c, std::ostream* os)
{
    *os << c.file;
}

class ModelFileFixtures : public ::testing::TestWithParam<FixtureCase>
{
};

TEST_P (ModelFileFixtures, LoadOrFailAsTheFileSays)
{
    const auto& p = GetParam();
    const std::filesystem::path path = std::filesystem::path (KELPWIRE_NAM_FIXTURES) / p.file;
    ASSERT_TRUE (std::filesystem::exists (path)) << path;
    std::string error;
    std::unique_ptr<nam::DSP> model;
    try
    {
        model = nam::get_dsp (path, nam::DspLoadOptions { false });
    }
    catch (const std::exception& e)
    {
        error = e.what();
    }

    if (p.channels == -1)
    {
        // Another branch builds it (or refuses it, naming the branch).
        if (model == nullptr)
        {
            EXPECT_NE (error.find (p.errorPart), std::string::npos) << "message: " << error;
        }
        EXPECT_EQ (dynamic_cast<A2FastModel<3>*> (model.get()), nullptr);
        return;
    }
    if (p.channels == 0)
    {
        EXPECT_EQ (model, nullptr);
        EXPECT_NE (error.find (p.errorPart), std::string::npos) << "message: " << error;
        return;
    }
    ASSERT_NE (model, nullptr) << error;
    if (p.channels == 3)
        EXPECT_NE (dynamic_cast<A2FastModel<3>*> (model.get()), nullptr);
    else
        EXPECT_NE (dynamic_cast<A2FastModel<8>*> (model.get()), nullptr);
    EXPECT_DOUBLE_EQ (model->GetExpectedSampleRate(), 48000.0);
    EXPECT_DOUBLE_EQ (model->GetLoudness(), -18.2);
}

INSTANTIATE_TEST_SUITE_P (
    Files,
    ModelFileFixtures,
    ::testing::Values (FixtureCase { "a2_delay.nam", 3, "" },
                       FixtureCase { "a2_random_3ch.nam", 3, "" }, // version 0.7.2: loads with a warning
                       FixtureCase { "a2_random_8ch.nam", 8, "" },
                       FixtureCase { "a2_one_weight_short.nam", 0, "A2FastModel: weight stream exhausted" },
                       FixtureCase { "a2_one_weight_long.nam", 0, "A2FastModel: weight stream has 4 trailing bytes" },
                       FixtureCase { "wrong_version.nam", 0, "Model config is an unsupported version 0.8.0." },
                       FixtureCase { "unknown_architecture.nam", 0, "No config parser registered for architecture: Foo" },
                       FixtureCase { "missing_weights.nam", 0, "Corrupted model file is missing weights." },
                       FixtureCase { "truncated.nam", 0, "parse error" },
                       FixtureCase { "general_wavenet.nam", 0, "Weight mismatch: provided 64 weights, but the model expects more." },
                       FixtureCase { "slimmable_unknown_method.nam", 0, "SlimmableWavenet: unsupported slimmable method 'slice_channels'" }));

// The hand-written delay file: a positive impulse comes out 21 frames later.
TEST (ModelFileFixtures, DelayFileDelaysByItsDesignedTap)
{
    auto model = nam::get_dsp (std::filesystem::path (KELPWIRE_NAM_FIXTURES) / "a2_delay.nam", nam::DspLoadOptions { false });
    model->SetPrewarmOnReset (false);
    model->Reset (48000.0, 64);
    std::vector<float> signal (256, 0.0f);
    signal[10] = 0.75f;
    const auto out = runInBlocks (*model, signal, { 64 }, true);
    for (int i = 0; i < (int) out.size(); ++i)
        EXPECT_FLOAT_EQ (out[(size_t) i], i == 31 ? 0.75f : 0.0f) << i;
}
} // namespace

// ---- Twin state (the right channel continuing from the left) -------------------

namespace
{
// Runs `input` through the model in one call of each size in turn, in place.
std::vector<float> runPieces (nam::DSP& model, std::vector<float> input, std::initializer_list<int> sizes)
{
    size_t pos = 0;
    for (int n : sizes)
    {
        float* p = input.data() + pos;
        model.process (&p, &p, n);
        pos += (size_t) n;
    }
    return input;
}
} // namespace

TEST (A2FastModel, CopiedStateContinuesBitForBit)
{
    KELPWIRE_REQUIRE_ALLOCATION_COUNTER();
    for (int C : { 3, 8 })
    {
        const auto weights = A2Weights::random (C, 11);
        auto left = loadA2 (weights);
        auto right = loadA2 (weights);
        left->Reset (48000.0, 256);
        right->Reset (48000.0, 256);

        // Different pasts, longer than every history ring: the two answer the
        // same input differently.
        runPieces (*left, randomSignal (6000, 1), { 256, 100, 2000, 3644 });
        runPieces (*right, randomSignal (6000, 2), { 17, 256, 5727 });
        const auto future = randomSignal (3000, 3);
        EXPECT_FALSE (right->HasStateOf (*left)) << C;

        {
            kelpwire::test::AllocationScope scope;
            EXPECT_TRUE (right->CopyStateFrom (*left)) << C;
            EXPECT_TRUE (right->HasStateOf (*left)) << C;
            EXPECT_EQ (scope.count(), 0u) << C << " channels";
        }
        // Cut differently: the history carries on whatever the block sizes.
        const auto a = runPieces (*left, future, { 256, 256, 256, 2232 });
        const auto b = runPieces (*right, future, { 1, 255, 700, 2044 });
        EXPECT_EQ (std::memcmp (a.data(), b.data(), sizeof (float) * a.size()), 0) << C << " channels";
        EXPECT_TRUE (right->HasStateOf (*left)) << C;

        // Equal input for longer than the receptive field and the history
        // rings brings two pasts together again: the model has no feedback.
        runPieces (*left, randomSignal (300, 4), { 300 });
        runPieces (*right, randomSignal (300, 5), { 300 });
        EXPECT_FALSE (right->HasStateOf (*left)) << C;
        const auto same = randomSignal (16384, 6);
        runPieces (*left, same, { 256, 256, 15872 });
        runPieces (*right, same, { 256, 256, 15872 });
        EXPECT_TRUE (right->HasStateOf (*left)) << C;
    }
}

TEST (A2FastModel, StateIsNotTakenFromAModelOfAnotherKindOrSize)
{
    auto model = loadA2 (A2Weights::random (3, 21));
    auto wider = loadA2 (A2Weights::random (8, 21));
    auto longerBlocks = loadA2 (A2Weights::random (3, 21));
    model->Reset (48000.0, 256);
    wider->Reset (48000.0, 256);
    longerBlocks->Reset (48000.0, 512);
    const nam::DSP passThrough (1, 1, 48000.0);

    runPieces (*model, randomSignal (500, 8), { 250, 250 });
    for (const nam::DSP* other : { (const nam::DSP*) wider.get(), (const nam::DSP*) longerBlocks.get(), &passThrough })
    {
        EXPECT_FALSE (model->CopyStateFrom (*other));
        EXPECT_FALSE (model->HasStateOf (*other));
    }
    // The refused copies left the history as it was.
    auto reference = loadA2 (A2Weights::random (3, 21));
    reference->Reset (48000.0, 256);
    runPieces (*reference, randomSignal (500, 8), { 250, 250 });
    EXPECT_TRUE (model->HasStateOf (*reference));
    EXPECT_FALSE (passThrough.HasStateOf (*model)); // the base model keeps no history to share
}
