/*
 * Computes one residual WaveNet layer over a block of frames, together with the FiLM modulation
 * and the gating and blending activations it uses. A layer adds a dilated convolution of its input
 * to a 1x1 projection of the condition signal, activates the sum in _z, and derives from it a
 * residual output and a head contribution. Optional FiLM stages sit between these steps. Results
 * stay in member buffers, so SetMaxBufferSize has to run before Process, and a block may not
 * exceed the size given there.
 */
#include "nam/wavenet_layer.h"

#include <stdexcept>
#include <string>

namespace nam
{
// ---------------------------------------------------------------------------
// FiLM

FiLM::FiLM (int condition_channels, int modulated_channels, bool shift, int groups)
    : _cond_to_scale_shift (condition_channels, (shift ? 2 : 1) * modulated_channels, true, groups),
      _do_shift (shift),
      _channels (modulated_channels)
{
}

void FiLM::set_weights_ (std::vector<float>::iterator& weights)
{
    _cond_to_scale_shift.set_weights_ (weights);
}

// The output buffer is sized here so that Process can write into it without resizing; num_frames
// must stay within max_buffer_size.
void FiLM::SetMaxBufferSize (int max_buffer_size)
{
    _cond_to_scale_shift.SetMaxBufferSize (max_buffer_size);
    _output.resize (_channels, max_buffer_size);
}

// For each element, output = input * scale + shift: an input of 3 with scale 2 and shift 0.5 gives
// 6.5. The input must not be _output itself, because the product is written without a temporary.
void FiLM::Process (const ConstView& input, const ConstView& condition, int num_frames)
{
    _cond_to_scale_shift.process_ (condition, num_frames);
    const auto& s = _cond_to_scale_shift.GetOutput();
    auto out = _output.leftCols (num_frames);
    out.noalias() = input.topLeftCorner (_channels, num_frames).cwiseProduct (s.topLeftCorner (_channels, num_frames));
    // The shift rows exist only because the constructor doubled the convolution's output channels
    // for this case.
    if (_do_shift)
        out += s.block (_channels, 0, _channels, num_frames);
}

// The result is completed in _output and then copied back, so signal is not overwritten while it
// is still being read.
void FiLM::Process_ (View signal, const ConstView& condition, int num_frames)
{
    Process (signal, condition, num_frames);
    signal.topLeftCorner (_channels, num_frames) = _output.leftCols (num_frames);
}

namespace gating_activations
{
GatingActivation::GatingActivation (activations::Activation::Ptr primary, activations::Activation::Ptr secondary,
                                    int input_channels)
    : _primary (std::move (primary)), _secondary (std::move (secondary)), _channels (input_channels)
{
    if (input_channels <= 0)
        throw std::invalid_argument ("GatingActivation: number of input channels must be positive");
    _scratch1.resize (input_channels, 1);
    _scratch2.resize (input_channels, 1);
}

// Both halves of a column are copied to scratch before the output is written, which lets the
// output share memory with the input's top rows. The activations also work in place, so they need
// copies of the const input.
void GatingActivation::apply (const ConstView& input, View output)
{
    const Eigen::Index n = _channels;
    for (Eigen::Index t = 0; t < input.cols(); ++t)
    {
        _scratch1 = input.block (0, t, n, 1);
        _primary->apply (_scratch1);
        _scratch2 = input.block (n, t, n, 1);
        _secondary->apply (_scratch2);
        output.col (t).head (n) = _scratch1.cwiseProduct (_scratch2);
    }
}

BlendingActivation::BlendingActivation (activations::Activation::Ptr primary, activations::Activation::Ptr secondary,
                                        int input_channels)
    : _primary (std::move (primary)), _secondary (std::move (secondary)), _channels (input_channels)
{
    // A channel count of zero or less gives empty buffers, and apply then returns at once.
    const int n = input_channels > 0 ? input_channels : 0;
    _input.resize (n, 1);
    _activated.resize (n, 1);
    _alpha.resize (n, 1);
}

void BlendingActivation::apply (const ConstView& input, View output)
{
    if (_channels <= 0)
        return;
    const Eigen::Index n = _channels;
    for (Eigen::Index t = 0; t < input.cols(); ++t)
    {
        // The unactivated top half is kept apart because the blend needs it after the primary
        // activation has changed its copy, and because the output may overwrite the input's top
        // rows.
        _input = input.block (0, t, n, 1);
        _activated = _input;
        _primary->apply (_activated);
        _alpha = input.block (n, t, n, 1);
        _secondary->apply (_alpha);
        // The secondary activation sets the mix. With alpha 0.25, activated value 1 and plain
        // value 2, the result is 0.25 * 1 + 0.75 * 2 = 1.75.
        output.col (t).head (n) =
            _alpha.cwiseProduct (_activated) + (1.0f - _alpha.array()).matrix().cwiseProduct (_input);
    }
}
} // namespace gating_activations

// ---------------------------------------------------------------------------
// Layer

namespace wavenet::detail
{
namespace
{
// Gated and blended layers need two rows per bottleneck channel: the signal on top and the control
// values below.
int doubling (GatingMode mode)
{
    return mode == GatingMode::NONE ? 1 : 2;
}
} // namespace

// Builds only the parts the parameters ask for; a null pointer later means that the step is
// skipped. Combinations that could not be processed are refused here, so Process has no such
// checks.
Layer::Layer (const LayerParams& p)
    : _conv (p.channels, p.bottleneck * doubling (p.gating_mode), p.kernel_size, 1, p.dilation, p.groups_input),
      _input_mixin (p.condition_size, p.bottleneck * doubling (p.gating_mode), false, p.groups_input_mixin),
      _activation (activations::Activation::get_activation (p.activation)),
      _gating_mode (p.gating_mode),
      _bottleneck (p.bottleneck)
{
    if (! _activation)
        throw std::runtime_error ("WaveNet layer: unsupported activation");
    const int B = p.bottleneck, C = p.channels, K = p.condition_size, m = doubling (p.gating_mode);
    if (p.layer1x1.active)
        _layer1x1 = std::make_unique<Conv1x1> (B, C, true, p.layer1x1.groups);
    else
    {
        // Without layer1x1 the B-row activation output is added directly to the C-row input, so
        // the two sizes must agree.
        if (B != C)
            throw std::invalid_argument ("When layer1x1.active is false, bottleneck (" + std::to_string (B)
                                         + ") must equal channels (" + std::to_string (C) + ")");
        if (p.layer1x1_post_film.active)
            throw std::invalid_argument ("layer1x1_post_film cannot be active when layer1x1 is not active");
    }
    const int H = p.head1x1.out_channels;
    if (p.head1x1.active)
        _head1x1 = std::make_unique<Conv1x1> (B, H, true, p.head1x1.groups);
    else if (p.head1x1_post_film.active)
        throw std::invalid_argument ("Do not use post-head 1x1 FiLM if there is no head 1x1");
    // In this case _z has exactly B rows and already holds the head contribution, so it is exposed
    // directly and the copy is saved.
    _head_from_z = p.gating_mode == GatingMode::NONE && ! p.head1x1.active;

    if (p.gating_mode != GatingMode::NONE)
    {
        auto secondary = activations::Activation::get_activation (p.secondary_activation);
        if (! secondary)
            throw std::runtime_error ("WaveNet layer: unsupported secondary activation");
        if (p.gating_mode == GatingMode::GATED)
            _gating_activation = std::make_unique<gating_activations::GatingActivation> (_activation, secondary, B);
        else
            _blending_activation =
                std::make_unique<gating_activations::BlendingActivation> (_activation, secondary, B);
    }

    const _FiLMParams* records[kNumFiLMPoints] = { &p.conv_pre_film,         &p.conv_post_film,
                                                   &p.input_mixin_pre_film,  &p.input_mixin_post_film,
                                                   &p.activation_pre_film,   &p.activation_post_film,
                                                   &p.layer1x1_post_film,    &p.head1x1_post_film };
    // Channels modulated at each point, in the order of the FiLMPoint enum, as are the records
    // above; all three must change together. For C = 16, B = 8, K = 1 and gating (m = 2) this is
    // 16, 16, 1, 16, 16, 8, 16, H: the rows halve once the activation has joined the two parts.
    const int rows[kNumFiLMPoints] = { C, B * m, K, B * m, B * m, B, C, H };
    for (int i = 0; i < kNumFiLMPoints; ++i)
    {
        if (! records[i]->active)
            continue;
        if (i == kLayer1x1Post && ! _layer1x1)
            continue;
        if (i == kHead1x1Post && ! _head1x1)
            continue;
        _films[i] = std::make_unique<FiLM> (K, rows[i], records[i]->shift, records[i]->groups);
    }
}

// The iterator is shared by reference, so the order of these calls decides which weights each part
// receives. FiLM stages come last, in enum order, and get_num_weights must count the same parts.
void Layer::set_weights_ (std::vector<float>::iterator& weights)
{
    _conv.set_weights_ (weights);
    _input_mixin.set_weights_ (weights);
    if (_layer1x1)
        _layer1x1->set_weights_ (weights);
    if (_head1x1)
        _head1x1->set_weights_ (weights);
    for (auto& film : _films)
        if (film)
            film->set_weights_ (weights);
}

long Layer::get_num_weights() const
{
    long n = _conv.get_num_weights() + _input_mixin.get_num_weights();
    if (_layer1x1)
        n += _layer1x1->get_num_weights();
    if (_head1x1)
        n += _head1x1->get_num_weights();
    for (const auto& film : _films)
        if (film)
            n += film->get_num_weights();
    return n;
}

void Layer::SetMaxBufferSize (int n)
{
    _conv.SetMaxBufferSize (n);
    _input_mixin.SetMaxBufferSize (n);
    // Sized from the convolution, so it has 2B rows when gated or blended and B otherwise.
    _z.resize (_conv.get_out_channels(), n);
    if (_layer1x1)
        _layer1x1->SetMaxBufferSize (n);
    _residual_output.resize (_conv.get_in_channels(), n);
    _head_output.resize (_head1x1 ? _head1x1->get_out_channels() : _bottleneck, n);
    _head_output.setZero();
    if (_head1x1)
        _head1x1->SetMaxBufferSize (n);
    for (auto& film : _films)
        if (film)
            film->SetMaxBufferSize (n);
}

// Runs the steps in a fixed order, each reading the buffers filled by the one before. The results
// are valid until the next call.
void Layer::Process (const ConstView& input, const ConstView& condition, int n)
{
    const int B = _bottleneck;

    // The modulated input goes to FiLM's own buffer, not back into input, since the residual sum
    // at the end needs the unmodulated signal.
    if (auto& film = _films[kConvPre])
    {
        film->Process (input, condition, n);
        _conv.Process (film->GetOutput(), n);
    }
    else
        _conv.Process (input, n);
    if (auto& film = _films[kConvPost])
        film->Process_ (_conv.GetOutput(), condition, n);

    if (auto& film = _films[kInputMixinPre])
    {
        // The condition modulates itself here. The copy affects only the mixin; later FiLM stages
        // still read the original condition.
        film->Process (condition, condition, n);
        _input_mixin.process_ (film->GetOutput(), n);
    }
    else
        _input_mixin.process_ (condition, n);
    if (auto& film = _films[kInputMixinPost])
        film->Process_ (_input_mixin.GetOutput(), condition, n);

    _z.leftCols (n).noalias() = _conv.GetOutput().leftCols (n) + _input_mixin.GetOutput().leftCols (n);
    if (auto& film = _films[kActivationPre])
        film->Process_ (_z, condition, n);

    switch (_gating_mode)
    {
        case GatingMode::NONE: _activation->apply (_z.leftCols (n)); break;
        // Output and input overlap in _z, which the gating classes allow. Afterwards only the top
        // B rows are results, and the lower rows still hold the control values.
        case GatingMode::GATED: _gating_activation->apply (_z.leftCols (n), _z.topLeftCorner (B, n)); break;
        case GatingMode::BLENDED: _blending_activation->apply (_z.leftCols (n), _z.topLeftCorner (B, n)); break;
    }
    if (auto& film = _films[kActivationPost])
        film->Process_ (_z.topRows (B), condition, n);
    // A view into _z, not a copy, so _z must stay unchanged until the residual has been computed.
    const auto activated = _z.topLeftCorner (B, n);

    if (_layer1x1)
    {
        _layer1x1->process_ (_z.topRows (B), n);
        if (auto& film = _films[kLayer1x1Post])
            film->Process_ (_layer1x1->GetOutput(), condition, n);
    }

    if (_head1x1)
    {
        _head1x1->process_ (_z.topRows (B), n);
        if (auto& film = _films[kHead1x1Post])
            film->Process_ (_head1x1->GetOutput(), condition, n);
        // Copied into the layer's own buffer, which GetHeadContribution returns. A gated or
        // blended layer without head1x1 copies its top B rows instead, because _z has 2B rows
        // there.
        _head_output.leftCols (n) = _head1x1->GetOutput().leftCols (n);
    }
    else if (_gating_mode != GatingMode::NONE)
        _head_output.leftCols (n) = activated;

    // Without layer1x1 the 1x1 convolution is the identity: the residual is
    // the input plus the activation output (bottleneck equals channels then).
    if (_layer1x1 && input.outerStride() == input.rows())
    {
        // Columns without gaps: one contiguous sum.
        const long count = input.rows() * (long) n;
        // Valid because all three matrices store their C rows per column without gaps: 16 channels
        // and 64 frames form one run of 1024 floats. An input with a larger stride takes the
        // column-wise branch below.
        Eigen::Map<Eigen::VectorXf> (_residual_output.data(), count) =
            Eigen::Map<const Eigen::VectorXf> (input.data(), count)
            + Eigen::Map<const Eigen::VectorXf> (_layer1x1->GetOutput().data(), count);
    }
    else if (_layer1x1)
        _residual_output.leftCols (n).noalias() = input.leftCols (n) + _layer1x1->GetOutput().leftCols (n);
    else
        _residual_output.leftCols (n).noalias() = input.leftCols (n) + activated;
}
} // namespace wavenet::detail
} // namespace nam
