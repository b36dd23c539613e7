#pragma once

// The general WaveNet: one or more layer arrays run in sequence, an optional
// post-stack head and an optional condition model.

#include <memory>
#include <optional>
#include <vector>

#include <Eigen/Dense>

#include "nam/dsp.h"
#include "nam/layers.h"
#include "nam/wavenet_layer.h"
#include "nam/wavenet_params.h"

namespace nam::wavenet
{
namespace detail
{
// An input rechannel, a stack of layers and a head rechannel over the sum of
// the layers' head contributions.
class LayerArray
{
public:
    explicit LayerArray (const LayerArrayParams& params);

    // The number of weights an array of these settings consumes, computed
    // without building it (in double precision: the sizes may be absurd).
    static double count_weights (const LayerArrayParams& params);

    void set_weights_ (std::vector<float>::iterator& weights);
    long get_num_weights() const;
    void SetMaxBufferSize (int max_buffer_size);

    // Head accumulator starts from zero.
    void Process (const ConstView& input, const ConstView& condition, int num_frames);
    // Head accumulator starts from the preceding array's head outputs.
    void Process (const ConstView& input, const ConstView& condition, const ConstView& head_inputs, int num_frames);
    void ProcessInner (const ConstView& input, const ConstView& condition, int num_frames);

    const Eigen::MatrixXf& GetHeadOutputs() const { return _head_rechannel.GetOutput(); }
    const Eigen::MatrixXf& GetLayerOutputs() const { return _layer_outputs; }
    Eigen::MatrixXf& GetHeadAccumulator() { return _head_inputs; }
    long _get_channels() const { return _channels; }
    long get_receptive_field() const;

private:
    Conv1x1 _rechannel;
    std::vector<Layer> _layers;
    Eigen::MatrixXf _layer_outputs;
    Eigen::MatrixXf _head_inputs;
    Conv1D _head_rechannel;
    int _head_width;
    int _channels;
};

// The post-stack head: activation then convolution, repeated.
class Head
{
public:
    explicit Head (const HeadParams& params);
    static double count_weights (const HeadParams& params);

    void set_weights_ (std::vector<float>::iterator& weights);
    long get_num_weights() const;
    void SetMaxBufferSize (int max_buffer_size);
    long receptive_field() const;

    // Works in place on the first num_frames columns of input; the result is
    // GetOutput()'s first num_frames columns.
    void process (Eigen::MatrixXf& input, int num_frames);
    const Eigen::MatrixXf& GetOutput() const { return _convs.back().GetOutput(); }
    int get_in_channels() const { return _in_channels; }
    int get_out_channels() const { return _out_channels; }

private:
    std::vector<Conv1D> _convs;
    std::vector<activations::Activation::Ptr> _activations;
    int _in_channels;
    int _out_channels;
};
} // namespace detail

class WaveNet : public DSP
{
public:
    WaveNet (int in_channels, const std::vector<LayerArrayParams>& layer_array_params, float head_scale,
             bool with_head, std::optional<HeadParams> head_params, std::vector<float> weights,
             std::unique_ptr<DSP> condition_dsp, double expected_sample_rate);
    ~WaveNet() override;

    void set_weights_ (std::vector<float>& weights);
    void process (float** input, float** output, int num_frames) override;
    int GetPrewarmSamples() override { return _prewarm_samples; }
    void SetPrewarmOnReset (bool prewarm_on_reset) override;
    void SetMaxBufferSize (int max_buffer_size) override;

    float GetHeadScale() const { return _head_scale; }

protected:
    virtual void _process_condition (int num_frames);
    virtual void _set_condition_array (float** input, int num_frames);
    virtual int _get_condition_dim() const { return NumInputChannels(); }

private:
    void process_block (float** input, float** output, int num_frames);

    Eigen::MatrixXf _condition_input;
    Eigen::MatrixXf _condition_output;
    std::unique_ptr<DSP> _condition_dsp;
    std::vector<std::vector<float>> _condition_input_buffers;
    std::vector<std::vector<float>> _condition_output_buffers;
    std::vector<float*> _condition_input_ptrs;
    std::vector<float*> _condition_output_ptrs;
    std::vector<detail::LayerArray> _layer_arrays;
    float _head_scale;
    std::unique_ptr<detail::Head> _post_stack_head;
    Eigen::MatrixXf _head_input;
    int _prewarm_samples = 0;
    // Channel pointers of the piece being processed when a call is cut into
    // pieces of at most the max buffer size.
    std::vector<float*> _piece_in, _piece_out;
};
} // namespace nam::wavenet
