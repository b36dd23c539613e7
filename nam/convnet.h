#pragma once

// The "ConvNet" architecture: a stack of two-tap dilated convolution blocks,
// each with an optional (folded) batch normalisation and an activation, then a
// linear head from the last block's channels to the output channels.

#include <memory>
#include <vector>

#include <Eigen/Dense>
#include <nlohmann/json.hpp>

#include "nam/activations.h"
#include "nam/dsp.h"
#include "nam/get_dsp.h"
#include "nam/layers.h"

namespace nam::convnet
{
// Batch normalisation folded into one gain and one offset per channel.
class BatchNorm
{
public:
    BatchNorm() = default;
    // Reads dim running means, dim running variances, dim gains, dim biases and
    // one epsilon.
    BatchNorm (int dim, std::vector<float>::iterator& weights);
    void process_ (Eigen::MatrixXf& x, long i_start, long i_end) const;

    // Weights a normaliser of dim channels consumes.
    static long num_weights (int dim) { return 4L * dim + 1; }

private:
    Eigen::VectorXf scale;
    Eigen::VectorXf addend;
};

class ConvNetBlock
{
public:
    void set_weights_ (int in_channels, int out_channels, int dilation, bool batchnorm,
                       const activations::ActivationConfig& activation_config, int groups,
                       std::vector<float>::iterator& weights);
    void SetMaxBufferSize (int max_buffer_size);
    void Process (const Eigen::Ref<const Eigen::MatrixXf, 0, Eigen::OuterStride<>>& input, int num_frames);
    // History-based variant: runs Process on input columns i_start .. i_end - 1
    // and writes the activated result into the same columns of output.
    void process_ (const Eigen::MatrixXf& input, Eigen::MatrixXf& output, long i_start, long i_end);
    auto GetOutput (int num_frames) const { return output.leftCols (num_frames); }
    const Eigen::MatrixXf& GetOutputMatrix() const { return output; }
    long get_out_channels() const { return conv.get_out_channels(); }

    Conv1D conv;

private:
    BatchNorm batchnorm;
    bool _batchnorm = false;
    activations::Activation::Ptr activation;
    Eigen::MatrixXf output;
};

class _Head
{
public:
    _Head() = default;
    _Head (int channels, int out_channels, std::vector<float>::iterator& weights);
    void process_ (const Eigen::MatrixXf& input, Eigen::MatrixXf& output, long i_start, long i_end) const;
    // The same into the first columns of a matrix already of the right size.
    void process_into (const Eigen::MatrixXf& input, Eigen::MatrixXf& output, int num_frames) const;

private:
    Eigen::MatrixXf _weight;
    Eigen::VectorXf _bias;
};

class ConvNet : public Buffer
{
public:
    ConvNet (int in_channels, int out_channels, int channels, const std::vector<int>& dilations, bool batchnorm,
             const activations::ActivationConfig& activation, std::vector<float>& weights,
             double expected_sample_rate, int groups = 1);

    void process (float** input, float** output, int num_frames) override;
    int GetPrewarmSamples() override { return _prewarm_samples; }
    void SetMaxBufferSize (int max_buffer_size) override;

    // Weights a ConvNet of these settings consumes; negative when a block's
    // grouping is invalid (the block itself then reports it).
    static double count_weights (int in_channels, int out_channels, int channels, const std::vector<int>& dilations,
                                 bool batchnorm, int groups);

private:
    void process_block (float** input, float** output, int num_frames);

    std::vector<ConvNetBlock> _blocks;
    Eigen::MatrixXf _input;       // in_channels x max buffer size
    Eigen::MatrixXf _head_output; // out_channels x max buffer size
    _Head _head;
    int _prewarm_samples = 0;
    std::vector<float*> _piece_in, _piece_out;
};

struct ConvNetConfig : public ModelConfig
{
    int channels = 0;
    std::vector<int> dilations;
    bool batchnorm = false;
    activations::ActivationConfig activation;
    int groups = 1;
    int in_channels = 1;
    int out_channels = 1;

    std::unique_ptr<DSP> create (std::vector<float> weights, double expected_sample_rate) override;
};

ConvNetConfig parse_config_json (const nlohmann::json& config);
// The parser registered under "ConvNet".
std::unique_ptr<ModelConfig> create_config (const nlohmann::json& config, double sample_rate);
} // namespace nam::convnet
