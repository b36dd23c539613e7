// One WaveNet layer, FiLM and the two-input activations with designed
// weights, where each output can be worked out by hand.

#include <vector>

#include <gtest/gtest.h>

#include "nam/wavenet_layer.h"

namespace
{
using nam::activations::ActivationConfig;
using nam::activations::ActivationType;
using nam::wavenet::GatingMode;
using nam::wavenet::LayerParams;
using nam::wavenet::detail::Layer;

const nam::wavenet::_FiLMParams kOff { false, false, 1 };

LayerParams params (int channels, int bottleneck, GatingMode mode, ActivationType primary, ActivationType secondary,
                    bool layer1x1, bool head1x1, int head_channels = 1)
{
    return LayerParams (1, channels, bottleneck, 1, 1, ActivationConfig::simple (primary), mode, 1, 1,
                        { layer1x1, 1 }, { head1x1, head_channels, 1 }, ActivationConfig::simple (secondary), kOff,
                        kOff, kOff, kOff, kOff, kOff, kOff, kOff);
}

void load (Layer& layer, std::vector<float> weights)
{
    EXPECT_EQ (layer.get_num_weights(), (long) weights.size());
    auto it = weights.begin();
    layer.set_weights_ (it);
    EXPECT_EQ (it, weights.end());
}

TEST (WaveNetLayerTest, UngatedLayerReadsItsHeadFromZ)
{
    // C = B = 1, kernel 1: z = a x + b + m k; A = ReLU(z); residual = x + (w A + v).
    Layer layer (params (1, 1, GatingMode::NONE, ActivationType::ReLU, ActivationType::Sigmoid, true, false));
    load (layer, { 2.0f, -1.0f, 3.0f, 5.0f, 0.5f }); // a, b, m, w, v
    layer.SetMaxBufferSize (4);
    Eigen::MatrixXf x (1, 4), k (1, 4);
    x << 1, -1, 0.5f, 0;
    k << 0, 1, -1, 2;
    layer.Process (x, k, 3);
    const float z[3] = { 2 * 1 - 1 + 0, 2 * -1 - 1 + 3, 2 * 0.5f - 1 - 3 };
    for (int t = 0; t < 3; ++t)
    {
        const float a = std::max (z[t], 0.0f);
        EXPECT_FLOAT_EQ (layer.GetHeadContribution() (0, t), a) << t;
        EXPECT_FLOAT_EQ (layer.GetResidualOutput() (0, t), x (0, t) + 5 * a + 0.5f) << t;
    }
}

TEST (WaveNetLayerTest, GatedLayerMultipliesByTheGate)
{
    // B = C = 2, kernel 1, identity dilated convolution (no bias, no mix-in):
    // z rows 0-1 are the input, rows 2-3 the gate inputs (2 x and 0 - x).
    Layer layer (params (2, 2, GatingMode::GATED, ActivationType::Tanh, ActivationType::Sigmoid, true, true, 1));
    // conv 4x2 (row o, column i): rows 0-1 identity, row 2 = 2 x0, row 3 = -x1; bias 0
    std::vector<float> w { 1, 0, 0, 1, 2, 0, 0, -1, 0, 0, 0, 0 };
    w.insert (w.end(), { 0, 0, 0, 0 });       // mix-in (4 x 1)
    w.insert (w.end(), { 1, 0, 0, 1, 0, 0 }); // layer1x1: identity, no bias
    w.insert (w.end(), { 1, 1, 0.25f });      // head1x1: sum of both rows + 0.25
    load (layer, w);
    layer.SetMaxBufferSize (2);
    Eigen::MatrixXf x (2, 2), k = Eigen::MatrixXf::Zero (1, 2);
    x << 0.5f, -1, 1.5f, 2;
    layer.Process (x, k, 2);
    for (int t = 0; t < 2; ++t)
    {
        const float a0 = std::tanh (x (0, t)) / (1 + std::exp (-2 * x (0, t)));
        const float a1 = std::tanh (x (1, t)) / (1 + std::exp (x (1, t)));
        EXPECT_NEAR (layer.GetResidualOutput() (0, t), x (0, t) + a0, 1e-6) << t;
        EXPECT_NEAR (layer.GetResidualOutput() (1, t), x (1, t) + a1, 1e-6) << t;
        EXPECT_NEAR (layer.GetHeadContribution() (0, t), a0 + a1 + 0.25f, 1e-6) << t;
    }
}

TEST (WaveNetLayerTest, BlendedLayerWithGatesOfOneAndZero)
{
    // The gate row is a bias of 1 or -5 through a ReLU: a gate of exactly 1 or 0.
    for (const auto& [gate_input, gate] : { std::pair { 5.0f, 1.0f }, std::pair { -5.0f, 0.0f } })
    {
        Layer layer (params (1, 1, GatingMode::BLENDED, ActivationType::Tanh, ActivationType::ReLU, true, false));
        // conv 2x1: row 0 = x, row 1 = 0, biases (0, gate bias); no mix-in; identity layer1x1.
        load (layer, { 1, 0, 0, std::min (gate_input, 1.0f), 0, 0, 1, 0 });
        layer.SetMaxBufferSize (1);
        Eigen::MatrixXf x (1, 1), k = Eigen::MatrixXf::Zero (1, 1);
        x << 0.7f;
        layer.Process (x, k, 1);
        const float expected = gate * std::tanh (0.7f) + (1 - gate) * 0.7f;
        // Without head1x1 a blended layer copies A into its head output.
        EXPECT_FLOAT_EQ (layer.GetHeadContribution() (0, 0), expected) << gate;
        EXPECT_FLOAT_EQ (layer.GetResidualOutput() (0, 0), 0.7f + expected) << gate;
    }
}

TEST (WaveNetLayerTest, FiLMScalesAndShiftsFromTheCondition)
{
    // K = 1, R = 2: scale = (2k + 1, -k + 0), shift = (3k - 1, 0k + 0.5).
    nam::FiLM with_shift (1, 2, true, 1);
    std::vector<float> w { 2, -1, 3, 0, 1, 0, -1, 0.5f };
    auto it = w.begin();
    with_shift.set_weights_ (it);
    EXPECT_EQ (it, w.end());
    with_shift.SetMaxBufferSize (3);
    Eigen::MatrixXf u (2, 3), k (1, 3);
    u << 1, 2, 3, 4, 5, 6;
    k << 0, 1, -2;
    with_shift.Process (u, k, 3);
    for (int t = 0; t < 3; ++t)
    {
        EXPECT_FLOAT_EQ (with_shift.GetOutput() (0, t), u (0, t) * (2 * k (0, t) + 1) + 3 * k (0, t) - 1);
        EXPECT_FLOAT_EQ (with_shift.GetOutput() (1, t), u (1, t) * -k (0, t) + 0.5f);
    }

    // Without shift the condition convolution has R rows; grouped, each half
    // of the condition scales its own half of the signal.
    nam::FiLM grouped (2, 2, false, 2);
    std::vector<float> g { 3, 5, 0.5f, -0.5f };
    auto git = g.begin();
    grouped.set_weights_ (git);
    EXPECT_EQ (git, g.end());
    grouped.SetMaxBufferSize (1);
    Eigen::MatrixXf v (2, 1), c (2, 1);
    v << 2, 7;
    c << 10, 100;
    grouped.Process_ (v, c, 1);
    EXPECT_FLOAT_EQ (v (0, 0), 2 * (3 * 10 + 0.5f));
    EXPECT_FLOAT_EQ (v (1, 0), 7 * (5 * 100 - 0.5f));
}

TEST (WaveNetLayerTest, HeadOutputIsZeroAfterSizingAndResidualKeepsOldColumns)
{
    Layer layer (params (1, 1, GatingMode::GATED, ActivationType::Tanh, ActivationType::Sigmoid, true, false));
    load (layer, { 1, 1, 0, 0, 0, 0, 1, 0 });
    layer.SetMaxBufferSize (4);
    EXPECT_TRUE (layer.GetHeadContribution().isZero());
    Eigen::MatrixXf x = Eigen::MatrixXf::Ones (1, 4), k = Eigen::MatrixXf::Zero (1, 4);
    layer.Process (x, k, 4);
    const float full = layer.GetResidualOutput() (0, 3);
    Eigen::MatrixXf y = 2 * Eigen::MatrixXf::Ones (1, 4);
    layer.Process (y, k, 2);
    EXPECT_NE (layer.GetResidualOutput() (0, 0), full);
    EXPECT_EQ (layer.GetResidualOutput() (0, 3), full); // columns past the block keep their contents
}
} // namespace
