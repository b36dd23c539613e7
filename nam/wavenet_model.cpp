/*
 * Builds a WaveNet from layer array settings and a flat weight list, then runs audio through it
 * block by block. The constructor checks shapes and weight counts while it builds, hands out the
 * weights in a fixed order and works out the prewarm length. In processing, the input is copied to
 * a matrix, turned into the condition and sent through the arrays in sequence, with the layer and
 * head outputs of one array feeding the next. The last head output is scaled, then written out or
 * passed through the post-stack head. Buffers must be sized before a block runs, which process
 * does itself if nobody has.
 */
#include "nam/wavenet_model.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace nam::wavenet
{
namespace
{
// Longest prewarm a model may ask for; a longer one would stall loading.
constexpr long kMaxPrewarmSamples = 1L << 20; // about 22 s at 48 kHz
// Block size chosen when process is called before any Reset.
constexpr int kMaxUnsizedBlock = 4096;

// Gives no expected total, because the constructor also uses it while building, when only part of
// the requirement has been counted.
std::string shortfall_message (size_t provided)
{
    return "Weight mismatch: provided " + std::to_string (provided) + " weights, but the model expects more.";
}

// Runs in the base class initializer, ahead of the constructor body, so an empty list is refused
// here and later uses of arrays.back() have an element. A set with_head without a head falls
// through to head_size, and the constructor body then throws for it.
int output_channel_count (const std::vector<LayerArrayParams>& arrays, bool with_head,
                          const std::optional<HeadParams>& head)
{
    if (arrays.empty())
        throw std::runtime_error ("WaveNet requires at least one layer array");
    if (with_head && head)
        return head->out_channels;
    return arrays.back().head_size;
}

// Joins prefix, name and value, so a zero gives a message such as "Layer array 0: channels (0)
// must be at least 1".
void require_positive (const std::string& where, const std::string& what, long value)
{
    if (value < 1)
        throw std::runtime_error (where + what + " (" + std::to_string (value) + ") must be at least 1");
}

// Counts and sizes from a model file go straight into matrix shapes: refuse
// anything that is not a positive count before building with it.
void check_numbers (const LayerArrayParams& p, size_t index)
{
    const std::string where = "Layer array " + std::to_string (index) + ": ";
    require_positive (where, "input_size", p.input_size);
    require_positive (where, "condition_size", p.condition_size);
    require_positive (where, "channels", p.channels);
    require_positive (where, "bottleneck", p.bottleneck);
    require_positive (where, "head_size", p.head_size);
    require_positive (where, "head_dilation", p.head_dilation);
    require_positive (where, "head_kernel_size", p.head_kernel_size);
    require_positive (where, "groups_input", p.groups_input);
    require_positive (where, "groups_input_mixin", p.groups_input_mixin);
    for (size_t j = 0; j < p.kernel_sizes.size(); ++j)
        require_positive (where, "kernel_sizes[" + std::to_string (j) + "]", p.kernel_sizes[j]);
    for (size_t j = 0; j < p.dilations.size(); ++j)
        require_positive (where, "dilations[" + std::to_string (j) + "]", p.dilations[j]);
    // Settings of an inactive part are not checked, as count_weights adds nothing for it; an
    // unused group count of 0 does not refuse a model.
    if (p.layer1x1.active)
        require_positive (where, "layer1x1.groups", p.layer1x1.groups);
    if (p.head1x1.active)
    {
        require_positive (where, "head1x1.out_channels", p.head1x1.out_channels);
        require_positive (where, "head1x1.groups", p.head1x1.groups);
    }
    const std::pair<const char*, const _FiLMParams*> films[] = {
        { "conv_pre_film", &p.conv_pre_film },
        { "conv_post_film", &p.conv_post_film },
        { "input_mixin_pre_film", &p.input_mixin_pre_film },
        { "input_mixin_post_film", &p.input_mixin_post_film },
        { "activation_pre_film", &p.activation_pre_film },
        { "activation_post_film", &p.activation_post_film },
        { "layer1x1_post_film", &p.layer1x1_post_film },
        { "head1x1_post_film", &p.head1x1_post_film },
    };
    for (const auto& [name, film] : films)
        if (film->active)
            require_positive (where, std::string (name) + ".groups", film->groups);
}
} // namespace

namespace detail
{
// ---------------------------------------------------------------------------
// LayerArray

LayerArray::LayerArray (const LayerArrayParams& p)
    : _rechannel (p.input_size, p.channels, false, 1),
      _head_rechannel (p.head_width(), p.head_size, p.head_kernel_size, p.head_bias ? 1 : 0, p.head_dilation, 1),
      _head_width (p.head_width()),
      _channels (p.channels)
{
    // The dilation list sets the number of layers. LayerArrayParams has checked that the other
    // per-layer lists are equally long, so j is a valid index into them too.
    _layers.reserve (p.dilations.size());
    for (size_t j = 0; j < p.dilations.size(); ++j)
        _layers.emplace_back (LayerParams::from_array (p, j));
}

// Has to follow the shapes that the array and its layers are built with, so change them together.
// Double arithmetic keeps a product such as 100000 * 100000 * 3 from overflowing an int.
double LayerArray::count_weights (const LayerArrayParams& p)
{
    // Each convolution consumes in * out * kernel / groups weights plus its biases.
    auto conv = [] (double in, double out, double kernel, double groups, bool bias) {
        // Groups divide the weights but not the biases: 16 in, 32 out, kernel 3, 2 groups and bias
        // give 16 * 32 * 3 / 2 + 32 = 800. The max prevents a division by zero.
        return std::floor (in * out * kernel / std::max (groups, 1.0)) + (bias ? out : 0.0);
    };
    const double C = p.channels, B = p.bottleneck, K = p.condition_size, H = p.head1x1.out_channels;
    double n = conv (p.input_size, C, 1, 1, false) + conv (p.head_width(), p.head_size, p.head_kernel_size, 1, p.head_bias);
    for (size_t j = 0; j < p.dilations.size(); ++j)
    {
        // Gated and blended layers need two rows per bottleneck channel ahead of the activation,
        // so a bottleneck of 8 means 16 rows from the input convolution and the mixin.
        const double m = p.gating_modes[j] == GatingMode::NONE ? 1 : 2;
        n += conv (C, B * m, p.kernel_sizes[j], p.groups_input, true) + conv (K, B * m, 1, p.groups_input_mixin, false);
        if (p.layer1x1.active)
            n += conv (B, C, 1, p.layer1x1.groups, true);
        if (p.head1x1.active)
            n += conv (B, H, 1, p.head1x1.groups, true);
        // Pairs each FiLM with the number of rows it modulates. After the activation the doubled
        // rows are back to B. A row count of 0 leaves out the FiLM of an inactive 1x1 convolution,
        // even if the FiLM itself is marked active.
        const std::pair<const _FiLMParams*, double> films[] = {
            { &p.conv_pre_film, C },         { &p.conv_post_film, B * m },
            { &p.input_mixin_pre_film, K },  { &p.input_mixin_post_film, B * m },
            { &p.activation_pre_film, B * m }, { &p.activation_post_film, B },
            { &p.layer1x1_post_film, p.layer1x1.active ? C : 0.0 },
            { &p.head1x1_post_film, p.head1x1.active ? H : 0.0 },
        };
        // A FiLM maps the condition to one scale per row, and with shift to one offset per row as
        // well. For K = 1, 8 rows, shift and one group that is 1 * 16 + 16 = 32 weights.
        for (const auto& [film, rows] : films)
            if (film->active && rows > 0)
                n += conv (K, rows * (film->shift ? 2 : 1), 1, film->groups, true);
    }
    return n;
}

// The iterator is shared by reference and advances through the parts, so this order is the layout
// of the weight list. The end is not tested here; WaveNet::set_weights_ compares the totals first.
void LayerArray::set_weights_ (std::vector<float>::iterator& weights)
{
    _rechannel.set_weights_ (weights);
    for (auto& layer : _layers)
        layer.set_weights_ (weights);
    _head_rechannel.set_weights_ (weights);
}

// Must cover the same parts as set_weights_, because this total is what the list length is
// compared with.
long LayerArray::get_num_weights() const
{
    long n = _rechannel.get_num_weights() + _head_rechannel.get_num_weights();
    for (const auto& layer : _layers)
        n += layer.get_num_weights();
    return n;
}

// Has to run before Process, with n no smaller than the largest block: the matrices hold one
// column per frame and Process uses the first n.
void LayerArray::SetMaxBufferSize (int n)
{
    _rechannel.SetMaxBufferSize (n);
    _head_rechannel.SetMaxBufferSize (n);
    for (auto& layer : _layers)
        layer.SetMaxBufferSize (n);
    _layer_outputs.resize (_channels, n);
    _head_inputs.resize (_head_width, n);
}

void LayerArray::Process (const ConstView& input, const ConstView& condition, int n)
{
    // Without this the sums of the previous block would be added in again.
    _head_inputs.setZero();
    ProcessInner (input, condition, n);
}

void LayerArray::Process (const ConstView& input, const ConstView& condition, const ConstView& head_inputs, int n)
{
    // Overwrites the columns about to be used, so no clearing is needed. The source must have at
    // least _head_width rows, which WaveNet ensures by matching the head width to the preceding
    // head_size.
    _head_inputs.leftCols (n) = head_inputs.topLeftCorner (_head_width, n);
    ProcessInner (input, condition, n);
}

// Expects _head_inputs to be prepared by one of the Process overloads, since the layers add to
// whatever it holds.
void LayerArray::ProcessInner (const ConstView& input, const ConstView& condition, int n)
{
    _rechannel.process_ (input, n);
    // Follows the signal without copying: it points first at the rechannel output, then at the
    // residual output of the layer that ran last.
    const Eigen::MatrixXf* residual = &_rechannel.GetOutput();
    for (auto& layer : _layers)
    {
        layer.Process (*residual, condition, n);
        const auto& head = layer.GetHeadContribution();
        // A contribution with a different row count supplies its top _head_width rows, so it must
        // have at least that many.
        if (head.rows() == _head_width)
            _head_inputs.leftCols (n) += head.leftCols (n);
        else
            _head_inputs.leftCols (n) += head.topLeftCorner (_head_width, n);
        residual = &layer.GetResidualOutput();
    }
    // Kept as the array's own result, which GetLayerOutputs hands to the next array as input.
    _layer_outputs.leftCols (n) = residual->leftCols (n);
    _head_rechannel.Process (_head_inputs, n);
}

// Adds up the reach of the layers and of the head rechannel. A head kernel of 3 with dilation 4
// adds 4 * (3 - 1) = 8 frames, and a kernel of 1 adds none.
long LayerArray::get_receptive_field() const
{
    long r = 0;
    for (const auto& layer : _layers)
        r += layer.get_receptive_field();
    return r + (long) _head_rechannel.get_dilation() * (_head_rechannel.get_kernel_size() - 1);
}

// ---------------------------------------------------------------------------
// Head

Head::Head (const HeadParams& p) : _in_channels (p.in_channels), _out_channels (p.out_channels)
{
    // GetOutput reads the last convolution, so there has to be at least one.
    if (p.kernel_sizes.empty())
        throw std::runtime_error ("WaveNet Head: kernel_sizes must be non-empty");
    const size_t count = p.kernel_sizes.size();
    _convs.reserve (count);
    for (size_t i = 0; i < count; ++i)
    {
        if (p.kernel_sizes[i] < 1)
            throw std::runtime_error ("WaveNet Head: kernel_sizes entries must be >= 1");
        auto activation = activations::Activation::get_activation (p.activation);
        // process calls through this pointer without testing it, so a null result is refused here.
        if (! activation)
            throw std::runtime_error ("WaveNet Head: unsupported activation for post-stack head");
        _activations.push_back (std::move (activation));
        // The first convolution takes in_channels, the last gives out_channels and those between
        // use channels. Kernels {3, 5} with in 8, channels 16 and out 1 give 8 to 16, then 16 to
        // 1. A single kernel goes straight from in_channels to out_channels.
        const int in = i == 0 ? p.in_channels : p.channels;
        const int out = i + 1 == count ? p.out_channels : p.channels;
        // Bias on, dilation 1 and one group; count_weights and receptive_field rely on these fixed
        // values.
        _convs.emplace_back (in, out, p.kernel_sizes[i], 1, 1, 1);
    }
}

void Head::set_weights_ (std::vector<float>::iterator& weights)
{
    for (auto& conv : _convs)
        conv.set_weights_ (weights);
}

long Head::get_num_weights() const
{
    long n = 0;
    for (const auto& conv : _convs)
        n += conv.get_num_weights();
    return n;
}

void Head::SetMaxBufferSize (int n)
{
    for (auto& conv : _convs)
        conv.SetMaxBufferSize (n);
}

// Repeats the shape rules of the constructor without building. For 8 to 16 with kernel 3 and 16 to
// 1 with kernel 5 it gives (384 + 16) + (80 + 1) = 481.
double Head::count_weights (const HeadParams& p)
{
    double n = 0;
    for (size_t i = 0; i < p.kernel_sizes.size(); ++i)
    {
        const double in = i == 0 ? p.in_channels : p.channels;
        const double out = i + 1 == p.kernel_sizes.size() ? p.out_channels : p.channels;
        n += in * out * p.kernel_sizes[i] + out;
    }
    return n;
}

// Starts at 1 for the current frame, so kernels 3 and 5 give 1 + 2 + 4 = 7.
long Head::receptive_field() const
{
    long r = 1;
    for (const auto& conv : _convs)
        r += conv.get_kernel_size() - 1;
    return r;
}

void Head::process (Eigen::MatrixXf& input, int n)
{
    Eigen::MatrixXf* u = &input;
    for (size_t i = 0; i < _convs.size(); ++i)
    {
        // Eigen stores columns one after another by default, so the first rows * n floats are
        // exactly the first n columns: 8 rows and 64 frames make 512 floats.
        _activations[i]->apply (u->data(), (long) u->rows() * n);
        _convs[i].Process (*u, n);
        // The next activation overwrites this output in place. The last convolution's output gets
        // no activation and is the result.
        u = &_convs[i].GetOutput();
    }
}
} // namespace detail

// ---------------------------------------------------------------------------
// WaveNet

WaveNet::WaveNet (int in_channels, const std::vector<LayerArrayParams>& arrays, float head_scale, bool with_head,
                  std::optional<HeadParams> head_params, std::vector<float> weights,
                  std::unique_ptr<DSP> condition_dsp, double expected_sample_rate)
    : DSP (in_channels, output_channel_count (arrays, with_head, head_params), expected_sample_rate),
      _condition_dsp (std::move (condition_dsp)),
      _head_scale (head_scale)
{
    // The condition model is fed the same input channels as the WaveNet itself.
    if (_condition_dsp && _condition_dsp->NumInputChannels() != in_channels)
        throw std::runtime_error ("input channels of WaveNet (" + std::to_string (in_channels)
                                  + ") don't match input channels of condition DSP ("
                                  + std::to_string (_condition_dsp->NumInputChannels()) + ")!\n");
    if (with_head)
    {
        if (! head_params)
            throw std::runtime_error ("WaveNet: with_head is true but head configuration is missing");
        if (head_params->in_channels != arrays.back().head_size)
            throw std::runtime_error ("WaveNet head in_channels (" + std::to_string (head_params->in_channels)
                                      + ") must match last layer array head_size ("
                                      + std::to_string (arrays.back().head_size) + ")");
        require_positive ("WaveNet head: ", "channels", head_params->channels);
        require_positive ("WaveNet head: ", "out_channels", head_params->out_channels);
        // The extra 1 is the head scale that ends the list. Counting from the settings refuses an
        // oversized head before its matrices are allocated.
        if (detail::Head::count_weights (*head_params) + 1 > (double) weights.size())
            throw std::runtime_error (shortfall_message (weights.size()));
        _post_stack_head = std::make_unique<detail::Head> (*head_params);
    }
    else if (head_params)
        throw std::runtime_error ("WaveNet: head configuration provided but with_head is false");

    // Weights needed so far; checked while building so that a model whose
    // sizes far exceed its weight list is refused before it is allocated.
    long needed = _post_stack_head ? _post_stack_head->get_num_weights() : 0;
    const int condition_rows = _condition_dsp ? _condition_dsp->NumOutputChannels() : in_channels;
    _layer_arrays.reserve (arrays.size());
    for (size_t a = 0; a < arrays.size(); ++a)
    {
        const auto& p = arrays[a];
        const std::string layer = "layer " + std::to_string (a);
        // All arrays share one condition matrix with a row per output channel of the condition
        // model.
        if (_condition_dsp && p.condition_size != _condition_dsp->NumOutputChannels())
            throw std::runtime_error ("condition_size of " + layer + " (" + std::to_string (p.condition_size)
                                      + ") doesn't match output channels of condition DSP ("
                                      + std::to_string (_condition_dsp->NumOutputChannels()) + ")!\n");
        // Comes before count_weights, whose result would mean nothing for zero or negative sizes.
        check_numbers (p, a);
        // Sizes that must chain from one part to the next, so that every
        // matrix operation while processing has matching shapes.
        if (! _condition_dsp && p.condition_size != condition_rows)
            throw std::runtime_error ("condition_size of " + layer + " (" + std::to_string (p.condition_size)
                                      + ") doesn't match input channels of WaveNet (" + std::to_string (in_channels)
                                      + "), which are the condition without a condition DSP");
        // The first array reads the model's input matrix directly.
        if (a == 0 && p.input_size != in_channels)
            throw std::runtime_error ("input_size of " + layer + " (" + std::to_string (p.input_size)
                                      + ") doesn't match input channels of WaveNet (" + std::to_string (in_channels)
                                      + ")");
        if (a > 0 && p.input_size != arrays[a - 1].channels)
            throw std::runtime_error ("input_size of " + layer + " (" + std::to_string (p.input_size)
                                      + ") doesn't match channels of preceding layer ("
                                      + std::to_string (arrays[a - 1].channels) + ")");
        // The preceding head output seeds this array's accumulator, so the rows must agree: after
        // a head_size of 8, the bottleneck, or head1x1.out_channels when active, must be 8.
        if (a > 0 && p.head_width() != arrays[a - 1].head_size)
            throw std::runtime_error ("head width of " + layer + " (" + std::to_string (p.head_width())
                                      + ", head1x1.out_channels when head1x1 is active, else bottleneck)"
                                      + " doesn't match head_size of preceding layer ("
                                      + std::to_string (arrays[a - 1].head_size) + ")");

        // Refuse sizes the weight list cannot cover before allocating them.
        if ((double) needed + detail::LayerArray::count_weights (p) + 1 > (double) weights.size())
            throw std::runtime_error (shortfall_message (weights.size()));
        _layer_arrays.emplace_back (p);
        // Adds the built array's count, so the test for the next array includes what the earlier
        // ones use.
        needed += _layer_arrays.back().get_num_weights();

        // Together with the head width check, this makes channels equal to the head width in
        // arrays after the first.
        if (a > 0 && p.channels != arrays[a - 1].head_size)
            throw std::runtime_error ("channels of " + layer + " (" + std::to_string (p.channels)
                                      + ") doesn't match head_size of preceding layer ("
                                      + std::to_string (arrays[a - 1].head_size) + ")!\n");
    }

    // Also replaces the head_scale argument: the last weight in the list is the scale used for
    // processing.
    set_weights_ (weights);

    // Starts at 1 for the current frame, or at the condition model's own prewarm, because the
    // arrays see its output and their reach comes on top of that.
    long prewarm = _condition_dsp ? _condition_dsp->GetPrewarmSamples() : 1;
    for (const auto& array : _layer_arrays)
        prewarm += array.get_receptive_field();
    // The head's figure includes the current frame, which is already counted, so a head receptive
    // field of 7 adds 6.
    if (_post_stack_head)
        prewarm += _post_stack_head->receptive_field() - 1;
    if (prewarm > kMaxPrewarmSamples)
        throw std::runtime_error ("WaveNet receptive field (" + std::to_string (prewarm)
                                  + " samples) is longer than supported (" + std::to_string (kMaxPrewarmSamples)
                                  + ")");
    // The limit checked above fits in an int, so the cast loses nothing.
    _prewarm_samples = (int) prewarm;

    // Sized once here so that process can fill them without allocating.
    _piece_in.resize ((size_t) NumInputChannels());
    _piece_out.resize ((size_t) NumOutputChannels());
}

WaveNet::~WaveNet() = default;

// Requires the exact number of weights and checks it before reading, so a mismatch throws with the
// model's weights unchanged. The list holds the arrays in order, then the post-stack head, then
// one value for the head scale.
void WaveNet::set_weights_ (std::vector<float>& weights)
{
    long needed = 1;
    for (const auto& array : _layer_arrays)
        needed += array.get_num_weights();
    if (_post_stack_head)
        needed += _post_stack_head->get_num_weights();
    if (needed > (long) weights.size())
        throw std::runtime_error (shortfall_message (weights.size()));
    if (needed < (long) weights.size())
        throw std::runtime_error ("Weight mismatch: assigned " + std::to_string (needed) + " weights, but "
                                  + std::to_string (weights.size()) + " were provided.");
    auto it = weights.begin();
    for (auto& array : _layer_arrays)
        array.set_weights_ (it);
    if (_post_stack_head)
        _post_stack_head->set_weights_ (it);
    _head_scale = *(it++);
}

// The condition model is a DSP with its own setting, so the choice is passed on to keep the two
// alike.
void WaveNet::SetPrewarmOnReset (bool prewarm_on_reset)
{
    DSP::SetPrewarmOnReset (prewarm_on_reset);
    if (_condition_dsp)
        _condition_dsp->SetPrewarmOnReset (prewarm_on_reset);
}

void WaveNet::SetMaxBufferSize (int n)
{
    DSP::SetMaxBufferSize (n);
    // Reads the size back from the base class, so that the buffers match the value process later
    // compares block lengths with.
    n = GetMaxBufferSize();
    _condition_input.resize (NumInputChannels(), n);
    if (_condition_dsp)
    {
        _condition_dsp->SetMaxBufferSize (n);
        _condition_output.resize (_condition_dsp->NumOutputChannels(), n);
        _condition_input_buffers.resize ((size_t) NumInputChannels());
        _condition_output_buffers.resize ((size_t) _condition_dsp->NumOutputChannels());
        // The pointers are rebuilt on each call, because resizing a buffer may move its storage.
        _condition_input_ptrs.clear();
        _condition_output_ptrs.clear();
        for (auto& b : _condition_input_buffers)
        {
            b.resize ((size_t) n, 0.0f);
            _condition_input_ptrs.push_back (b.data());
        }
        for (auto& b : _condition_output_buffers)
        {
            b.resize ((size_t) n, 0.0f);
            _condition_output_ptrs.push_back (b.data());
        }
    }
    else
        _condition_output.resize (NumInputChannels(), n);
    for (auto& array : _layer_arrays)
        array.SetMaxBufferSize (n);
    if (_post_stack_head)
    {
        _post_stack_head->SetMaxBufferSize (n);
        // A separate matrix is needed because the head's first activation overwrites its input.
        _head_input.resize (_post_stack_head->get_in_channels(), n);
    }
}

void WaveNet::_set_condition_array (float** input, int n)
{
    for (int c = 0; c < NumInputChannels(); ++c)
        for (int t = 0; t < n; ++t)
            _condition_input (c, t) = input[c][t];
}

// Fills the first n columns of _condition_output, which is a plain copy of the input when there is
// no condition model.
void WaveNet::_process_condition (int n)
{
    if (! _condition_dsp)
    {
        _condition_output.leftCols (n) = _condition_input.leftCols (n);
        return;
    }
    // DSP::process wants one contiguous buffer per channel, while the matrix keeps the channels of
    // a frame side by side, so the samples are copied out and back. An override of
    // _get_condition_dim must not exceed NumInputChannels, the number of buffers.
    for (int c = 0; c < _get_condition_dim(); ++c)
        for (int t = 0; t < n; ++t)
            _condition_input_buffers[(size_t) c][(size_t) t] = _condition_input (c, t);
    _condition_dsp->process (_condition_input_ptrs.data(), _condition_output_ptrs.data(), n);
    for (int c = 0; c < _condition_dsp->NumOutputChannels(); ++c)
        for (int t = 0; t < n; ++t)
            _condition_output (c, t) = _condition_output_buffers[(size_t) c][(size_t) t];
}

// Accepts blocks of any length. One that fits the buffers goes straight to process_block; a longer
// one is cut into pieces that run in time order.
void WaveNet::process (float** input, float** output, int num_frames)
{
    if (num_frames <= 0)
        return;
    if (GetMaxBufferSize() <= 0)
    {
        // Never sized: size for this block. Only happens before Reset, off the
        // real-time path, so the allocation is acceptable. Should it fail, the
        // block is silenced: process never throws.
        try
        {
            // The cap bounds memory for a huge first block. With 10000 frames the size becomes
            // 4096 and the loop below runs pieces of 4096, 4096 and 1808.
            SetMaxBufferSize (std::min (num_frames, kMaxUnsizedBlock));
        }
        catch (...)
        {
            // Sets the base size back to 0, so that partly sized buffers are not used and the next
            // call tries again. The qualified call skips this class's own resizing.
            DSP::SetMaxBufferSize (0);
            for (int c = 0; c < NumOutputChannels(); ++c)
                std::fill (output[c], output[c] + num_frames, 0.0f);
            return;
        }
    }
    const int max = GetMaxBufferSize();
    if (num_frames <= max)
    {
        process_block (input, output, num_frames);
        return;
    }
    // Longer than the buffers: process in pieces of at most the max size.
    for (int offset = 0; offset < num_frames; offset += max)
    {
        const int piece = std::min (max, num_frames - offset);
        // Moves the channel pointers forward by the frames already done, so the pieces join up in
        // the caller's buffers.
        for (int c = 0; c < NumInputChannels(); ++c)
            _piece_in[(size_t) c] = input[c] + offset;
        for (int c = 0; c < NumOutputChannels(); ++c)
            _piece_out[(size_t) c] = output[c] + offset;
        process_block (_piece_in.data(), _piece_out.data(), piece);
    }
}

// Needs n to be between 1 and the max buffer size; process sees to that.
void WaveNet::process_block (float** input, float** output, int n)
{
    _set_condition_array (input, n);
    _process_condition (n);

    // The first array starts its head accumulator from zero. Later ones take the layer outputs as
    // input and the head outputs as the start of their accumulator, so they must run in order.
    _layer_arrays[0].Process (_condition_input, _condition_output, n);
    for (size_t a = 1; a < _layer_arrays.size(); ++a)
        _layer_arrays[a].Process (_layer_arrays[a - 1].GetLayerOutputs(), _condition_output,
                                  _layer_arrays[a - 1].GetHeadOutputs(), n);

    const auto& head_outputs = _layer_arrays.back().GetHeadOutputs();
    if (! _post_stack_head)
    {
        // Without a post-stack head the scale goes on the output; with one it goes on the head's
        // input, ahead of the nonlinear activations, so the two places are not interchangeable.
        for (int c = 0; c < NumOutputChannels(); ++c)
            for (int t = 0; t < n; ++t)
                output[c][t] = _head_scale * head_outputs (c, t);
        return;
    }
    const int rows = _post_stack_head->get_in_channels();
    _head_input.leftCols (n) = _head_scale * head_outputs.topLeftCorner (rows, n);
    _post_stack_head->process (_head_input, n);
    const auto& result = _post_stack_head->GetOutput();
    for (int c = 0; c < NumOutputChannels(); ++c)
        for (int t = 0; t < n; ++t)
            output[c][t] = result (c, t);
}
} // namespace nam::wavenet
