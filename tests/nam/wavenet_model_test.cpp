// The general WaveNet: designed-weight fixtures with exact outputs, whole
// models measured against the plain re-computation in wavenet_reference.h
// across block patterns, the A2 fast path against the general path on the
// same weights, construction checks and messages, prewarm counts and the
// allocation-free process.

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nam/get_dsp.h"
#include "nam/wavenet_config.h"
#include "nam/wavenet_model.h"
#include "alloc_counter.h"
#include "wavenet_reference.h"

namespace
{
using json = nlohmann::json;
using wavenet_reference::model_file;
using wavenet_reference::random_weights;
using wavenet_reference::Signal;

// Builds a model through the same JSON document and loader that a model file goes through, so the
// weight order and the size checks are tested along with the processing.
std::unique_ptr<nam::DSP> load (const json& config, const std::vector<float>& weights)
{
    auto model = nam::get_dsp (model_file (config, weights));
    // The flag is cleared before a test calls Reset, since it governs what Reset does. Without a
    // prewarm run, the first frame a test feeds is the first one the model processes after Reset,
    // and expected values can be written from frame 0.
    model->SetPrewarmOnReset (false);
    return model;
}

// Runs `input` through the model in blocks of the given sizes (cycled), in
// place or not. Returns [channel][frame].
std::vector<std::vector<float>> run (nam::DSP& model, const Signal& input, const std::vector<int>& blocks,
                                     bool in_place, int in_channels, int out_channels)
{
    // The first channel's length stands for the whole signal, so the rows must be equally long.
    // `blocks` must not be empty, as its size is used as a divisor, and it needs a positive entry
    // or the loop below would not advance.
    const int frames = (int) input[0].size();
    // The caller's signal stays untouched: an in-place run overwrites these float copies, so one
    // input can serve several runs.
    std::vector<std::vector<float>> in ((size_t) in_channels), out ((size_t) out_channels);
    for (int c = 0; c < in_channels; ++c)
        in[(size_t) c].assign (input[(size_t) c].begin(), input[(size_t) c].end());
    for (auto& o : out)
        o.assign ((size_t) frames, 0.0f);
    // The models take arrays of channel pointers. These two are refilled for each block, because a
    // block starts `at` frames into the buffers.
    std::vector<float*> ip ((size_t) in_channels), op ((size_t) out_channels);
    size_t b = 0;
    for (int at = 0; at < frames;)
    {
        // The last block is cut to what remains. With 257 frames and blocks of 64, the calls are
        // four times 64 and then 1.
        const int n = std::min (blocks[b++ % blocks.size()], frames - at);
        for (int c = 0; c < in_channels; ++c)
            ip[(size_t) c] = in[(size_t) c].data() + at;
        // In place, output channel c is written over input channel c, so `out_channels` must not
        // exceed `in_channels`. The cases here use equal counts, 1 and 1 or 2 and 2.
        for (int c = 0; c < out_channels; ++c)
            op[(size_t) c] = in_place ? in[(size_t) c].data() + at : out[(size_t) c].data() + at;
        model.process (ip.data(), op.data(), n);
        at += n;
    }
    if (in_place)
    {
        // After an in-place run the results sit in the input copies. Resizing drops input channels
        // that have no output counterpart.
        in.resize ((size_t) out_channels);
        return in;
    }
    return out;
}

// Uniform noise stored as double for the reference computation, with the generator passed in so
// that a test's fixed seed determines the whole signal.
Signal random_signal (int channels, int frames, std::mt19937& rng)
{
    std::uniform_real_distribution<double> dist (-1.0, 1.0);
    Signal s ((size_t) channels, std::vector<double> ((size_t) frames));
    // Each draw is rounded to float before it is stored. `run` later narrows the same values to
    // float without loss, so the model and the reference see identical input and no input rounding
    // enters the measured error.
    for (auto& row : s)
        for (auto& v : row)
            v = (float) dist (rng);
    return s;
}

// Draws 64 block sizes from 1 to `max`, both ends included. A size of 0 cannot occur, so each
// block moves `run` forward, and `run` starts the list over if the signal outlasts it.
std::vector<int> random_blocks (std::mt19937& rng, int max)
{
    std::uniform_int_distribution<int> dist (1, max);
    std::vector<int> b (64);
    for (auto& v : b)
        v = dist (rng);
    return b;
}

// ---------------------------------------------------------------------------
// Designed weights

// One array, one channel throughout, one layer of kernel 2 at dilation 3, an
// identity activation (LeakyReLU with slope 1): the model is the linear filter
// y(t) = s * (h * (a0 r x(t-3) + a1 r x(t) + b + m x(t)) + hb), with every
// weight a distinct value so that a misread order shows.
TEST (WaveNetFixtureTest, ImpulseResponseOfADesignedLayer)
{
    // The head scale of 99 here differs from the 0.5 at the end of the weight list on purpose: the
    // expected values hold only if the weight wins over the config.
    const json config = {
        { "layers",
          { { { "input_size", 1 },
              { "condition_size", 1 },
              { "channels", 1 },
              { "kernel_size", 2 },
              { "dilations", { 3 } },
              { "activation", { { "type", "LeakyReLU" }, { "negative_slope", 1.0 } } },
              { "head", { { "out_channels", 1 }, { "kernel_size", 1 }, { "bias", true } } } } } },
        { "head_scale", 99.0 },
    };
    // The values are small integers and a half, so the float results are exact and can be compared
    // with EXPECT_EQ. `w` and `v`, the layer1x1 weight and bias, appear in no expectation: they
    // shape the residual passed on to a next layer, and this array has just one.
    const float r = 2, a0 = 3, a1 = 5, b = 7, m = 11, w = 13, v = 17, h = 19, hb = 23, s = 0.5f;
    // The order is the one the loader reads: rechannel, convolution taps from oldest to current,
    // convolution bias, mix-in, layer1x1 weight and bias, head rechannel weight and bias, head
    // scale.
    const std::vector<float> weights { r, a0, a1, b, m, w, v, h, hb, s };
    auto model = load (config, weights);
    model->Reset (48000.0, 8);
    // The impulse sits at frame 0, and with kernel 2 at dilation 3 its only echo falls on frame 3.
    // Eight frames fill the maximum block given to Reset, and passing one pointer as input and
    // output makes this an in-place run.
    float x[8] = { 1, 0, 0, 0, 0, 0, 0, 0 };
    float* p = x;
    model->process (&p, &p, 8);
    // What remains without input is the biases alone: 0.5 * (19 * 7 + 23) = 78.
    const float rest = s * (h * b + hb);
    // Frame 0 takes the current tap and the mix-in: 0.5 * (19 * (5 * 2 + 7 + 11) + 23) = 277.5.
    // Frame 3 takes the older tap with no mix-in: 0.5 * (19 * (3 * 2 + 7) + 23) = 135. Swapped
    // taps would change both.
    EXPECT_EQ (x[0], s * (h * (a1 * r + b + m) + hb));
    EXPECT_EQ (x[3], s * (h * (a0 * r + b) + hb));
    for (int t : { 1, 2, 4, 5, 6, 7 })
        EXPECT_EQ (x[t], rest) << t;
    // The cast relies on this config being loaded as the general WaveNet class. The getter must
    // report the scale read from the weights, not the config's 99.
    EXPECT_EQ (static_cast<nam::wavenet::WaveNet&> (*model).GetHeadScale(), s);
}

// A two-array model with a post-stack head, all in one channel with identity
// activations: array 1 continues array 0's head sum, takes array 0's last
// residual as its input, and the head scales before the post-stack head.
TEST (WaveNetFixtureTest, TwoArraysAndAPostStackHead)
{
    // The two arrays differ in their dilation alone, so the differences in behaviour come from the
    // weights below.
    auto array = [] (int dilation) {
        return json { { "input_size", 1 },
                      { "condition_size", 1 },
                      { "channels", 1 },
                      { "kernel_size", 2 },
                      { "dilations", { dilation } },
                      { "activation", { { "type", "LeakyReLU" }, { "negative_slope", 1.0 } } },
                      { "head", { { "out_channels", 1 }, { "kernel_size", 1 }, { "bias", false } } } };
    };
    const json config = {
        { "layers", { array (1), array (2) } },
        { "head", { { "channels", 1 }, { "out_channels", 1 }, { "kernel_sizes", { 2 } }, { "activation", "ReLU" } } },
        { "head_scale", 1.0 },
    };
    // Array 0: rechannel 1; conv taps [0, 1] (current frame), bias 0, mix-in 0;
    // layer1x1 2, bias 0; head rechannel 1. So array 0's head = x, its residual = x + 2x = 3x.
    // Array 1: rechannel 1; conv taps [1, 0] at dilation 2 (x3 two frames back), bias 0;
    // mix-in 10 (the model input); layer1x1 0, bias 0; head rechannel 1.
    // Array 1's head = x + (3x(t-2) + 10x(t)). Scale 0.5, then the post-stack
    // head: ReLU, then taps [4, 1] (4 one frame back) with bias 0.25.
    const std::vector<float> weights { 1, 0, 1, 0, 0, 2, 0, 1, /* array 1 */ 1, 1, 0, 0, 10, 0, 0, 1,
                                       /* post-stack head */ 4, 1, 0.25f, /* head scale */ 0.5f };
    auto model = load (config, weights);
    model->Reset (48000.0, 16);
    float x[6] = { 1, 0, 0, 0, 0, 0 };
    float* p = x;
    model->process (&p, &p, 6);
    // Head sum of array 1 for an impulse: frame 0: 1 + 10 = 11; frame 2: 3.
    // Scaled: 5.5 and 1.5; then y(t) = 4 u(t-1) + u(t) + 0.25.
    const float expected[6] = { 5.5f + 0.25f, 22.0f + 0.25f, 1.5f + 0.25f, 6.0f + 0.25f, 0.25f, 0.25f };
    for (int t = 0; t < 6; ++t)
        EXPECT_FLOAT_EQ (x[t], expected[t]) << t;
    // The ReLU is applied after scaling: a negative impulse leaves only the bias
    // where the scaled head sum is negative.
    float neg[3] = { -1, 0, 0 };
    float* q = neg;
    // Reset starts the second signal afresh on the same model. Its scaled head sum at frame 0 is
    // -5.5, which the ReLU turns into 0, so neither the current tap nor the tap of 4 one frame
    // later adds to the bias.
    model->Reset (48000.0, 16);
    model->process (&q, &q, 3);
    EXPECT_FLOAT_EQ (neg[0], 0.25f);
    EXPECT_FLOAT_EQ (neg[1], 0.25f);
}

// ---------------------------------------------------------------------------
// Whole models against the plain re-computation

json layer_array (int input, int condition, int channels, int bottleneck, int head_size)
{
    // Holds the fields the cases share. Layer kernel sizes, dilations and activation are left out
    // and must be added by the caller. The head kernel of 2 gives the head rechannel a frame of
    // history of its own unless a case overrides it.
    return json { { "input_size", input },
                  { "condition_size", condition },
                  { "channels", channels },
                  { "bottleneck", bottleneck },
                  { "head", { { "out_channels", head_size }, { "kernel_size", 2 }, { "bias", true } } } };
}

// A config with the channel counts the loaded model must report. Weights are not part of it: each
// test draws its own, at a size that suits what it checks.
struct ModelCase
{
    const char* name;
    json config;
    int in_channels, out_channels;
};

// Each case combines options that interact, within the size rules the model enforces at
// construction. The list is built anew on each call, so a caller may append to it or edit it.
std::vector<ModelCase> model_cases()
{
    std::vector<ModelCase> cases;
    {
        // The bottleneck of 2 is narrower than the 3 channels, so layer1x1 has to widen it again.
        // Kernel sizes are given per layer here, and the head, with kernel 3 at dilation 2, looks
        // 4 frames back.
        json a = layer_array (1, 1, 3, 2, 1);
        a["kernel_sizes"] = { 3, 2, 3 };
        a["dilations"] = { 1, 4, 2 };
        a["activation"] = "Tanh";
        a["head"]["head_dilation"] = 2;
        a["head"]["kernel_size"] = 3;
        cases.push_back ({ "plain", json { { "layers", { a } }, { "head_scale", 1 } }, 1, 1 });
    }
    {
        // Activation, gating mode and secondary activation are lists with one entry for each of
        // the four dilations. The third layer is not gated, so its secondary activation is null.
        // The input groups of 2 divide the 4 channels.
        json a = layer_array (1, 1, 4, 2, 1);
        a["kernel_size"] = 2;
        a["dilations"] = { 1, 2, 3, 5 };
        a["activation"] = { "Tanh", "ReLU", { { "type", "LeakyReLU" }, { "negative_slope", 0.2 } }, "Softsign" };
        a["gating_mode"] = { "gated", "blended", "none", "gated" };
        a["secondary_activation"] = { "Sigmoid", "Hardtanh", nullptr, "Softsign" };
        a["head1x1"] = { { "active", true }, { "out_channels", 2 }, { "groups", 2 } };
        a["groups_input"] = 2;
        a["head"]["bias"] = false;
        cases.push_back ({ "gated and blended, grouped", json { { "layers", { a } }, { "head_scale", 1 } }, 1, 1 });
    }
    {
        json a = layer_array (1, 1, 2, 2, 1);
        a["kernel_size"] = 2;
        a["dilations"] = { 1, 3 };
        a["activation"] = "Tanh";
        a["gating_mode"] = { "none", "gated" };
        // The head1x1 must be active here, because the loop below also sets `head1x1_post_film`,
        // which is refused without one.
        a["head1x1"] = { { "active", true }, { "out_channels", 2 }, { "groups", 1 } };
        // An empty object is enough to switch a FiLM on with its default options. The case after
        // this one spells out `shift` and `groups` instead.
        for (const char* key : { "conv_pre_film", "conv_post_film", "input_mixin_pre_film", "input_mixin_post_film",
                                 "activation_pre_film", "activation_post_film", "layer1x1_post_film",
                                 "head1x1_post_film" })
            a[key] = json::object();
        cases.push_back ({ "FiLM everywhere with shift", json { { "layers", { a } }, { "head_scale", 1 } }, 1, 1 });
    }
    {
        // With no condition model, the input itself is the condition, so `input_size` and
        // `condition_size` both equal the 2 input channels. The head size of 2 gives the model two
        // outputs. Groups of 2 divide every width used here.
        json a = layer_array (2, 2, 4, 4, 2);
        a["kernel_size"] = 3;
        a["dilations"] = { 2, 1 };
        a["activation"] = "Softsign";
        a["gating_mode"] = "blended";
        a["layer1x1"] = { { "active", true }, { "groups", 2 } };
        a["head1x1"] = { { "active", true }, { "out_channels", 2 }, { "groups", 2 } };
        a["groups_input_mixin"] = 2;
        for (const char* key : { "conv_pre_film", "conv_post_film", "input_mixin_pre_film", "input_mixin_post_film",
                                 "activation_pre_film", "activation_post_film", "layer1x1_post_film",
                                 "head1x1_post_film" })
            a[key] = { { "shift", false }, { "groups", 2 } };
        cases.push_back ({ "FiLM without shift, in groups, two input channels",
                           json { { "layers", { a } }, { "head_scale", 1 }, { "in_channels", 2 } }, 2, 2 });
    }
    {
        json a = layer_array (1, 1, 2, 2, 1);
        a["kernel_size"] = 3;
        a["dilations"] = { 1, 2 };
        a["activation"] = "Softsign";
        // Without a layer1x1 nothing converts the bottleneck back to the channel width, so the two
        // must be equal. Here both are 2.
        a["layer1x1"] = { { "active", false }, { "groups", 1 } };
        cases.push_back ({ "no layer1x1", json { { "layers", { a } }, { "head_scale", 1 } }, 1, 1 });
    }
    {
        // Condition model: 1 input channel to 2 condition channels.
        json ca = layer_array (1, 1, 2, 2, 2);
        ca["kernel_size"] = 2;
        ca["dilations"] = { 1 };
        ca["activation"] = "Tanh";
        const json condition_config = { { "layers", { ca } }, { "head_scale", 1 } };
        // A generator of its own with a fixed seed keeps the condition weights the same on every
        // call, whatever the calling test has drawn before.
        std::mt19937 rng (11);
        const auto condition_weights = random_weights (condition_config, rng, 0.5f);

        // The condition size of 2 in both arrays is the condition model's output count, not the
        // model's single input channel.
        json a0 = layer_array (1, 2, 3, 3, 2);
        a0["kernel_size"] = 3;
        a0["dilations"] = { 1, 2 };
        a0["activation"] = "Tanh";
        // The second array has to chain with the first: its input size of 3 is a0's channel count,
        // while its own channels and its head1x1 output, both 2, equal a0's head size. Changing a
        // size in one array means changing it in the other.
        json a1 = layer_array (3, 2, 2, 2, 1);
        a1["kernel_size"] = 2;
        a1["dilations"] = { 4, 1 };
        a1["activation"] = "ReLU";
        a1["gating_mode"] = "gated";
        a1["head1x1"] = { { "active", true }, { "out_channels", 2 }, { "groups", 1 } };
        cases.push_back ({ "two arrays, condition model, post-stack head",
                           json { { "layers", { a0, a1 } },
                                  { "head", { { "channels", 3 }, { "out_channels", 1 }, { "kernel_sizes", { 2, 1 } },
                                              { "activation", "Tanh" } } },
                                  { "head_scale", 1 },
                                  { "condition_dsp", model_file (condition_config, condition_weights) } },
                           1, 1 });
    }
    return cases;
}

TEST (WaveNetModelTest, MatchesThePlainComputationInEveryBlockPattern)
{
    // One fixed-seed generator supplies weights, inputs and block sizes in turn. Adding or
    // reordering cases therefore changes the numbers drawn for the cases that follow.
    std::mt19937 rng (1234);
    const int frames = 257;
    for (const auto& c : model_cases())
    {
        const auto weights = random_weights (c.config, rng, 0.4f, 0.7f);
        const wavenet_reference::Model reference (c.config, weights);
        const Signal input = random_signal (c.in_channels, frames, rng);
        const Signal expected = reference (input);
        ASSERT_EQ ((int) expected.size(), c.out_channels) << c.name;
        // The largest expected value scales the tolerance below: with a peak of 4 the allowed
        // error is 1e-4 * 5 = 5e-4, while a quiet output still gets 1e-4.
        double peak = 0;
        for (const auto& row : expected)
            for (double v : row)
                peak = std::max (peak, std::fabs (v));

        struct Pattern
        {
            const char* name;
            int max_block; // 0: no Reset at all
            std::vector<int> blocks;
            bool in_place;
        };
        // The third pattern sends blocks of up to 100 frames to a model reset for 32, so `process`
        // must split them itself. The last hands over all 257 frames without any Reset. Both have
        // to give the same output as the plain patterns.
        const Pattern patterns[] = {
            { "one block", frames, { frames }, false },
            { "random blocks in place", 64, random_blocks (rng, 64), true },
            { "blocks longer than the max, in pieces", 32, random_blocks (rng, 100), false },
            { "without Reset", 0, { frames }, true },
        };
        for (const auto& pattern : patterns)
        {
            // A newly loaded model for each pattern keeps the history of one run out of the next,
            // and the pattern without Reset depends on it.
            auto model = load (c.config, weights);
            ASSERT_EQ (model->NumInputChannels(), c.in_channels) << c.name;
            ASSERT_EQ (model->NumOutputChannels(), c.out_channels) << c.name;
            if (pattern.max_block > 0)
                model->Reset (48000.0, pattern.max_block);
            const auto got = run (*model, input, pattern.blocks, pattern.in_place, c.in_channels, c.out_channels);
            // The largest error over all channels and frames is kept, so a failure reports one
            // number for each case and pattern instead of a line per sample.
            double worst = 0;
            for (int ch = 0; ch < c.out_channels; ++ch)
                for (int t = 0; t < frames; ++t)
                    worst = std::max (worst, std::fabs (got[(size_t) ch][(size_t) t] - expected[(size_t) ch][(size_t) t]));
            EXPECT_LT (worst, 1e-4 * (1.0 + peak)) << c.name << ", " << pattern.name << " (peak " << peak << ")";
        }
    }
}

TEST (WaveNetModelTest, ProcessAllocatesNothingAfterReset)
{
    KELPWIRE_REQUIRE_ALLOCATION_COUNTER();
    std::mt19937 rng (5);
    auto cases = model_cases();
    cases.push_back ({ "A2 layout on the general path", wavenet_reference::a2_config (3), 1, 1 });
    // The empty `slimmable` object sends the A2 layout to the general path, as explained in
    // FastPathAndGeneralPathAgree below. That adds the A2 layout to the general model's allocation
    // check.
    cases.back().config["layers"][0]["slimmable"] = json::object();
    for (const auto& c : cases)
    {
        auto model = load (c.config, random_weights (c.config, rng, 0.3f));
        model->Reset (48000.0, 128);
        // The buffers serve as input and output at once, hence the larger of the two channel
        // counts. Their 1000 frames cover the longest block sent below.
        std::vector<std::vector<float>> buffers ((size_t) std::max (c.in_channels, c.out_channels),
                                                 std::vector<float> (1000, 0.1f));
        std::vector<float*> ptrs;
        for (auto& b : buffers)
            ptrs.push_back (b.data());
        // Counting starts after loading, Reset and the test's own vectors, all of which may
        // allocate. Anything added between here and the check that uses the heap would be counted
        // against the model.
        kelpwire::test::AllocationScope scope;
        // The sizes include an empty block and one of 1000 frames, far beyond the 128 given to
        // Reset. The splitting of long blocks must do without the heap too.
        for (int n : { 128, 1, 77, 128, 0, 1000, 3 })
            model->process (ptrs.data(), ptrs.data(), n);
        EXPECT_EQ (scope.count(), 0u) << c.name;
    }
}

// ---------------------------------------------------------------------------
// The A2 fast path and the general path on the same weights

TEST (WaveNetModelTest, FastPathAndGeneralPathAgree)
{
    std::mt19937 rng (99);
    for (int channels : { 3, 8 })
    {
        const json fast_config = wavenet_reference::a2_config (channels);
        json general_config = fast_config;
        // An empty "slimmable" object fails the A2 shape test but names no
        // slimmable method: the file takes the general path.
        general_config["layers"][0]["slimmable"] = json::object();
        const auto weights = random_weights (fast_config, rng, channels == 3 ? 0.3f : 0.15f, 0.8f);
        // Pins the length of the A2 weight list for both channel counts. The same list is loaded
        // into both paths, so they must also read it in the same order.
        EXPECT_EQ (weights.size(), channels == 3 ? 1871u : 12146u);

        const Signal input = random_signal (1, 4096, rng);
        // Each entry is the maximum block for Reset and the block sizes to cycle through. In the
        // second, 1 + 7 + 64 + 440 = 512, so eight rounds cover the 4096 frames and mix very short
        // blocks with long ones.
        const std::pair<int, std::vector<int>> patterns[] = {
            { 64, { 64 } },
            { 512, { 1, 7, 64, 440 } },
            { 256, random_blocks (rng, 256) },
        };
        for (const auto& [max_block, blocks] : patterns)
            for (bool in_place : { false, true })
            {
                auto fast = load (fast_config, weights);
                auto general = load (general_config, weights);
                // Without these two checks the test could compare one path with itself and still
                // pass, for instance if the A2 shape test changed and both configs went the same
                // way.
                ASSERT_EQ (dynamic_cast<nam::wavenet::WaveNet*> (fast.get()), nullptr);
                ASSERT_NE (dynamic_cast<nam::wavenet::WaveNet*> (general.get()), nullptr);
                EXPECT_EQ (general->GetPrewarmSamples(), 6347);
                // The two paths must agree on the prewarm length as well, so that the choice of
                // path does not change how long a host has to prewarm.
                EXPECT_EQ (fast->GetPrewarmSamples(), general->GetPrewarmSamples());
                fast->Reset (48000.0, max_block);
                general->Reset (48000.0, max_block);
                const auto a = run (*fast, input, blocks, in_place, 1, 1);
                // The general path gets the whole signal in a single call, longer than any of the
                // maximum blocks, and so has to split it. This result is the yardstick for both
                // comparisons below.
                const auto b = run (*general, input, { 4096 }, false, 1, 1);
                double worst = 0, peak = 0;
                for (size_t t = 0; t < a[0].size(); ++t)
                {
                    worst = std::max (worst, (double) std::fabs (a[0][t] - b[0][t]));
                    peak = std::max (peak, (double) std::fabs (b[0][t]));
                }
                // Two silent outputs would agree perfectly, so the comparison counts only if the
                // signal gets through.
                EXPECT_GT (peak, 1e-3) << "the test signal must reach the output";
                EXPECT_LT (worst, 1e-4 * (1.0 + peak)) << channels << " channels, max block " << max_block
                                                       << (in_place ? ", in place" : "");
                // And the general path in the same blocks as the fast one.
                general->Reset (48000.0, max_block);
                // The same instance runs again, so the Reset before it must clear the history left
                // by the first run. History left behind would show as drift.
                const auto c = run (*general, input, blocks, in_place, 1, 1);
                double drift = 0;
                for (size_t t = 0; t < c[0].size(); ++t)
                    drift = std::max (drift, (double) std::fabs (c[0][t] - b[0][t]));
                // Ten times tighter than the bound between the paths, because here the same code
                // runs on the same weights and only the division into blocks differs.
                EXPECT_LT (drift, 1e-5 * (1.0 + peak));
            }
    }
}

// ---------------------------------------------------------------------------
// Construction

json small_config()
{
    // The smallest valid model, used as the starting point for the refusal cases: each spoils a
    // field or two of it. Its sizes (2 channels, bottleneck 2, head size 1) appear in the expected
    // messages, so changing them means changing those texts.
    json a = layer_array (1, 1, 2, 2, 1);
    a["kernel_size"] = 2;
    a["dilations"] = { 1 };
    a["activation"] = "ReLU";
    a["head"]["kernel_size"] = 1;
    return json { { "layers", { a } }, { "head_scale", 0.02 } };
}

TEST (WaveNetConstructionTest, WeightCountIsExact)
{
    // rechannel 2 + layer (conv 2*2*2 + 2, mix-in 2, layer1x1 4 + 2) 18 + head 2 + 1 + scale 1 = 24
    const json config = small_config();
    std::vector<float> weights (24, 0.1f);
    // The last weight is the head scale. It differs from the config's 0.02, so the getter shows
    // which of the two is in force.
    weights.back() = 0.5f;
    auto model = load (config, weights);
    EXPECT_FLOAT_EQ (static_cast<nam::wavenet::WaveNet&> (*model).GetHeadScale(), 0.5f); // not 0.02

    // The two texts reflect when the error is found. A short list runs out while weights are still
    // being handed out, before the total is known. A long one is noticed after the model has taken
    // its 24.
    const std::pair<size_t, std::string> cases[] = {
        { 23, "Weight mismatch: provided 23 weights, but the model expects more." },
        { 25, "Weight mismatch: assigned 24 weights, but 25 were provided." },
        { 0, "Weight mismatch: provided 0 weights, but the model expects more." },
    };
    for (const auto& [count, message] : cases)
    {
        // Only std::runtime_error is caught, so another exception type fails the test. The whole
        // message is compared, which makes its wording part of what is tested.
        try
        {
            load (config, std::vector<float> (count, 0.1f));
            ADD_FAILURE() << count << " weights accepted";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ (std::string (e.what()), message);
        }
    }
}

TEST (WaveNetConstructionTest, HugeSizesWithAShortWeightListAreRefusedEarly)
{
    // 4096 channels over 64 layers would need gigabytes; the weight list
    // proves it short after the first layer is built.
    json config = small_config();
    // The convolution of one such layer has 2 * 4096 * 4096 weights, 128 MiB as floats. A
    // construction that built all 64 layers before looking at the weight list would be slow or run
    // out of memory here.
    config["layers"][0]["channels"] = 4096;
    config["layers"][0]["bottleneck"] = 4096;
    config["layers"][0]["dilations"] = std::vector<int> (64, 1);
    try
    {
        load (config, std::vector<float> (100, 0.1f));
        ADD_FAILURE() << "accepted";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_NE (std::string (e.what()).find ("provided 100 weights, but the model expects more"), std::string::npos)
            << e.what();
    }
}

TEST (WaveNetConstructionTest, RefusedModelsAndTheirMessages)
{
    // Makes a complete condition model that is valid by itself, with a chosen output count and
    // sample rate. The refusal then comes from the relation to the outer model and not from the
    // condition model's own load.
    auto condition_file = [] (int outputs, double rate) {
        json a = layer_array (1, 1, 2, 2, outputs);
        a["kernel_size"] = 1;
        a["dilations"] = { 1 };
        a["activation"] = "Tanh";
        const json c = { { "layers", { a } }, { "head_scale", 1 } };
        std::mt19937 rng (3);
        return model_file (c, random_weights (c, rng, 0.1f), rate);
    };
    // `edit` turns the valid small config into the one to refuse, and `message` is a part of the
    // expected error text.
    struct Case
    {
        const char* name;
        std::function<void (json&)> edit;
        std::string message;
    };
    // The numbers in the messages follow from the small config. Three layers of kernel 2 at
    // dilation 1 << 19 give a receptive field of 1 + 3 * 524288 = 1572865, just over the limit of
    // 1 << 20 = 1048576, although each dilation alone stays below it.
    const Case cases[] = {
        // Relations the model checks.
        { "condition model output vs condition_size",
          [&] (json& c) { c["condition_dsp"] = condition_file (2, 48000); },
          "condition_size of layer 0 (1) doesn't match output channels of condition DSP (2)!\n" },
        { "condition model input vs in_channels",
          [&] (json& c) {
              // One output fits the `condition_size` of 1, so that relation holds. Two input
              // channels also contradict the first layer's `input_size` of 1, and the expected
              // text requires the condition model's check to speak first.
              c["condition_dsp"] = condition_file (1, 48000);
              c["in_channels"] = 2;
          },
          "input channels of WaveNet (2) don't match input channels of condition DSP (1)!\n" },
        { "condition model sample rate",
          [&] (json& c) { c["condition_dsp"] = condition_file (1, 44100); },
          "Condition DSP expected sample rate (44100) doesn't match WaveNet expected sample rate (48000!\n" },
        { "second array's channels vs first head_size",
          [] (json& c) {
              // The input size of 2 and the bottleneck of 1 chain correctly with the first array.
              // Only the 3 channels are wrong, so no other relation can cause the refusal.
              json a1 = c["layers"][0];
              a1["input_size"] = 2;
              a1["channels"] = 3;
              a1["bottleneck"] = 1;
              c["layers"].push_back (a1);
          },
          "channels of layer 1 (3) doesn't match head_size of preceding layer (1)!\n" },
        // Sizes that must chain (refused at load instead of mis-sized products).
        { "first input_size vs in_channels", [] (json& c) { c["layers"][0]["input_size"] = 2; },
          "input_size of layer 0 (2) doesn't match input channels of WaveNet (1)" },
        { "condition_size without a condition model", [] (json& c) { c["layers"][0]["condition_size"] = 2; },
          "condition_size of layer 0 (2) doesn't match input channels of WaveNet (1)" },
        { "second input_size vs first channels",
          [] (json& c) {
              // Here channels and head width fit the preceding head size of 1, and only the input
              // size disagrees with the preceding 2 channels.
              json a1 = c["layers"][0];
              a1["channels"] = 1;
              a1["bottleneck"] = 1;
              a1["input_size"] = 1;
              c["layers"].push_back (a1);
          },
          "input_size of layer 1 (1) doesn't match channels of preceding layer (2)" },
        { "second head width vs first head_size",
          [] (json& c) {
              // Input size and channels chain correctly this time. With no head1x1 the bottleneck
              // of 2 is the head width, and it misses the preceding head size of 1.
              json a1 = c["layers"][0];
              a1["input_size"] = 2;
              a1["channels"] = 1;
              a1["bottleneck"] = 2;
              c["layers"].push_back (a1);
          },
          "head width of layer 1 (2, head1x1.out_channels when head1x1 is active, else bottleneck) doesn't match "
          "head_size of preceding layer (1)" },
        // Numbers out of range.
        { "channels 0", [] (json& c) { c["layers"][0]["channels"] = 0; c["layers"][0]["bottleneck"] = 2; },
          "Layer array 0: channels (0) must be at least 1" },
        { "negative bottleneck", [] (json& c) { c["layers"][0]["bottleneck"] = -2; },
          "Layer array 0: bottleneck (-2) must be at least 1" },
        { "dilation 0", [] (json& c) { c["layers"][0]["dilations"] = { 0 }; },
          "Layer array 0: dilations[0] (0) must be at least 1" },
        { "kernel size 0", [] (json& c) { c["layers"][0]["kernel_size"] = 0; },
          "Layer array 0: kernel_sizes[0] (0) must be at least 1" },
        { "groups 0", [] (json& c) { c["layers"][0]["groups_input"] = 0; },
          "Layer array 0: groups_input (0) must be at least 1" },
        { "head_size 0 (no output channels)", [] (json& c) { c["layers"][0]["head"]["out_channels"] = 0; },
          "Channel counts must be positive" },
        { "head dilation 0", [] (json& c) { c["layers"][0]["head"]["head_dilation"] = 0; },
          "Layer array 0: head_dilation (0) must be at least 1" },
        { "FiLM groups 0", [] (json& c) { c["layers"][0]["conv_post_film"] = { { "groups", 0 } }; },
          "Layer array 0: conv_post_film.groups (0) must be at least 1" },
        { "head1x1 out_channels 0",
          [] (json& c) { c["layers"][0]["head1x1"] = { { "active", true }, { "out_channels", 0 }, { "groups", 1 } }; },
          "Layer array 0: head1x1.out_channels (0) must be at least 1" },
        { "dilation reaching too far", [] (json& c) { c["layers"][0]["dilations"] = { 1 << 30 }; },
          "reaches too far into the past" },
        { "receptive field too long (a prewarm of minutes)",
          [] (json& c) { c["layers"][0]["dilations"] = { 1 << 19, 1 << 19, 1 << 19 }; },
          "WaveNet receptive field (1572865 samples) is longer than supported (1048576)" },
        { "indivisible groups", [] (json& c) { c["layers"][0]["groups_input"] = 3; },
          "in_channels (2) must be divisible by numGroups (3)" },
        // The layer's own checks.
        { "no layer1x1 with bottleneck != channels",
          [] (json& c) {
              // The bottleneck is lowered as well, since the small config's equal sizes would make
              // an inactive layer1x1 valid.
              c["layers"][0]["bottleneck"] = 1;
              c["layers"][0]["layer1x1"] = { { "active", false }, { "groups", 1 } };
          },
          "When layer1x1.active is false, bottleneck (1) must equal channels (2)" },
        { "head1x1 FiLM without head1x1", [] (json& c) { c["layers"][0]["head1x1_post_film"] = json::object(); },
          "Do not use post-head 1x1 FiLM if there is no head 1x1" },
        // The post-stack head's builder.
        { "post-stack head kernel 0",
          [] (json& c) {
              // The bad kernel comes second, after a valid 3, so a check of the first entry alone
              // would not find it.
              c["head"] = { { "channels", 2 }, { "out_channels", 1 }, { "kernel_sizes", { 3, 0 } }, { "activation", "ReLU" } };
          },
          "WaveNet Head: kernel_sizes entries must be >= 1" },
        { "post-stack head channels 0",
          [] (json& c) {
              c["head"] = { { "channels", 0 }, { "out_channels", 1 }, { "kernel_sizes", { 3, 1 } }, { "activation", "ReLU" } };
          },
          "WaveNet head: channels (0) must be at least 1" },
        { "PReLU without slopes",
          [] (json& c) { c["layers"][0]["activation"] = { { "type", "PReLU" }, { "negative_slopes", json::array() } }; },
          "negative_slopes must not be empty" },
    };
    for (const auto& c : cases)
    {
        // Each case edits a fresh copy, so no edit leaks into the next.
        json config = small_config();
        c.edit (config);
        try
        {
            // This list stays in use when `random_weights` throws on a config it cannot size,
            // because the assignment below is then never carried out. The inner catch discards
            // that exception: the one under test has to come from `load`.
            std::vector<float> weights (2000, 0.01f);
            // The weight count is right whenever the sizes are: use the exact
            // count where the plain computation can tell it.
            try
            {
                std::mt19937 rng (1);
                weights = random_weights (config, rng, 0.1f);
            }
            catch (...)
            {
            }
            load (config, weights);
            ADD_FAILURE() << c.name << ": accepted";
        }
        catch (const std::exception& e)
        {
            // The search is for a part of the text, so a refusal may carry further context around
            // it. The broad catch also covers exception types other than std::runtime_error.
            EXPECT_NE (std::string (e.what()).find (c.message), std::string::npos)
                << c.name << ": got \"" << e.what() << "\"";
        }
    }
}

TEST (WaveNetConstructionTest, DirectConstructionChecks)
{
    using nam::wavenet::HeadParams;
    using nam::wavenet::WaveNet;
    // The constructor is called directly with parsed layer records, which allows combinations such
    // as a head record without its flag. The parsed base itself is valid, so each case has a
    // single fault of its own.
    const auto base = nam::wavenet::parse_config_json (small_config(), 48000);
    HeadParams head;
    // This head fits the base, whose last array has a head size of 1. The two variants below are
    // copies with one field spoiled each.
    head.in_channels = 1;
    head.channels = 2;
    head.out_channels = 1;
    head.kernel_sizes = { 1 };
    head.activation = nam::activations::ActivationConfig::simple (nam::activations::ActivationType::ReLU);
    HeadParams empty_head = head;
    empty_head.kernel_sizes.clear();
    HeadParams wide_head = head;
    wide_head.in_channels = 3;
    struct Case
    {
        const char* name;
        std::function<void()> build;
        std::string message;
    };
    // The base model needs 24 weights, so 100 would be refused as too many. The expected messages
    // therefore also require the structural checks to come before the final weight count.
    const std::vector<float> w (100, 0.0f);
    const Case cases[] = {
        { "no arrays", [&] { WaveNet (1, {}, 1.0f, false, std::nullopt, w, nullptr, 48000); },
          "WaveNet requires at least one layer array" },
        { "with_head without record", [&] { WaveNet (1, base.layers, 1.0f, true, std::nullopt, w, nullptr, 48000); },
          "WaveNet: with_head is true but head configuration is missing" },
        { "record without with_head", [&] { WaveNet (1, base.layers, 1.0f, false, head, w, nullptr, 48000); },
          "WaveNet: head configuration provided but with_head is false" },
        { "head in_channels", [&] { WaveNet (1, base.layers, 1.0f, true, wide_head, w, nullptr, 48000); },
          "WaveNet head in_channels (3) must match last layer array head_size (1)" },
        { "head without kernels", [&] { WaveNet (1, base.layers, 1.0f, true, empty_head, w, nullptr, 48000); },
          "WaveNet Head: kernel_sizes must be non-empty" },
        { "zero input channels", [&] { WaveNet (0, base.layers, 1.0f, false, std::nullopt, w, nullptr, 48000); },
          "Channel counts must be positive" },
        { "gating with no channels",
          [] {
              // Not a WaveNet at all: the gating activation has to refuse zero channels in its own
              // constructor.
              nam::gating_activations::GatingActivation (nam::activations::Activation::get_activation (std::string ("Tanh")),
                                                         nam::activations::Activation::get_activation (std::string ("Sigmoid")), 0);
          },
          "GatingActivation: number of input channels must be positive" },
    };
    for (const auto& c : cases)
    {
        try
        {
            c.build();
            ADD_FAILURE() << c.name << ": accepted";
        }
        catch (const std::exception& e)
        {
            EXPECT_NE (std::string (e.what()).find (c.message), std::string::npos)
                << c.name << ": got \"" << e.what() << "\"";
        }
    }
    // A blending activation of no channels is built and writes nothing.
    nam::gating_activations::BlendingActivation blend (nam::activations::Activation::get_activation (std::string ("Tanh")),
                                                       nam::activations::Activation::get_activation (std::string ("Sigmoid")), 0);
    // The output block is a view of the input's first row, so any write would turn some of the
    // ones into other values and fail the check that follows.
    Eigen::MatrixXf m = Eigen::MatrixXf::Ones (2, 3);
    blend.apply (m, m.topRows (1));
    EXPECT_TRUE (m.isOnes());
}

TEST (WaveNetConstructionTest, PrewarmSamples)
{
    std::mt19937 rng (8);
    // Receptive field: 1 + dilations * (kernel - 1) + head_dilation * (head kernel - 1).
    json config = small_config();
    // Kernel 3 reaches 2 * 1 and 2 * 8 frames back in the two layers, and head kernel 4 at
    // dilation 2 reaches 3 * 2 = 6. With the current frame that makes 25.
    config["layers"][0]["dilations"] = { 1, 8 };
    config["layers"][0]["kernel_size"] = 3;
    config["layers"][0]["head"]["kernel_size"] = 4;
    config["layers"][0]["head"]["head_dilation"] = 2;
    EXPECT_EQ (load (config, random_weights (config, rng, 0.1f))->GetPrewarmSamples(), 1 + 2 + 16 + 6);
    // A post-stack head adds the sum of (kernel - 1).
    config["head"] = { { "channels", 2 }, { "out_channels", 1 }, { "kernel_sizes", { 3, 5 } }, { "activation", "ReLU" } };
    EXPECT_EQ (load (config, random_weights (config, rng, 0.1f))->GetPrewarmSamples(), 25 + 2 + 4);
    // A condition model's prewarm count replaces the leading 1.
    const json condition = config;
    // The condition model is a copy of the config so far, taken before this key is added, and
    // needs 31 frames. The outer model adds its own 30 without the leading 1, which gives 61.
    config["condition_dsp"] = model_file (condition, random_weights (condition, rng, 0.1f));
    EXPECT_EQ (load (config, random_weights (config, rng, 0.1f))->GetPrewarmSamples(), 31 + 30);
}

TEST (WaveNetConstructionTest, PrewarmOnResetReachesTheConditionModel)
{
    std::mt19937 rng (4);
    const json condition = small_config();
    json config = small_config();
    config["condition_dsp"] = model_file (condition, random_weights (condition, rng, 0.1f));
    // The option turns prewarming off for the load only. The check below makes sure that it does
    // not stick to the finished model.
    auto model = nam::get_dsp (model_file (config, random_weights (config, rng, 0.1f)),
                               nam::DspLoadOptions { false });
    // The load gave the model the thread's earlier default (true) afterwards.
    EXPECT_TRUE (model->GetPrewarmOnReset());
    model->SetPrewarmOnReset (false);
    EXPECT_FALSE (model->GetPrewarmOnReset());
}
} // namespace

