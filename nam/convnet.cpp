/*
 * Runs a stack of dilated convolutions of kernel size 2 followed by a linear head. The constructor
 * walks one iterator through the flat weight array, block by block and then the head, and nothing
 * may remain. The matrices must be sized by SetMaxBufferSize before process_block fills them;
 * process sees to that itself when it has not happened, and cuts longer calls into pieces. Within
 * a piece, data goes from _input through each block's own output matrix to _head_output, with one
 * row per channel and one column per frame.
 */
#include "nam/convnet.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "nam/arch_support.h"

namespace nam::convnet
{
namespace
{
const char* const kWeightMismatch = "Didn't touch all the weights when initializing ConvNet";
}

// ---- BatchNorm -------------------------------------------------------------

BatchNorm::BatchNorm (int dim, std::vector<float>::iterator& weights)
{
    // The weight array holds all means, all variances, all weights, all biases, then one eps: 4 *
    // dim + 1 values, read without a bounds check.
    Eigen::VectorXf running_mean (dim), running_var (dim), weight (dim), bias (dim);
    for (int i = 0; i < dim; ++i)
        running_mean (i) = *(weights++);
    for (int i = 0; i < dim; ++i)
        running_var (i) = *(weights++);
    for (int i = 0; i < dim; ++i)
        weight (i) = *(weights++);
    for (int i = 0; i < dim; ++i)
        bias (i) = *(weights++);
    const float eps = *(weights++);

    scale.resize (dim);
    addend.resize (dim);
    for (int c = 0; c < dim; ++c)
    {
        // Folds normalisation, scale and offset into y = scale * x + addend. With weight 2,
        // running_var + eps = 4, mean 3 and bias 1, scale is 1 and addend is -2, so x = 5 gives 3,
        // the same as 2 * (5 - 3) / 2 + 1.
        scale (c) = weight (c) / std::sqrt (running_var (c) + eps);
        addend (c) = bias (c) - scale (c) * running_mean (c);
    }
}

void BatchNorm::process_ (Eigen::MatrixXf& x, long i_start, long i_end) const
{
    for (long t = i_start; t < i_end; ++t)
    {
        x.col (t).array() *= scale.array();
        x.col (t) += addend;
    }
}

// ---- ConvNetBlock ----------------------------------------------------------

void ConvNetBlock::set_weights_ (int in_channels, int out_channels, int dilation, bool batchnorm_,
                                 const activations::ActivationConfig& activation_config, int groups,
                                 std::vector<float>::iterator& weights)
{
    _batchnorm = batchnorm_;
    // With batch norm the convolution carries no bias, as addend already supplies the offset. The
    // batch-norm values follow the convolution's in the array, so this order must stay.
    conv.set_size_and_weights_ (in_channels, out_channels, 2, dilation, ! batchnorm_, groups, weights);
    if (_batchnorm)
        batchnorm = BatchNorm (out_channels, weights);
    activation = activations::Activation::get_activation (activation_config);
    if (! activation)
        throw std::runtime_error ("ConvNet: unsupported activation type");
}

void ConvNetBlock::SetMaxBufferSize (int max_buffer_size)
{
    conv.SetMaxBufferSize (max_buffer_size);
    output.resize (conv.get_out_channels(), max_buffer_size);
    output.setZero();
}

void ConvNetBlock::Process (const Eigen::Ref<const Eigen::MatrixXf, 0, Eigen::OuterStride<>>& input, int num_frames)
{
    conv.Process (input, num_frames);
    // Copied so that batch norm and activation change this block's matrix and leave the
    // convolution's output as it was.
    output.leftCols (num_frames) = conv.GetOutput().leftCols (num_frames);
    if (_batchnorm)
        batchnorm.process_ (output, 0, num_frames);
    // Whole columns of a column-major matrix form one contiguous run, as apply requires. Value i
    // of the run lies in row i % channels, so a PReLU with one slope per channel still picks its
    // slope by channel.
    activation->apply (output.leftCols (num_frames));
}

void ConvNetBlock::process_ (const Eigen::MatrixXf& input, Eigen::MatrixXf& out, long i_start, long i_end)
{
    const int n = (int) (i_end - i_start);
    Process (input.middleCols (i_start, n), n);
    out.middleCols (i_start, n) = output.leftCols (n);
}

// ---- _Head -----------------------------------------------------------------

_Head::_Head (int channels, int out_channels, std::vector<float>::iterator& weights)
    : _weight (out_channels, channels), _bias (out_channels)
{
    // The weights come row by row while Eigen stores by column, hence the element-wise loop.
    for (int o = 0; o < out_channels; ++o)
        for (int c = 0; c < channels; ++c)
            _weight (o, c) = *(weights++);
    for (int o = 0; o < out_channels; ++o)
        _bias (o) = *(weights++);
}

void _Head::process_ (const Eigen::MatrixXf& input, Eigen::MatrixXf& output, long i_start, long i_end) const
{
    const long n = i_end - i_start;
    // The result starts at column 0, whatever i_start is.
    output.resize (_weight.rows(), n);
    output.noalias() = _weight * input.middleCols (i_start, n);
    output.colwise() += _bias;
}

void _Head::process_into (const Eigen::MatrixXf& input, Eigen::MatrixXf& output, int n) const
{
    // Writes into a matrix the caller has already sized, unlike process_, which resizes. noalias
    // drops the temporary for the product, so input and output must be different matrices.
    output.leftCols (n).noalias() = _weight * input.leftCols (n);
    output.leftCols (n).colwise() += _bias;
}

// ---- ConvNet ---------------------------------------------------------------

double ConvNet::count_weights (int in_channels, int out_channels, int channels, const std::vector<int>& dilations,
                               bool batchnorm, int groups)
{
    // The -1 makes the constructor skip its comparison, so that the convolution can report the bad
    // grouping itself. Testing groups < 1 first also avoids a modulo by zero.
    if (groups < 1 || in_channels % groups != 0 || channels % groups != 0)
        return -1.0;
    const double per_block_extra = batchnorm ? (double) BatchNorm::num_weights (channels) : (double) channels;
    // Summed in double to keep the products of large sizes from overflowing int. Example: one
    // input, one output, 4 channels, dilations {1, 2}, no batch norm, one group: the blocks need
    // 2*1*4 + 4 = 12 and 2*4*4 + 4 = 36, the head 4 + 1 = 5, in all 53.
    double total = 0.0;
    for (size_t i = 0; i < dilations.size(); ++i)
    {
        const double in = i == 0 ? in_channels : channels;
        total += 2.0 * in * channels / groups + per_block_extra;
    }
    return total + (double) out_channels * channels + out_channels;
}

ConvNet::ConvNet (int in_channels, int out_channels, int channels, const std::vector<int>& dilations, bool batchnorm,
                  const activations::ActivationConfig& activation, std::vector<float>& weights,
                  double expected_sample_rate, int groups)
    : Buffer (in_channels, out_channels, 0, expected_sample_rate)
{
    if (dilations.empty())
        throw std::runtime_error ("ConvNet: 'dilations' must not be empty");
    if (channels < 1)
        throw std::runtime_error ("ConvNet: channels (" + std::to_string (channels) + ") must be at least 1");

    // The exact count is known before anything is sized: a file whose sizes do
    // not match its weights is refused before it can ask for huge matrices.
    const double needed = count_weights (in_channels, out_channels, channels, dilations, batchnorm, groups);
    if (needed >= 0.0 && needed != (double) weights.size())
        throw std::runtime_error (kWeightMismatch);

    // One frame plus the sum of the dilations: {1, 2, 4} gives 8. The limit below also makes the
    // later cast to int fit.
    long long prewarm = 1;
    for (int d : dilations)
        prewarm += std::max (d, 0);
    if (prewarm > arch::kMaxPrewarmSamples)
        throw std::runtime_error ("ConvNet: dilations reach too far into the past");

    _blocks.resize (dilations.size());
    auto it = weights.begin();
    for (size_t i = 0; i < dilations.size(); ++i)
    {
        // Grouping errors surface here, with the block's own numbers; the
        // count above guarantees the weights are there once they pass.
        _blocks[i].conv.set_size_ (i == 0 ? in_channels : channels, channels, 2, ! batchnorm, dilations[i], groups);
        // The iterator reads unchecked, so the remaining count is compared before the block
        // consumes its share.
        if (_blocks[i].conv.get_num_weights() + (batchnorm ? BatchNorm::num_weights (channels) : 0)
            > (long) (weights.end() - it))
            throw std::runtime_error (kWeightMismatch);
        _blocks[i].set_weights_ (i == 0 ? in_channels : channels, channels, dilations[i], batchnorm, activation,
                                 groups, it);
    }
    if ((long) out_channels * channels + out_channels > (long) (weights.end() - it))
        throw std::runtime_error (kWeightMismatch);
    _head = _Head (channels, out_channels, it);
    if (it != weights.end())
        throw std::runtime_error (kWeightMismatch);

    // The receptive field is the largest dilation. The blocks keep their own
    // histories, so the base's input buffers are not read and stay minimal.
    const int receptive_field = *std::max_element (dilations.begin(), dilations.end());
    _set_receptive_field (receptive_field, receptive_field);

    _prewarm_samples = (int) prewarm;
    // Sized here so that for_each_piece only has to fill them during process.
    _piece_in.resize ((size_t) in_channels);
    _piece_out.resize ((size_t) out_channels);
}

void ConvNet::SetMaxBufferSize (int max_buffer_size)
{
    Buffer::SetMaxBufferSize (max_buffer_size);
    const int n = GetMaxBufferSize();
    for (auto& block : _blocks)
        block.SetMaxBufferSize (n);
    _input.setZero (NumInputChannels(), n);
    _head_output.setZero (NumOutputChannels(), n);
}

void ConvNet::process (float** input, float** output, int num_frames)
{
    if (num_frames <= 0)
        return;
    if (GetMaxBufferSize() <= 0 && ! arch::size_unprepared_model (*this, output, NumOutputChannels(), num_frames))
        return;
    // With a buffer of 64 frames, a call of 150 runs as 64, 64 and 22. The blocks carry their
    // histories from piece to piece, so the cuts do not alter the output.
    arch::for_each_piece (input, output, num_frames, GetMaxBufferSize(), _piece_in, _piece_out,
                          [this] (float** in, float** out, int n) { process_block (in, out, n); });
}

void ConvNet::process_block (float** input, float** output, int n)
{
    // Every block keeps its own history, so only the current frames are
    // gathered; the output depends on the last 1 + sum(dilations) inputs.
    for (int c = 0; c < NumInputChannels(); ++c)
        for (int t = 0; t < n; ++t)
            _input (c, t) = input[c][t];

    // Each block reads its predecessor's output matrix directly, so they must run in order; only
    // the first n columns are current.
    _blocks[0].Process (_input, n);
    for (size_t i = 1; i < _blocks.size(); ++i)
        _blocks[i].Process (_blocks[i - 1].GetOutputMatrix(), n);

    _head.process_into (_blocks.back().GetOutputMatrix(), _head_output, n);
    for (int c = 0; c < NumOutputChannels(); ++c)
        for (int t = 0; t < n; ++t)
            output[c][t] = _head_output (c, t);
}

// ---- Configuration ---------------------------------------------------------

std::unique_ptr<DSP> ConvNetConfig::create (std::vector<float> weights, double expected_sample_rate)
{
    return std::make_unique<ConvNet> (in_channels, out_channels, channels, dilations, batchnorm, activation, weights,
                                      expected_sample_rate, groups);
}

ConvNetConfig parse_config_json (const nlohmann::json& config)
{
    ConvNetConfig c;
    c.channels = arch::required_int (config, "channels");
    const auto& dilations = config.at ("dilations");
    // Iterating an object or a lone number would raise no error here, so a non-array is sent
    // through a conversion that throws.
    if (! dilations.is_array())
        (void) dilations.get<std::vector<int>>(); // the library's type error
    for (const auto& d : dilations)
        c.dilations.push_back (arch::to_int (d));
    c.batchnorm = arch::required_bool (config, "batchnorm");
    c.activation = activations::ActivationConfig::from_json (config.at ("activation"));
    // Without these keys the model is ungrouped, with one input and one output.
    c.groups = arch::optional_int (config, "groups", 1);
    c.in_channels = arch::optional_int (config, "in_channels", 1);
    c.out_channels = arch::optional_int (config, "out_channels", 1);
    if (c.dilations.empty())
        throw std::runtime_error ("ConvNet: 'dilations' must not be empty");
    return c;
}

std::unique_ptr<ModelConfig> create_config (const nlohmann::json& config, double)
{
    return std::make_unique<ConvNetConfig> (parse_config_json (config));
}

namespace
{
// The constructor of this namespace-scope object does the registration, so no other code has to
// call for it.
ConfigParserHelper _register_ConvNet ("ConvNet", create_config);
}
} // namespace nam::convnet

// Named by the runtime library's link options so that a static link always
// keeps this unit, and with it the "ConvNet" registration.
extern "C" const int kelpwire_nam_keep_convnet = 1;
