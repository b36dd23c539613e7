#pragma once

// One residual layer of the general WaveNet, with its feature-wise modulation
// by the condition signal (FiLM) and its two-input activations (gating and
// blending).

#include <memory>
#include <optional>
#include <vector>

#include <Eigen/Dense>

#include "nam/activations.h"
#include "nam/layers.h"
#include "nam/wavenet_params.h"

namespace nam
{
using ConstView = Eigen::Ref<const Eigen::MatrixXf, 0, Eigen::OuterStride<>>;
using View = Eigen::Ref<Eigen::MatrixXf, 0, Eigen::OuterStride<>>;

// Scales (and optionally shifts) a signal of R channels by values computed
// from the condition signal with a 1x1 convolution: rows 0..R-1 of its output
// are the scale, rows R..2R-1 the shift.
class FiLM
{
public:
    FiLM (int condition_channels, int modulated_channels, bool shift, int groups);

    void set_weights_ (std::vector<float>::iterator& weights);
    void SetMaxBufferSize (int max_buffer_size);
    long get_num_weights() const { return _cond_to_scale_shift.get_num_weights(); }

    // Modulated copy of the first num_frames columns of input into GetOutput().
    void Process (const ConstView& input, const ConstView& condition, int num_frames);
    // Modulates the first num_frames columns of signal in place.
    void Process_ (View signal, const ConstView& condition, int num_frames);
    const Eigen::MatrixXf& GetOutput() const { return _output; }

private:
    Conv1x1 _cond_to_scale_shift;
    Eigen::MatrixXf _output;
    bool _do_shift;
    int _channels;
};

namespace gating_activations
{
// out = f(top half) * g(bottom half), column by column.
class GatingActivation
{
public:
    GatingActivation (activations::Activation::Ptr primary, activations::Activation::Ptr secondary,
                      int input_channels);
    // input: 2N rows; output: N rows, same columns; output may be input's top rows.
    void apply (const ConstView& input, View output);

private:
    activations::Activation::Ptr _primary, _secondary;
    int _channels;
    Eigen::MatrixXf _scratch1, _scratch2;
};

// out = g(bottom) * f(top) + (1 - g(bottom)) * top, column by column.
class BlendingActivation
{
public:
    BlendingActivation (activations::Activation::Ptr primary, activations::Activation::Ptr secondary,
                        int input_channels);
    void apply (const ConstView& input, View output);

private:
    activations::Activation::Ptr _primary, _secondary;
    int _channels;
    Eigen::MatrixXf _input, _activated, _alpha;
};
} // namespace gating_activations

namespace wavenet::detail
{
class Layer
{
public:
    explicit Layer (const LayerParams& params);
    Layer (Layer&&) = default;
    Layer& operator= (Layer&&) = default;
    Layer (const Layer&) = delete;
    Layer& operator= (const Layer&) = delete;

    void set_weights_ (std::vector<float>::iterator& weights);
    long get_num_weights() const;
    void SetMaxBufferSize (int max_buffer_size);
    long get_receptive_field() const { return (long) _conv.get_dilation() * (_conv.get_kernel_size() - 1); }

    // input: C rows; condition: K rows; first num_frames columns are read.
    void Process (const ConstView& input, const ConstView& condition, int num_frames);

    const Eigen::MatrixXf& GetResidualOutput() const { return _residual_output; }
    // The last block's head contribution (H rows with head1x1, else B rows).
    const Eigen::MatrixXf& GetHeadContribution() const { return _head_from_z ? _z : _head_output; }

private:
    enum FiLMPoint
    {
        kConvPre,
        kConvPost,
        kInputMixinPre,
        kInputMixinPost,
        kActivationPre,
        kActivationPost,
        kLayer1x1Post,
        kHead1x1Post,
        kNumFiLMPoints
    };

    Conv1D _conv;
    Conv1x1 _input_mixin;
    std::unique_ptr<Conv1x1> _layer1x1;
    std::unique_ptr<Conv1x1> _head1x1;
    Eigen::MatrixXf _z;
    Eigen::MatrixXf _residual_output;
    Eigen::MatrixXf _head_output;
    activations::Activation::Ptr _activation;
    GatingMode _gating_mode;
    int _bottleneck;
    bool _head_from_z;
    std::unique_ptr<gating_activations::GatingActivation> _gating_activation;
    std::unique_ptr<gating_activations::BlendingActivation> _blending_activation;
    std::unique_ptr<FiLM> _films[kNumFiLMPoints];
};
} // namespace wavenet::detail
} // namespace nam
