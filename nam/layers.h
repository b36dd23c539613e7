#pragma once

// The convolution building blocks of the convolutional architectures: a
// dilated, grouped one-dimensional convolution over time with its own input
// history, and a pointwise grouped linear layer without history. Signals are
// column-major float matrices, one row per channel, one column per frame.

#include <vector>

#include <Eigen/Dense>

#include "nam/ring_buffer.h"

namespace nam
{
// Bounds on the numbers a model file can ask for. A model far beyond them is
// refused at load instead of making the loader allocate without bound.
inline constexpr long kMaxLayerLookback = 1L << 20; // frames of history one convolution may reach back
inline constexpr long kMaxLayerWeights = 1L << 26;  // stored weights of one layer (block-diagonal zeros included)

class Conv1D
{
public:
    Conv1D() = default;
    Conv1D (int in_channels, int out_channels, int kernel_size, int bias, int dilation, int groups);

    void set_size_ (int in_channels, int out_channels, int kernel_size, bool do_bias, int dilation, int groups);
    void set_weights_ (std::vector<float>::iterator& weights);
    void set_size_and_weights_ (int in_channels, int out_channels, int kernel_size, int dilation, bool do_bias,
                                int groups, std::vector<float>::iterator& weights);

    // Sizes history and output for blocks of up to max_buffer_size frames and
    // starts the history from silence.
    void SetMaxBufferSize (int max_buffer_size);
    int GetMaxBufferSize() const { return _max_buffer_size; }

    // Consumes the first num_frames columns of input (in_channels rows) and
    // leaves the result in the first num_frames columns of the output.
    void Process (const Eigen::Ref<const Eigen::MatrixXf, 0, Eigen::OuterStride<>>& input, int num_frames);
    const Eigen::MatrixXf& GetOutput() const { return _output; }
    // The owner may work on the output in place (a following activation).
    Eigen::MatrixXf& GetOutput() { return _output; }

    // History-free variant: the caller supplies the past in input, starting
    // (kernel_size - 1) * dilation columns before i_start.
    void process_ (const Eigen::MatrixXf& input, Eigen::MatrixXf& output, long i_start, long ncols, long j_start) const;

    long get_kernel_size() const { return _is_depthwise ? (long) _depthwise_weight.size() : (long) _weight.size(); }
    long get_in_channels() const;
    long get_out_channels() const;
    long get_num_weights() const;
    int get_dilation() const { return _dilation; }
    bool has_bias() const { return _bias.size() > 0; }

private:
    std::vector<Eigen::MatrixXf> _weight;
    std::vector<Eigen::VectorXf> _depthwise_weight;
    bool _is_depthwise = false;
    int _channels = 0;
    Eigen::VectorXf _bias;
    Eigen::VectorXf _init; // the bias, or zeros without one: where each output column starts
    int _dilation = 1;
    int _num_groups = 1;
    RingBuffer _input_buffer;
    Eigen::MatrixXf _output;
    int _max_buffer_size = 0;
};

class Conv1x1
{
public:
    Conv1x1 (int in_channels, int out_channels, bool bias, int groups = 1);

    void set_weights_ (std::vector<float>::iterator& weights);
    void SetMaxBufferSize (int max_buffer_size);

    // The output's first num_frames columns from the input's first num_frames.
    void process_ (const Eigen::Ref<const Eigen::MatrixXf, 0, Eigen::OuterStride<>>& input, int num_frames);
    // The same computation into a new matrix, leaving the layer unchanged.
    Eigen::MatrixXf process (const Eigen::MatrixXf& input, int num_frames) const;

    const Eigen::MatrixXf& GetOutput() const { return _output; }
    Eigen::MatrixXf& GetOutput() { return _output; }

    long get_in_channels() const { return _is_depthwise ? _channels : (long) _weight.cols(); }
    long get_out_channels() const { return _is_depthwise ? _channels : (long) _weight.rows(); }
    long get_num_weights() const;

private:
    Eigen::MatrixXf _weight;
    Eigen::VectorXf _depthwise_weight;
    bool _is_depthwise = false;
    int _channels = 0;
    Eigen::VectorXf _bias;
    Eigen::VectorXf _init; // the bias, or zeros without one
    int _num_groups = 1;
    Eigen::MatrixXf _output;
    bool _do_bias = false;
};
} // namespace nam
