/*
 * Runs a stack of recurrent layers one sample at a time and maps the last hidden state through a
 * linear head to the output channels. The model constructor checks the sizes and the total weight
 * count, then passes one iterator through the layers in order and on to the head, so construction
 * order is the layout of the weight list. For each frame, process gathers the input channels, lets
 * each layer update its own hidden and cell state from the layer below, and writes the head's
 * result. That state persists between calls, so a signal may be split into blocks of varying
 * length.
 */
#include "nam/lstm.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "nam/activations.h"
#include "nam/arch_support.h"

namespace nam::lstm
{
namespace
{
// Nonlinearities of one sample, on contiguous runs of the gate vector. The
// plain forms use the library's vectorised logistic and tanh (within a few
// units in the last place of the standard functions); with the process-wide
// fast-tanh switch on, the rational approximation of the activations replaces
// tanh and sigma(x) becomes 0.5 * (fast_tanh(0.5 x) + 1).
void sigmoid_in_place (float* data, int n, bool fast)
{
    // The map is a view of the caller's memory, so the vectorised assignment changes data itself.
    Eigen::Map<Eigen::ArrayXf> a (data, n);
    if (fast)
        for (int i = 0; i < n; ++i)
            data[i] = 0.5f * (activations::fast_tanh (0.5f * data[i]) + 1.0f);
    else
        a = a.logistic();
}

void tanh_in_place (float* data, int n, bool fast)
{
    Eigen::Map<Eigen::ArrayXf> a (data, n);
    if (fast)
        for (int i = 0; i < n; ++i)
            data[i] = activations::fast_tanh (data[i]);
    else
        a = a.tanh();
}
} // namespace

// ---- LSTMCell --------------------------------------------------------------

LSTMCell::LSTMCell (int input_size, int hidden_size, std::vector<float>::iterator& weights)
    : _w (4 * hidden_size, input_size + hidden_size),
      _b (4 * hidden_size),
      _xh (input_size + hidden_size),
      _ifgo (4 * hidden_size),
      _c (hidden_size),
      _input_size (input_size),
      _hidden_size (hidden_size)
{
    // The list stores whole rows while Eigen stores this matrix by columns, so the elements are
    // assigned singly; a block copy would scramble the weights.
    for (Eigen::Index r = 0; r < _w.rows(); ++r)
        for (Eigen::Index c = 0; c < _w.cols(); ++c)
            _w (r, c) = *(weights++);
    for (Eigen::Index i = 0; i < _b.size(); ++i)
        _b (i) = *(weights++);
    _xh.setZero();
    // The initial hidden state goes into the tail of _xh, where process_ expects the previous
    // sample's hidden state.
    for (int i = 0; i < hidden_size; ++i)
        _xh (input_size + i) = *(weights++);
    for (int i = 0; i < hidden_size; ++i)
        _c (i) = *(weights++);
    _ifgo.setZero();
}

// With I = 1 and H = 2, _w is 8 x 3 and _ifgo holds the input gate in rows 0-1, the forget gate in
// 2-3, the candidate in 4-5 and the output gate in 6-7.
void LSTMCell::process_ (const Eigen::Ref<const Eigen::VectorXf>& x)
{
    const int I = _input_size, H = _hidden_size;
    _xh.head (I) = x;
    _ifgo.noalias() = _w * _xh;
    _ifgo += _b;

    // Read once per sample, so that its gates and tanh steps use the same form even if the switch
    // changes meanwhile.
    const bool fast = activations::Activation::using_fast_tanh.load (std::memory_order_relaxed);
    float* z = _ifgo.data();
    // i and f gates (rows 0 .. 2H - 1), candidate (2H .. 3H - 1), output gate (3H ..).
    sigmoid_in_place (z, 2 * H, fast);
    tanh_in_place (z + 2 * H, H, fast);
    sigmoid_in_place (z + 3 * H, H, fast);

    // These are views into _ifgo, not copies, so _ifgo must stay unchanged until the output gate
    // has been applied below.
    auto i_gate = _ifgo.segment (0, H).array();
    auto f_gate = _ifgo.segment (H, H).array();
    auto g = _ifgo.segment (2 * H, H).array();
    auto o_gate = _ifgo.segment (3 * H, H).array();
    _c.array() = f_gate * _c.array() + i_gate * g;

    // This overwrites the previous hidden state in place, which is possible because the matrix
    // product above has already used it.
    auto hidden = _xh.tail (H);
    hidden = _c;
    tanh_in_place (hidden.data(), H, fast);
    hidden.array() *= o_gate;
}

// ---- LSTM ------------------------------------------------------------------

double LSTM::count_weights (int out_channels, int num_layers, int input_size, int hidden_size)
{
    // Counted in double because the permitted sizes overflow int: hidden_size 65536 alone gives 4
    // * H * 2H = 2^35 matrix weights. For one layer with input 1, hidden 2 and one output, the
    // result is 36 + 2 + 1 = 39.
    double total = 0.0;
    if (num_layers > 0)
        total += LSTMCell::num_weights (input_size, hidden_size)
                 + (num_layers - 1.0) * LSTMCell::num_weights (hidden_size, hidden_size);
    return total + (double) out_channels * hidden_size + out_channels;
}

LSTM::LSTM (int in_channels, int out_channels, int num_layers, int input_size, int hidden_size,
            std::vector<float>& weights, double expected_sample_rate)
    : DSP (in_channels, out_channels, expected_sample_rate)
{
    arch::check_range ("LSTM num_layers", num_layers, 0, 1 << 16);
    arch::check_range ("LSTM hidden_size", hidden_size, 1, 1 << 16);
    arch::check_range ("LSTM input_size", input_size, 1, 1 << 16);
    // Layer 0 reads input_size entries and the model fills in_channels of them.
    if (input_size != in_channels)
        throw std::runtime_error ("LSTM: input_size (" + std::to_string (input_size)
                                  + ") must equal in_channels (" + std::to_string (in_channels) + ")");

    // The reads below advance the iterator without checking for the end, so this test must come
    // before them.
    const double needed = count_weights (out_channels, num_layers, input_size, hidden_size);
    if (needed > (double) weights.size())
        throw std::runtime_error ("LSTM: weight list too short: the layers and head need "
                                  + std::to_string ((long long) needed) + " weights, the file has "
                                  + std::to_string (weights.size()));

    _input.setZero (input_size);
    _output.setZero (out_channels);
    auto it = weights.begin();
    _layers.reserve ((size_t) num_layers);
    // The iterator is passed by reference: each cell leaves it at the first weight of the next
    // one, and the last leaves it at the head.
    for (int l = 0; l < num_layers; ++l)
        _layers.emplace_back (l == 0 ? input_size : hidden_size, hidden_size, it);
    _head_weight.resize (out_channels, hidden_size);
    for (int o = 0; o < out_channels; ++o)
        for (int h = 0; h < hidden_size; ++h)
            _head_weight (o, h) = *(it++);
    _head_bias.resize (out_channels);
    for (int o = 0; o < out_channels; ++o)
        _head_bias (o) = *(it++);
}

void LSTM::_process_sample()
{
    // Without layers the head is bypassed and the channels are passed through. With one input and
    // two outputs, output 0 gets the input and output 1 gets zero.
    if (_layers.empty())
    {
        const int passed = (int) std::min (_input.size(), _output.size());
        _output.setZero();
        _output.head (passed) = _input.head (passed);
        return;
    }
    _layers[0].process_ (_input);
    // Each layer reads the hidden state its predecessor has just computed for this same sample, so
    // the order matters and stacking adds no delay.
    for (size_t l = 1; l < _layers.size(); ++l)
        _layers[l].process_ (_layers[l - 1].get_hidden_state());
    _output.noalias() = _head_weight * _layers.back().get_hidden_state();
    _output += _head_bias;
}

void LSTM::process (float** input, float** output, int num_frames)
{
    for (int t = 0; t < num_frames; ++t)
    {
        // The whole input frame is read before the output frame is written, so input and output
        // may share buffers.
        for (int c = 0; c < NumInputChannels(); ++c)
            _input (c) = input[c][t];
        _process_sample();
        for (int c = 0; c < NumOutputChannels(); ++c)
            output[c][t] = _output (c);
    }
}

int LSTM::GetPrewarmSamples()
{
    // Half a second at the file's rate; the product is bounded before it is
    // converted so an absurd or missing rate cannot overflow the conversion.
    const double half = mExpectedSampleRate * 0.5;
    // Written as a negation so that a NaN rate also returns 1, as do zero and negative rates. A
    // rate of 48000 gives 24000, unless the cap below is smaller.
    if (! (half >= 2.0))
        return 1;
    return (int) std::min (half, (double) arch::kMaxPrewarmSamples);
}

// ---- Configuration ---------------------------------------------------------

std::unique_ptr<DSP> LSTMConfig::create (std::vector<float> weights, double expected_sample_rate)
{
    // The constructor copies the values out of weights and keeps no reference to this local list.
    return std::make_unique<LSTM> (in_channels, out_channels, num_layers, input_size, hidden_size, weights,
                                   expected_sample_rate);
}

LSTMConfig parse_config_json (const nlohmann::json& config)
{
    LSTMConfig c;
    c.num_layers = arch::required_int (config, "num_layers");
    c.input_size = arch::required_int (config, "input_size");
    c.hidden_size = arch::required_int (config, "hidden_size");
    // With this default, a file that omits in_channels must have input_size 1, or the LSTM
    // constructor throws.
    c.in_channels = arch::optional_int (config, "in_channels", 1);
    c.out_channels = arch::optional_int (config, "out_channels", 1);
    return c;
}

std::unique_ptr<ModelConfig> create_config (const nlohmann::json& config, double)
{
    return std::make_unique<LSTMConfig> (parse_config_json (config));
}

namespace
{
ConfigParserHelper _register_LSTM ("LSTM", create_config);
}
} // namespace nam::lstm

// Named by the runtime library's link options so that a static link always
// keeps this unit, and with it the "LSTM" registration.
extern "C" const int kelpwire_nam_keep_lstm = 1;
