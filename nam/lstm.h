#pragma once

// The "LSTM" architecture: a stack of long short-term memory layers run one
// sample at a time, then a linear head from the last hidden state.

#include <memory>
#include <vector>

#include <Eigen/Dense>
#include <nlohmann/json.hpp>

#include "nam/dsp.h"
#include "nam/get_dsp.h"

namespace nam::lstm
{
class LSTMCell
{
public:
    // Reads the 4H x (I + H) weight matrix row by row, the 4H biases, the
    // initial hidden state and the initial cell state.
    LSTMCell (int input_size, int hidden_size, std::vector<float>::iterator& weights);

    // Advances the layer by one sample of input x (I values).
    void process_ (const Eigen::Ref<const Eigen::VectorXf>& x);
    auto get_hidden_state() const { return _xh.tail (_hidden_size); }
    auto get_cell_state() const { return _c.head (_hidden_size); }

    // Weights a layer of these sizes consumes.
    static double num_weights (double input_size, double hidden_size)
    {
        return 4.0 * hidden_size * (input_size + hidden_size) + 4.0 * hidden_size + 2.0 * hidden_size;
    }

private:
    Eigen::MatrixXf _w;
    Eigen::VectorXf _b;
    Eigen::VectorXf _xh;
    Eigen::VectorXf _ifgo;
    Eigen::VectorXf _c;
    int _input_size;
    int _hidden_size;
};

class LSTM : public DSP
{
public:
    LSTM (int in_channels, int out_channels, int num_layers, int input_size, int hidden_size,
          std::vector<float>& weights, double expected_sample_rate);

    void process (float** input, float** output, int num_frames) override;
    int GetPrewarmSamples() override;

    // Weights a model of these settings needs (more are ignored).
    static double count_weights (int out_channels, int num_layers, int input_size, int hidden_size);

private:
    void _process_sample();

    Eigen::MatrixXf _head_weight;
    Eigen::VectorXf _head_bias;
    std::vector<LSTMCell> _layers;
    Eigen::VectorXf _input;
    Eigen::VectorXf _output;
};

struct LSTMConfig : public ModelConfig
{
    int num_layers = 0;
    int input_size = 0;
    int hidden_size = 0;
    int in_channels = 1;
    int out_channels = 1;

    std::unique_ptr<DSP> create (std::vector<float> weights, double expected_sample_rate) override;
};

LSTMConfig parse_config_json (const nlohmann::json& config);
// The parser registered under "LSTM".
std::unique_ptr<ModelConfig> create_config (const nlohmann::json& config, double sample_rate);
} // namespace nam::lstm
