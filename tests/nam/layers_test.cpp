// Convolution layers: weight orders with designed weights, the history across
// blocks and rewinds measured against a direct convolution computed here, the
// grouped and depthwise forms, and the size checks.

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "nam/layers.h"
#include "alloc_counter.h"

namespace
{
using nam::Conv1D;
using nam::Conv1x1;

// Weight number n has the value n, so an output shows which weight produced it. Such small whole
// numbers are exact in float, which lets the tests compare with EXPECT_EQ.
std::vector<float> counting (int n)
{
    std::vector<float> w ((size_t) n);
    for (int i = 0; i < n; ++i)
        w[(size_t) i] = (float) (i + 1);
    return w;
}

// Output of a layer for an impulse of height 1 on input channel `channel` at
// frame 0, over `frames` frames in one block.
Eigen::MatrixXf impulse_response (Conv1D& conv, int in_channels, int channel, int frames)
{
    // Sizing the buffers also clears the history, so an earlier impulse cannot leak into this
    // response. It must precede Process and allow at least `frames` frames.
    conv.SetMaxBufferSize (frames);
    Eigen::MatrixXf x = Eigen::MatrixXf::Zero (in_channels, frames);
    x (channel, 0) = 1.0f;
    conv.Process (x, frames);
    return conv.GetOutput().leftCols (frames);
}

// The constructor takes input channels, output channels, kernel, bias flag, dilation and groups,
// in that order.
TEST (Conv1DTest, WeightOrderIsGroupOutputInputTap)
{
    // in 2, out 3, kernel 2, dilation 3, bias: 12 tap weights then 3 biases.
    Conv1D conv (2, 3, 2, 1, 3, 1);
    EXPECT_EQ (conv.get_num_weights(), 15);
    auto w = counting (15);
    auto it = w.begin();
    conv.set_weights_ (it);
    // set_weights_ advances the caller's iterator, so reaching the end proves that exactly the
    // announced 15 weights were consumed.
    EXPECT_EQ (it, w.end());
    for (int i = 0; i < 2; ++i)
    {
        const Eigen::MatrixXf y = impulse_response (conv, 2, i, 8);
        for (int o = 0; o < 3; ++o)
        {
            // The biases follow the 12 tap weights, so the first one is 13.
            const float bias = 13.0f + o;
            // The last tap reads the current frame, tap 0 reads `dilation` back.
            const float tap0 = 1.0f + o * 4 + i * 2, tap1 = tap0 + 1.0f;
            // For output 1 and input 1, tap 0 is 1 + 4 + 2 = 7, tap 1 is 8 and the bias is 14:
            // frame 0 gives 22 and frame 3 gives 21. The frames in between see no impulse and show
            // the bare bias.
            EXPECT_EQ (y (o, 0), tap1 + bias) << "o " << o << " i " << i;
            EXPECT_EQ (y (o, 3), tap0 + bias) << "o " << o << " i " << i;
            for (int t : { 1, 2, 4, 5, 6, 7 })
                EXPECT_EQ (y (o, t), bias) << "o " << o << " i " << i << " t " << t;
        }
    }
}

TEST (Conv1DTest, GroupedLayerLeavesOffDiagonalBlocksZero)
{
    // in 4, out 6, groups 2: group 0 maps inputs 0-1 to outputs 0-2, group 1
    // inputs 2-3 to outputs 3-5.
    Conv1D conv (4, 6, 1, 0, 1, 2);
    // Each group holds 3 x 2 weights, so two groups need 12, half of a full 4 to 6 matrix. With
    // kernel 3 and a bias that becomes 36 + 6 = 42.
    EXPECT_EQ (conv.get_num_weights(), 12);
    Conv1D with_bias (4, 6, 3, 1, 1, 2);
    EXPECT_EQ (with_bias.get_num_weights(), 3 * 12 + 6);
    auto w = counting (12);
    auto it = w.begin();
    conv.set_weights_ (it);
    EXPECT_EQ (it, w.end());
    for (int i = 0; i < 4; ++i)
    {
        const Eigen::MatrixXf y = impulse_response (conv, 4, i, 1);
        const int g = i / 2;
        for (int o = 0; o < 6; ++o)
        {
            const bool in_group = o / 3 == g;
            // Group 1 starts after the 6 weights of group 0. Input 3 to output 4 gives 1 + 6 + 2 +
            // 1 = 10; across groups the output must be exactly zero.
            const float expected = in_group ? 1.0f + g * 6 + (o % 3) * 2 + (i % 2) : 0.0f;
            EXPECT_EQ (y (o, 0), expected) << "o " << o << " i " << i;
        }
    }
}

TEST (Conv1DTest, DepthwiseLayerScalesEachChannelByItsOwnTaps)
{
    Conv1D conv (4, 4, 2, 1, 1, 4);
    // Two taps per channel and four biases make 12, where a full layer would need 32 tap weights.
    EXPECT_EQ (conv.get_num_weights(), 4 * 2 + 4);
    EXPECT_EQ (conv.get_in_channels(), 4);
    EXPECT_EQ (conv.get_out_channels(), 4);
    auto w = counting (12);
    auto it = w.begin();
    conv.set_weights_ (it);
    EXPECT_EQ (it, w.end());
    for (int c = 0; c < 4; ++c)
    {
        const Eigen::MatrixXf y = impulse_response (conv, 4, c, 2);
        for (int o = 0; o < 4; ++o)
        {
            // Eight tap weights come first, so the biases start at 9. For channel 2 the impulse
            // gives 6 + 11 = 17 at frame 0 and 5 + 11 = 16 at frame 1, while the other channels
            // show just their bias.
            const float bias = 9.0f + o;
            // Channel c's taps are weights 2c+1 (tap 0) and 2c+2 (tap 1).
            EXPECT_EQ (y (o, 0), (o == c ? 2.0f * c + 2 : 0.0f) + bias);
            EXPECT_EQ (y (o, 1), (o == c ? 2.0f * c + 1 : 0.0f) + bias);
        }
    }
}

// Direct convolution of a whole signal from silence, written out here.
Eigen::MatrixXf direct (const std::vector<Eigen::MatrixXf>& taps, const Eigen::VectorXf& bias, int dilation,
                        const Eigen::MatrixXf& x)
{
    const int k = (int) taps.size();
    Eigen::MatrixXf y (taps[0].rows(), x.cols());
    for (int t = 0; t < x.cols(); ++t)
        for (int o = 0; o < y.rows(); ++o)
        {
            // Summed in double so that the reference adds little rounding error of its own; an
            // empty bias vector counts as zero.
            double s = bias.size() ? bias (o) : 0.0;
            for (int j = 0; j < k; ++j)
            {
                // Taps are stored oldest first. With 3 taps and dilation 5, frame 12 reads frames
                // 2, 7 and 12. A negative source lies before the signal and is skipped, which
                // equals silence.
                const int src = t - (k - 1 - j) * dilation;
                if (src >= 0)
                    for (int i = 0; i < x.rows(); ++i)
                        s += (double) taps[(size_t) j] (o, i) * x (i, src);
            }
            y (o, t) = (float) s;
        }
    return y;
}

// However the signal is cut into blocks, the layer must give what one convolution over the whole
// signal gives. This exercises the stored history, including the moment its buffer wraps back to
// the start.
TEST (Conv1DTest, BlocksAndRewindsGiveTheOneLongConvolution)
{
    struct Case
    {
        int in, out, kernel, dilation, max_block;
        // Played in order as one continuous signal; no entry may exceed max_block.
        std::vector<int> blocks;
    };
    // The last case looks back (4 - 1) x 7 = 21 frames with blocks of at most 5, so its history
    // spans several blocks. The second plays 79 frames through a block size of 16 to force
    // rewinds.
    const Case cases[] = {
        { 1, 1, 2, 4, 64, { 1, 7, 64 } },
        { 2, 3, 3, 5, 16, { 16, 3, 1, 16, 16, 9, 16, 2 } },
        { 3, 2, 1, 1, 8, { 8, 8, 5, 8, 1, 8 } }, // kernel 1: no lookback, restarts at column 0
        { 2, 2, 4, 7, 5, { 5, 5, 5, 1, 2, 5, 5, 5, 5, 3 } },
    };
    // A fixed seed keeps weights and signal the same from run to run, so a failure can be
    // reproduced.
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    for (const auto& c : cases)
    {
        Conv1D conv (c.in, c.out, c.kernel, 1, c.dilation, 1);
        std::vector<float> w ((size_t) conv.get_num_weights());
        for (auto& v : w)
            v = dist (rng);
        auto it = w.begin();
        conv.set_weights_ (it);
        // The same weights, read back into plain matrices by the documented order.
        std::vector<Eigen::MatrixXf> taps ((size_t) c.kernel, Eigen::MatrixXf (c.out, c.in));
        // Walks the weights as set_weights_ does: output, then input, then tap, with the biases
        // last. If the two orders differed, the reference would disagree with the layer.
        size_t p = 0;
        for (int o = 0; o < c.out; ++o)
            for (int i = 0; i < c.in; ++i)
                for (int k = 0; k < c.kernel; ++k)
                    taps[(size_t) k] (o, i) = w[p++];
        Eigen::VectorXf bias (c.out);
        for (int o = 0; o < c.out; ++o)
            bias (o) = w[p++];

        int total = 0;
        for (int b : c.blocks)
            total += b;
        Eigen::MatrixXf x (c.in, total);
        for (int t = 0; t < total; ++t)
            for (int i = 0; i < c.in; ++i)
                x (i, t) = dist (rng);
        const Eigen::MatrixXf expected = direct (taps, bias, c.dilation, x);

        // Twice: a second SetMaxBufferSize starts from silence again.
        for (int pass = 0; pass < 2; ++pass)
        {
            conv.SetMaxBufferSize (c.max_block);
            int at = 0;
            for (int b : c.blocks)
            {
                // Copied into a matrix of exactly b columns, so the layer gets no sight of later
                // frames.
                const Eigen::MatrixXf block = x.middleCols (at, b);
                conv.Process (block, b);
                // The layer and the reference sum in different order and precision, so they are
                // compared within 1e-5 and not exactly.
                for (int t = 0; t < b; ++t)
                    for (int o = 0; o < c.out; ++o)
                        ASSERT_NEAR (conv.GetOutput() (o, t), expected (o, at + t), 1e-5)
                            << "kernel " << c.kernel << " frame " << at + t << " pass " << pass;
                at += b;
            }
        }
    }
}

TEST (Conv1DTest, EmptyBlockAndBiasFreeLayer)
{
    Conv1D conv (1, 1, 2, 0, 1, 1);
    EXPECT_EQ (conv.get_num_weights(), 2);
    std::vector<float> w { 2.0f, 3.0f };
    auto it = w.begin();
    conv.set_weights_ (it);
    conv.SetMaxBufferSize (4);
    Eigen::MatrixXf x (1, 4);
    x << 1, 0, 0, 0;
    conv.Process (x, 1);
    // The impulse is on the current frame and meets the last tap, 3. One frame later it meets tap
    // 0, giving the 2 expected below.
    EXPECT_EQ (conv.GetOutput() (0, 0), 3.0f);
    conv.Process (x, 0); // changes nothing: the history still ends with the impulse
    Eigen::MatrixXf zero = Eigen::MatrixXf::Zero (1, 4);
    conv.Process (zero, 1);
    EXPECT_EQ (conv.GetOutput() (0, 0), 2.0f);
}

TEST (Conv1DTest, ProcessAllocatesNothing)
{
    KELPWIRE_REQUIRE_ALLOCATION_COUNTER();
    Conv1D conv (8, 8, 3, 1, 9, 1), depthwise (8, 8, 3, 1, 2, 8), grouped (8, 4, 2, 1, 1, 2);
    // Buffers are sized before counting starts, since this step may allocate; only the Process
    // calls are measured.
    for (Conv1D* c : { &conv, &depthwise, &grouped })
        c->SetMaxBufferSize (256);
    Eigen::MatrixXf x = Eigen::MatrixXf::Random (8, 256);
    kelpwire::test::AllocationScope scope;
    // The blocks add up to 977 frames, several times the maximum of 256, so the count covers
    // history handling as well as the convolution.
    for (int n : { 256, 1, 17, 256, 255, 64, 64, 64 })
        for (Conv1D* c : { &conv, &depthwise, &grouped })
            c->Process (x, n);
    EXPECT_EQ (scope.count(), 0u);
}

TEST (Conv1DTest, HistoryFreeVariantMatchesProcess)
{
    Conv1D conv (2, 2, 3, 1, 2, 1);
    std::vector<float> w ((size_t) conv.get_num_weights());
    for (size_t i = 0; i < w.size(); ++i)
        w[i] = 0.1f * (float) i - 0.5f;
    auto it = w.begin();
    conv.set_weights_ (it);
    conv.SetMaxBufferSize (10);
    // Kernel 3 with dilation 2 looks back 4 frames. Four leading zero columns stand in for the
    // silent history, followed by the 10 signal frames.
    Eigen::MatrixXf padded = Eigen::MatrixXf::Zero (2, 14);
    padded.rightCols (10) = Eigen::MatrixXf::Random (2, 10);
    const Eigen::MatrixXf x = padded.rightCols (10);
    conv.Process (x, 10);
    Eigen::MatrixXf out = Eigen::MatrixXf::Zero (2, 10);
    // Starts at column 4, where the signal begins, and writes to column 0 of the caller's matrix.
    // The layer's own output is left alone, so it can serve as the reference.
    conv.process_ (padded, out, 4, 10, 0);
    EXPECT_TRUE (out.isApprox (conv.GetOutput(), 1e-6f));
}

TEST (ConvLayerSizeTest, RefusedSizesAndTheirMessages)
{
    struct Case
    {
        int in, out, kernel, dilation, groups;
        const char* message;
    };
    // Dilation 1 << 30 with kernel 3 reaches back 2^31 frames, one more than a 32-bit int can
    // hold, and 65536 x 65536 x 4 is 2^34 weights. Both must be refused before the size arithmetic
    // overflows or memory is requested.
    const Case cases[] = {
        { 6, 4, 1, 1, 4, "in_channels (6) must be divisible by numGroups (4)" },
        { 4, 6, 1, 1, 4, "out_channels (6) must be divisible by numGroups (4)" },
        { 4, 4, 1, 1, 0, "numGroups (0) must be at least 1" },
        { 4, 4, 1, 1, -2, "numGroups (-2) must be at least 1" },
        { 0, 4, 1, 1, 1, "in_channels (0) must be at least 1" },
        { 4, -1, 1, 1, 1, "out_channels (-1) must be at least 1" },
        { 4, 4, 0, 1, 1, "kernel_size (0) must be at least 1" },
        { 4, 4, 2, 0, 1, "dilation (0) must be at least 1" },
        { 1, 1, 3, 1 << 30, 1, "reaches too far into the past" },
        { 65536, 65536, 4, 1, 1, "too large" },
    };
    for (const auto& c : cases)
    {
        try
        {
            Conv1D conv (c.in, c.out, c.kernel, 1, c.dilation, c.groups);
            // Reached only when the constructor accepted the sizes; an exception of another type
            // would escape and fail the test.
            ADD_FAILURE() << c.message << ": accepted";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_NE (std::string (e.what()).find (c.message), std::string::npos) << e.what();
        }
        // The pointwise layer applies the same channel and group checks.
        if (c.kernel == 1 && c.dilation == 1)
        {
            EXPECT_THROW (Conv1x1 (c.in, c.out, true, c.groups), std::runtime_error) << c.message;
        }
    }
}

TEST (Conv1x1Test, WeightOrdersAndBias)
{
    // Full: input column fastest, then the biases.
    Conv1x1 full (2, 3, true, 1);
    EXPECT_EQ (full.get_num_weights(), 9);
    auto w = counting (9);
    auto it = w.begin();
    full.set_weights_ (it);
    EXPECT_EQ (it, w.end());
    full.SetMaxBufferSize (2);
    Eigen::MatrixXf x (2, 2);
    x << 1, 0, 0, 1; // column 0: input 0 only; column 1: input 1 only
    full.process_ (x, 2);
    for (int o = 0; o < 3; ++o)
    {
        // For output 2, column 1 gives weight 6 plus bias 9, so 15.
        EXPECT_EQ (full.GetOutput() (o, 0), 1.0f + 2 * o + 7 + o);
        EXPECT_EQ (full.GetOutput() (o, 1), 2.0f + 2 * o + 7 + o);
    }
    EXPECT_TRUE (full.process (x, 2).isApprox (full.GetOutput()));

    // Without bias no bias weight is consumed.
    Conv1x1 bare (2, 1, false, 1);
    EXPECT_EQ (bare.get_num_weights(), 2);
    // The trailing 99 is a spare value: the iterator must stop before it, as a bias-free layer may
    // not consume a third weight.
    std::vector<float> w2 { 5.0f, 7.0f, 99.0f };
    auto it2 = w2.begin();
    bare.set_weights_ (it2);
    EXPECT_EQ (it2 - w2.begin(), 2);

    // Depthwise: one weight per channel, then the biases.
    Conv1x1 depthwise (3, 3, true, 3);
    EXPECT_EQ (depthwise.get_num_weights(), 6);
    auto w3 = counting (6);
    auto it3 = w3.begin();
    depthwise.set_weights_ (it3);
    depthwise.SetMaxBufferSize (1);
    Eigen::MatrixXf ones = Eigen::MatrixXf::Ones (3, 1);
    depthwise.process_ (ones, 1);
    EXPECT_EQ (depthwise.GetOutput() (0, 0), 1.0f + 4.0f);
    EXPECT_EQ (depthwise.GetOutput() (2, 0), 3.0f + 6.0f);

    // Grouped: 4 -> 2 with 2 groups; output 1 sees inputs 2-3 only.
    Conv1x1 grouped (4, 2, false, 2);
    EXPECT_EQ (grouped.get_num_weights(), 4);
    auto w4 = counting (4);
    auto it4 = w4.begin();
    grouped.set_weights_ (it4);
    grouped.SetMaxBufferSize (1);
    Eigen::MatrixXf in4 (4, 1);
    // Powers of ten keep each input's share visible in the sum: output 0 gives 1 + 20 = 21 and
    // output 1 gives 300 + 4000 = 4300.
    in4 << 1, 10, 100, 1000;
    grouped.process_ (in4, 1);
    EXPECT_EQ (grouped.GetOutput() (0, 0), 1.0f * 1 + 2.0f * 10);
    EXPECT_EQ (grouped.GetOutput() (1, 0), 3.0f * 100 + 4.0f * 1000);
}

TEST (Conv1x1Test, TopRowsOfATallerMatrixWithoutCopying)
{
    KELPWIRE_REQUIRE_ALLOCATION_COUNTER();
    Conv1x1 conv (2, 2, false, 1);
    // An identity matrix, so the output must equal the two rows passed in.
    std::vector<float> w { 1, 0, 0, 1 };
    auto it = w.begin();
    conv.set_weights_ (it);
    conv.SetMaxBufferSize (16);
    Eigen::MatrixXf tall = Eigen::MatrixXf::Random (5, 16);
    {
        kelpwire::test::AllocationScope scope;
        // topRows is a view whose columns lie 5 floats apart although it has 2 rows. Taking it as
        // a plain matrix would force a heap copy, which the counter would report.
        conv.process_ (tall.topRows (2), 16);
        EXPECT_EQ (scope.count(), 0u);
    }
    EXPECT_TRUE (conv.GetOutput().isApprox (tall.topRows (2)));
}
} // namespace