namespace
{
// The fuzz seeds that reach the general WaveNet load or fail as designed, so
// the corpus exercises the model and not only its refusals.
TEST (WaveNetFuzzSeedTest, SeedsLoadAndRunOrAreRefused)
{
    // Each entry is a file name and a part of the expected error, where nullptr means that the
    // file must load and run.
    const std::pair<const char*, const char*> cases[] = {
        { "wavenet_gated_blended.nam", nullptr },
        { "wavenet_film_everywhere.nam", nullptr },
        { "wavenet_film_groups_two_inputs.nam", nullptr },
        { "wavenet_no_layer1x1.nam", nullptr },
        { "wavenet_two_arrays_condition_head.nam", nullptr },
        { "wavenet_bad_chain.nam", "input_size of layer 1 (3) doesn't match channels of preceding layer (2)" },
        { "wavenet_film_groups_zero.nam", "conv_post_film.groups (0) must be at least 1" },
        { "wavenet_one_weight_long.nam", "Weight mismatch: assigned" },
    };
    for (const auto& [file, error] : cases)
    {
        try
        {
            auto model = nam::get_dsp (std::filesystem::path (KELPWIRE_NAM_CORPUS) / file);
            // A file that should have been refused is reported here without ending the test, and
            // the run goes on with the loaded model.
            EXPECT_EQ (error, nullptr) << file << " loaded";
            // A maximum of 32 with a block of 100 makes the seeds go through the splitting of long
            // blocks as well.
            model->Reset (48000.0, 32);
            // Two buffers are enough for the seeds with one and with two channels; a model with
            // one channel leaves the second untouched.
            std::vector<std::vector<float>> buffers (2, std::vector<float> (100, 0.25f));
            float* ptrs[2] = { buffers[0].data(), buffers[1].data() };
            model->process (ptrs, ptrs, 100);
            for (int c = 0; c < model->NumOutputChannels(); ++c)
                for (float v : buffers[(size_t) c])
                    ASSERT_TRUE (std::isfinite (v)) << file;
        }
        catch (const std::exception& e)
        {
            // This has to be an ASSERT: it leaves the test when no error was expected, before the
            // next line would pass a null pointer to `find`.
            ASSERT_NE (error, nullptr) << file << ": " << e.what();
            EXPECT_NE (std::string (e.what()).find (error), std::string::npos) << file << ": " << e.what();
        }
    }
}
} // namespace
