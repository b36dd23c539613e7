// The ConvNet model: designed-weight fixtures with outputs worked out by hand,
// random models against a whole-signal re-computation in double precision
// (across block patterns, in place, after a Reset), weight counts and
// messages, and allocation-free processing.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nam/convnet.h"
#include "alloc_counter.h"
#include "arch_test_support.h"

namespace
{
using namespace arch_test;

// Leaves out in_channels, out_channels and groups, so a model built from the result falls back to
// one of each; tests that need other values add those keys themselves.
json convnet_config (int channels, std::vector<int> dilations, bool batchnorm, const std::string& activation)
{
    return { { "channels", channels }, { "dilations", dilations }, { "batchnorm", batchnorm }, { "activation", activation } };
}

// The ConvNet recomputed over a whole signal, reading the weights in file order.
std::vector<std::vector<double>> reference (const json& config, const std::vector<float>& w, const Channels& x)
{
    const int C = config["channels"], in = config.value ("in_channels", 1), out = config.value ("out_channels", 1);
    const int G = config.value ("groups", 1);
    const bool bn = config["batchnorm"];
    const std::string activation = config["activation"];
    const auto f = [&] (double v) {
        if (activation == "Tanh")
            return std::tanh (v);
        if (activation == "ReLU")
            return v > 0.0 ? v : 0.0;
        throw std::runtime_error ("reference: activation");
    };
    size_t at = 0;
    // Each weight is taken through this cursor, so the order of the calls below is the file order.
    // A list that is too short throws from at(); one that is too long is caught at the end.
    const auto next = [&] { return (double) w.at (at++); };
    const int T = (int) x[0].size();
    std::vector<std::vector<double>> signal ((size_t) in, std::vector<double> ((size_t) T));
    for (int c = 0; c < in; ++c)
        for (int t = 0; t < T; ++t)
            signal[(size_t) c][(size_t) t] = x[(size_t) c][(size_t) t];
    int rows = in;
    for (int d : config["dilations"].get<std::vector<int>>())
    {
        // Grouped: output rows of group g only see the input columns of group g.
        std::vector<std::vector<std::vector<double>>> k ((size_t) C, std::vector<std::vector<double>> ((size_t) rows, std::vector<double> (2, 0.0)));
        // Weights that link different groups are not in the file and stay zero in k. With C = 4, G
        // = 2 and two inputs, og is 2 and ig is 1, so the first block reads 2 * 2 * 1 * 2 = 8
        // weights.
        const int og = C / G, ig = rows / G;
        for (int g = 0; g < G; ++g)
            for (int o = 0; o < og; ++o)
                for (int i = 0; i < ig; ++i)
                    for (int tap = 0; tap < 2; ++tap)
                        k[(size_t) (g * og + o)][(size_t) (g * ig + i)][(size_t) tap] = next();
        std::vector<double> bias ((size_t) C, 0.0), scale ((size_t) C, 1.0);
        if (! bn)
            for (auto& b : bias)
                b = next();
        else
        {
            std::vector<double> mean ((size_t) C), var ((size_t) C), gain ((size_t) C), beta ((size_t) C);
            // Each list is complete for all C channels before the next begins, and a single
            // epsilon for the whole block follows.
            for (auto* v : { &mean, &var, &gain, &beta })
                for (auto& e : *v)
                    e = next();
            const double eps = next();
            for (int o = 0; o < C; ++o)
            {
                // This is gain * (s - mean) / sqrt(var + eps) + beta, rearranged to s * scale +
                // bias, so that both kinds of block can share the loop below.
                scale[(size_t) o] = gain[(size_t) o] / std::sqrt (var[(size_t) o] + eps);
                bias[(size_t) o] = beta[(size_t) o] - scale[(size_t) o] * mean[(size_t) o];
            }
        }
        std::vector<std::vector<double>> y ((size_t) C, std::vector<double> ((size_t) T));
        for (int o = 0; o < C; ++o)
            for (int t = 0; t < T; ++t)
            {
                double s = 0.0;
                // Tap 1 weighs the current sample, tap 0 the one d samples back. Before frame d
                // that older sample counts as zero in every block, which matches a model whose
                // history was zeroed by a Reset without prewarming.
                for (int i = 0; i < rows; ++i)
                    s += k[(size_t) o][(size_t) i][1] * signal[(size_t) i][(size_t) t]
                         + (t >= d ? k[(size_t) o][(size_t) i][0] * signal[(size_t) i][(size_t) (t - d)] : 0.0);
                y[(size_t) o][(size_t) t] = f (s * scale[(size_t) o] + bias[(size_t) o]);
            }
        // Replaced only once y is complete, since later frames of y still read older frames of the
        // block's input.
        signal = std::move (y);
        rows = C;
    }
    std::vector<std::vector<double>> head ((size_t) out, std::vector<double> ((size_t) C));
    for (auto& row : head)
        for (auto& v : row)
            v = next();
    std::vector<std::vector<double>> result ((size_t) out, std::vector<double> ((size_t) T));
    for (int o = 0; o < out; ++o)
    {
        const double b = next();
        for (int t = 0; t < T; ++t)
        {
            double s = b;
            for (int c = 0; c < C; ++c)
                s += head[(size_t) o][(size_t) c] * signal[(size_t) c][(size_t) t];
            result[(size_t) o][(size_t) t] = s;
        }
    }
    // A surplus weight means the layout read here differs from the one the model accepted, and a
    // comparison would mean nothing.
    if (at != w.size())
        throw std::runtime_error ("reference: weight count");
    return result;
}

TEST (ConvNet, DesignedWeightsWithoutBatchNorm)
{
    // Block 0: y = 0.5 x(t-1) + x(t); block 1: y = 0.25 b0(t-2) + b0(t);
    // head 2 y + 0.1. ReLU passes the non-negative impulse response.
    auto model = load (model_file ("ConvNet", convnet_config (1, { 1, 2 }, false, "ReLU"),
                                   { 0.5f, 1.0f, 0.0f, 0.25f, 1.0f, 0.0f, 2.0f, 0.1f }));
    model->Reset (48000.0, 8);
    const auto y = run (*model, mono ({ 1, 0, 0, 0, 0, 0 }), { 6 });
    // The first block turns the impulse into 1, 0.5; the second adds a quarter of that two frames
    // later, giving 1, 0.5, 0.25, 0.125. Frame 3 is then 2 * 0.125 + 0.1 = 0.35, and from frame 4
    // on only the head bias is left.
    const float expected[] = { 2.1f, 1.1f, 0.6f, 0.35f, 0.1f, 0.1f };
    for (int t = 0; t < 6; ++t)
        EXPECT_NEAR (y[0][(size_t) t], expected[t], 1e-6f) << t;
    EXPECT_EQ (model->GetPrewarmSamples(), 4);
}

TEST (ConvNet, DesignedWeightsWithBatchNorm)
{
    // Taps (0, 1): the current sample. Mean 1, variance 3, gain 2, bias 0.5,
    // epsilon 1: scale 2 / sqrt(4) = 1, offset 0.5 - 1 = -0.5; then ReLU.
    auto model = load (model_file ("ConvNet", convnet_config (1, { 1 }, true, "ReLU"),
                                   { 0.0f, 1.0f, 1.0f, 3.0f, 2.0f, 0.5f, 1.0f, 1.0f, 0.0f }));
    model->Reset (48000.0, 8);
    // 3 - 0.5 = 2.5 and 1 - 0.5 = 0.5 pass the ReLU; 0.2 - 0.5 is negative and becomes 0. The head
    // has weight 1 and bias 0 and changes nothing.
    const auto y = run (*model, mono ({ 3.0f, 1.0f, 0.2f }), { 3 });
    EXPECT_NEAR (y[0][0], 2.5f, 1e-6f);
    EXPECT_NEAR (y[0][1], 0.5f, 1e-6f);
    EXPECT_EQ (y[0][2], 0.0f);
}

struct CountCase
{
    bool batchnorm;
    size_t weights;
};

TEST (ConvNet, WeightCountsAndMessages)
{
    const std::string mismatch = "Didn't touch all the weights when initializing ConvNet";
    // Without batch norm, 4 + 2 for the first block, 8 + 2 for each of the other two and 2 + 1 for
    // the head make 29. With it, 4 * 2 + 1 = 9 values replace the 2 biases of a block, 7 more for
    // each of three blocks: 50.
    for (const CountCase c : { CountCase { false, 29 }, CountCase { true, 50 } })
    {
        const json config = convnet_config (2, { 1, 2, 4 }, c.batchnorm, "Tanh");
        auto model = load (model_file ("ConvNet", config, std::vector<float> (c.weights, 0.1f)));
        EXPECT_EQ (model->GetPrewarmSamples(), 8);
        for (size_t wrong : { c.weights - 1, c.weights + 1, size_t (0) })
            EXPECT_EQ (message_of ([&] { load (model_file ("ConvNet", config, std::vector<float> (wrong, 0.1f))); }),
                       mismatch)
                << wrong;
    }
    // Grouping errors name the block's numbers.
    json grouped = convnet_config (2, { 1 }, false, "Tanh");
    grouped["groups"] = 2;
    EXPECT_EQ (message_of ([&] { load (model_file ("ConvNet", grouped, std::vector<float> (7, 0.1f))); }),
               "in_channels (1) must be divisible by numGroups (2)");

    // Missing keys, wrong types and numbers out of range.
    json missing = convnet_config (2, { 1 }, false, "Tanh");
    // The single weight is a wrong count as well, so the exception type shows that the config is
    // read before the weights are counted.
    missing.erase ("batchnorm");
    EXPECT_THROW (load (model_file ("ConvNet", missing, { 1.0f })), json::out_of_range);
    json mistyped = convnet_config (2, { 1 }, false, "Tanh");
    mistyped["dilations"] = "1";
    EXPECT_THROW (load (model_file ("ConvNet", mistyped, { 1.0f })), json::type_error);
    for (const json& bad : { convnet_config (2, {}, false, "Tanh"), convnet_config (2, { 0 }, false, "Tanh"),
                             convnet_config (0, { 1 }, false, "Tanh"), convnet_config (-3, { 1 }, false, "Tanh"),
                             convnet_config (2, { 1 << 30 }, false, "Tanh"),
                             json { { "channels", 1e15 }, { "dilations", { 1 } }, { "batchnorm", false }, { "activation", "Tanh" } } })
        EXPECT_THROW (load (model_file ("ConvNet", bad, std::vector<float> (10, 0.1f))), std::exception) << bad.dump();
    // Huge sizes with a short list are refused before anything is sized.
    json huge = convnet_config (40000, { 1, 2 }, false, "Tanh");
    // The second block alone would need 40000 * 40000 * 2 = 3.2 billion weights, more than a
    // signed 32-bit int can hold, so this also covers a required count that might wrap round.
    EXPECT_EQ (message_of ([&] { load (model_file ("ConvNet", huge, std::vector<float> (10, 0.1f))); }), mismatch);
}

TEST (ConvNet, DefaultsAreOneChannelEachAndOneGroup)
{
    // 2 * 1 * 2 kernel weights, 2 biases and a head of 2 + 1 make 9 with one channel each way.
    auto model = load (model_file ("ConvNet", convnet_config (2, { 3 }, false, "Tanh"), std::vector<float> (9, 0.1f)));
    EXPECT_EQ (model->NumInputChannels(), 1);
    EXPECT_EQ (model->NumOutputChannels(), 1);
    EXPECT_EQ (model->GetPrewarmSamples(), 4);
}

struct RandomCase
{
    const char* name;
    json config;
};

class ConvNetRandom : public ::testing::TestWithParam<RandomCase>
{
};

// Random models equal the re-computation in any block pattern, in place,
// through calls longer than the size they were reset for, and from silence
// again after a Reset.
TEST_P (ConvNetRandom, MatchesReference)
{
    const json& config = GetParam().config;
    const int in = config.value ("in_channels", 1);
    std::vector<float> weights = noise (20000, 77, 0.6f);
    // Find the count by asking the loader for it: one weight too many reports a mismatch.
    size_t count = 0;
    // Any failure counts as a miss, and the first length that loads is taken. For the case "plain"
    // that is 9 + 21 + 21 + 4 = 55.
    for (size_t n = 1; n < weights.size(); ++n)
        if (message_of ([&] { load (model_file ("ConvNet", config, std::vector<float> (weights.begin(), weights.begin() + (long) n))); }).empty())
        {
            count = n;
            break;
        }
    ASSERT_GT (count, 0u);
    weights.resize (count);
    // The values then lie between 0.05 and 0.65, so variance plus epsilon is at least 0.1 and the
    // scale at most 0.65 / sqrt(0.1), about 2.1.
    if (config["batchnorm"])
    {
        // Variances must stay positive: make every weight positive-ish in the
        // variance slots by shifting the whole list (the reference reads the same).
        for (auto& v : weights)
            v = std::fabs (v) + 0.05f;
    }

    Channels x;
    for (int c = 0; c < in; ++c)
        x.push_back (noise (900, 10 + (unsigned) c));
    const auto expected = reference (config, weights, x);

    // The model is reset for 64 frames, so 900 and 200 exceed that size. The sizes 7, 64, 1, 33
    // repeat every 105 frames, which moves the block edges about relative to the dilations.
    const std::vector<std::vector<int>> patterns = { { 900 }, { 1 }, { 7, 64, 1, 33 }, { 200, 3 } };
    for (const auto& blocks : patterns)
        for (bool in_place : { false, true })
        {
            if (in_place && in != config.value ("out_channels", 1))
                continue;
            // A new model for each run, so no history carries over. load turns prewarming off, so
            // the Reset leaves zero history, as the reference assumes before frame 0.
            auto model = load (model_file ("ConvNet", config, weights));
            model->Reset (48000.0, 64);
            const auto y = run (*model, x, blocks, in_place);
            for (size_t o = 0; o < expected.size(); ++o)
                for (size_t t = 0; t < expected[o].size(); ++t)
                    ASSERT_NEAR (y[o][t], expected[o][t], 2e-4) << GetParam().name << " block " << blocks[0] << " t " << t;
        }

    // With prewarming, a Reset makes the output that of the signal preceded
    // by 1 + sum(dilations) samples of silence, whatever ran before.
    auto model = load (model_file ("ConvNet", config, weights));
    // Has to come before the Reset that should prewarm, because load turned the flag off.
    model->SetPrewarmOnReset (true);
    model->Reset (48000.0, 64);
    Channels other;
    for (int c = 0; c < in; ++c)
        other.push_back (noise (300, 99 + (unsigned) c));
    run (*model, other, { 64 });
    model->Reset (48000.0, 64);
    // Silence differs from zero history: biases can make a block put out non-zero values for zero
    // input, and later blocks see those. With this many zeros in front, each compared frame has
    // its whole receptive field inside the padded signal, so the zeros the reference assumes
    // before frame 0 no longer reach it. For "plain" this is 1 + 9 = 10.
    const int silence = model->GetPrewarmSamples();
    Channels padded = x;
    for (auto& channel : padded)
        channel.insert (channel.begin(), (size_t) silence, 0.0f);
    const auto expected_padded = reference (config, weights, padded);
    const auto y = run (*model, x, { 64 });
    for (size_t t = 0; t < x[0].size(); ++t)
        ASSERT_NEAR (y[0][t], expected_padded[0][t + (size_t) silence], 2e-4) << "after Reset, t " << t;
}

INSTANTIATE_TEST_SUITE_P (
    Models, ConvNetRandom,
    ::testing::Values (RandomCase { "plain", convnet_config (3, { 1, 3, 5 }, false, "Tanh") },
                       RandomCase { "batchnorm", convnet_config (2, { 2, 1, 8, 8 }, true, "Tanh") },
                       RandomCase { "twoInTwoOut", [] {
                                       // convnet_config has no parameters for the keys added
                                       // below. The 2 inputs and the 4 channels both divide by 2
                                       // groups, while the head still mixes all 4 channels.
                                       json c = convnet_config (4, { 1, 2 }, false, "ReLU");
                                       c["in_channels"] = 2;
                                       c["out_channels"] = 2;
                                       c["groups"] = 2;
                                       return c;
                                   }() }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (ConvNet, ProcessAllocatesNothing)
{
    KELPWIRE_REQUIRE_ALLOCATION_COUNTER();
    for (bool batchnorm : { false, true })
    {
        auto model = load (model_file ("ConvNet", convnet_config (2, { 1, 2, 4 }, batchnorm, "Tanh"),
                                       std::vector<float> (batchnorm ? 50 : 29, 0.1f)));
        model->Reset (48000.0, 64);
        std::vector<float> buffer = noise (500, 1);
        // Opened after the load, the Reset and the buffer, which may allocate; what is counted is
        // the process calls.
        kelpwire::test::AllocationScope scope;
        for (int n : { 64, 1, 33, 200 }) // the last is cut into pieces
        {
            float* p = buffer.data();
            model->process (&p, &p, n);
        }
        EXPECT_EQ (scope.count(), 0u);
    }
}
} // namespace
