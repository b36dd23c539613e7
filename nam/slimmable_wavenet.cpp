/*
 * Runs a WaveNet whose layer arrays can be narrowed at run time by keeping the leading channels of
 * their weights. A requested size becomes one width per array, the full weight list is cut to
 * match, and a complete model is built and published in the _pending slot. The process call swaps
 * it with the active model and parks the old one in _retired, which later control calls empty.
 * Control calls must come from one thread at a time; Reset, prewarm and SetPrewarmOnReset also
 * touch the active model directly, so they must not overlap process.
 */
#include "nam/slimmable_wavenet.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "nam/arch_support.h"
#include "nam/wavenet_config.h"

namespace nam::slimmable_wavenet
{
namespace
{
using json = nlohmann::json;
using wavenet::GatingMode;
using wavenet::LayerArrayParams;

// Widths an array without an explicit list may take: 1 .. channels.
constexpr int kMaxDefaultAllowedChannels = 1 << 16;

// Reads a 1x1 convolution of one group (rows in order, each row's columns in
// order, then the biases) from the full list and keeps the leading
// out_keep x in_keep block and the first out_keep biases.
void extract_conv1x1 (std::vector<float>::const_iterator& it, int in_full, int out_full, int in_keep, int out_keep,
                      bool bias, std::vector<float>& out)
{
    if (out_full <= 0)
        return;
    for (int o = 0; o < out_full; ++o)
        for (int i = 0; i < in_full; ++i)
        {
            // The iterator moves over dropped values too, so that it ends at the next block. With
            // 3 inputs, 2 outputs and a bias, eight values are read; keeping 2 inputs and 1 output
            // retains values 0, 1 and 6.
            const float value = *(it++);
            if (o < out_keep && i < in_keep)
                out.push_back (value);
        }
    if (bias)
        for (int o = 0; o < out_full; ++o)
        {
            const float value = *(it++);
            if (o < out_keep)
                out.push_back (value);
        }
}

int doubling (GatingMode mode)
{
    // The factor applies to the rows of the dilated convolution and of the condition mix-in: a
    // gated layer computes two values per bottleneck channel.
    return mode == GatingMode::NONE ? 1 : 2;
}

void refuse_grouped_film (const wavenet::_FiLMParams& film, const char* name)
{
    // Slicing keeps leading rows of an ungrouped matrix; a grouped FiLM stores
    // its weights group by group, so its leading values are not those rows.
    if (film.active && film.groups != 1)
        throw std::runtime_error (std::string ("SlimmableWavenet: ") + name + " groups > 1 not supported");
}
} // namespace

// ---- Construction ----------------------------------------------------------

SlimmableWavenet::SlimmableWavenet (std::vector<LayerArrayParams> layer_array_params,
                                    std::vector<std::vector<int>> per_array_allowed_channels, int in_channels,
                                    float head_scale, bool with_head, json condition_dsp_json,
                                    std::vector<float> weights, double expected_sample_rate)
    : DSP (in_channels, layer_array_params.empty() ? 1 : layer_array_params.back().head_size, expected_sample_rate),
      _layer_array_params (std::move (layer_array_params)),
      _allowed_channels (std::move (per_array_allowed_channels)),
      _in_channels (in_channels),
      _head_scale (head_scale),
      _with_head (with_head),
      _condition_dsp_json (std::move (condition_dsp_json)),
      _weights (std::move (weights))
{
    // The constructor's arguments have been moved into the members by now, so the checks must read
    // the members. The base class was initialised before them and could still read head_size from
    // the argument.
    if (_allowed_channels.size() != _layer_array_params.size())
        throw std::runtime_error (
            "SlimmableWavenet: per_array_allowed_channels size must match number of layer arrays");
    bool any = false;
    for (size_t a = 0; a < _allowed_channels.size(); ++a)
    {
        const auto& list = _allowed_channels[a];
        if (list.empty())
            continue;
        any = true;
        // The order must be strict, so duplicates are refused too. Together with the checks on the
        // last and first entries, this bounds the whole list to 1 .. channels. An empty list means
        // that the array keeps its full width.
        for (size_t i = 1; i < list.size(); ++i)
            if (! (list[i] > list[i - 1]))
                throw std::runtime_error ("SlimmableWavenet: allowed_channels must be sorted ascending");
        if (list.back() != _layer_array_params[a].channels)
            throw std::runtime_error (
                "SlimmableWavenet: last allowed_channels entry must equal the full channel count for that array");
        // Widths below one channel cannot be built.
        if (list.front() < 1)
            throw std::runtime_error ("SlimmableWavenet: allowed_channels entries must be at least 1");
    }
    if (! any)
        throw std::runtime_error ("SlimmableWavenet: at least one layer array must have allowed_channels");
    if (_with_head)
        throw std::runtime_error ("SlimmableWavenet: post-stack head is not supported");

    // The first model has full width, so it takes the weight list uncut and is in place before the
    // first process call.
    std::vector<int> full;
    for (const auto& p : _layer_array_params)
        full.push_back (p.channels);
    _rebuild_model (full);
}

SlimmableWavenet::~SlimmableWavenet()
{
    // Both kinds of slot hold owning raw pointers, so they must be emptied by hand; the active
    // model frees itself. No process call may still be running here.
    delete _pending.exchange (nullptr, std::memory_order_acq_rel);
    ReleaseRetiredModel();
}

// ---- Sizes -----------------------------------------------------------------

std::vector<int> SlimmableWavenet::_get_channels_for_slimmable_size (double size) const
{
    std::vector<int> widths;
    for (size_t a = 0; a < _layer_array_params.size(); ++a)
    {
        const auto& list = _allowed_channels[a];
        if (list.empty())
        {
            widths.push_back (_layer_array_params[a].channels);
            continue;
        }
        // For the list 4, 8, 16 a size of 0.2 gives floor(0.6) = 0 and width 4, 0.5 gives
        // floor(1.5) = 1 and width 8, and 1.0 gives 3, which is held at index 2 and width 16. A
        // NaN fails both comparisons below and selects the narrowest width.
        const int n = (int) list.size();
        // Clamped in double before any conversion: a NaN, negative or huge
        // size must not reach the integer conversion.
        const double scaled = std::floor ((double) n * size);
        int index = 0;
        if (scaled >= (double) (n - 1))
            index = n - 1;
        else if (scaled > 0.0)
            index = (int) scaled;
        widths.push_back (list[(size_t) index]);
    }
    return widths;
}

std::vector<double> SlimmableWavenet::GetSlimmableSizeBreakpoints() const
{
    std::vector<double> result;
    for (const auto& list : _allowed_channels)
    {
        const size_t n = list.size();
        // The index chosen from a list of n widths steps near i / n, so three widths contribute
        // 1/3 and 2/3. Fixed arrays and lists with a single entry contribute nothing.
        for (size_t i = 1; i < n; ++i)
            result.push_back ((double) i / (double) n);
    }
    // std::unique removes neighbouring duplicates, hence the sort first. Equal ratios such as 1/2
    // and 2/4 divide to the same double, so exact comparison is enough.
    std::sort (result.begin(), result.end());
    result.erase (std::unique (result.begin(), result.end()), result.end());
    return result;
}

// ---- Building --------------------------------------------------------------

std::unique_ptr<wavenet::WaveNet> SlimmableWavenet::_create_wavenet_for_channels (const std::vector<int>& widths) const
{
    std::vector<LayerArrayParams> params;
    std::vector<float> weights;
    // At full width the parameters and weights are handed on whole, and the limits on groups and
    // head kernel size below are not applied. A model that breaks them can therefore run at full
    // width and throws when a narrower one is requested.
    bool full = widths.size() == _layer_array_params.size();
    for (size_t a = 0; full && a < widths.size(); ++a)
        full = widths[a] == _layer_array_params[a].channels;

    if (full)
    {
        params = _layer_array_params;
        weights = _weights;
    }
    else
    {
        if (widths.size() != _layer_array_params.size())
            throw std::runtime_error ("SlimmableWavenet: one width per layer array is needed");
        weights.reserve (_weights.size());
        // One iterator walks the full list through every array, so each block below must be read
        // in stored order and at its full size, even where little of it is kept. A skipped or
        // reordered read would shift the weights that follow.
        auto it = _weights.cbegin();
        for (size_t a = 0; a < _layer_array_params.size(); ++a)
        {
            const LayerArrayParams& p = _layer_array_params[a];
            // The head rechannel is cut as a 1x1 convolution further down, which reads one weight
            // per input and output pair; a longer kernel has more.
            if (p.head_kernel_size != 1)
                throw std::runtime_error ("SlimmableWavenet: head rechannel kernel_size must be 1 (slimming with "
                                          "head kernel_size > 1 is not implemented)");
            if (p.groups_input != 1)
                throw std::runtime_error ("SlimmableWavenet: groups_input > 1 not supported");
            if (p.groups_input_mixin != 1)
                throw std::runtime_error ("SlimmableWavenet: groups_input_mixin > 1 not supported");
            if (p.layer1x1.active && p.layer1x1.groups != 1)
                throw std::runtime_error ("SlimmableWavenet: layer1x1 groups > 1 not supported");
            if (p.head1x1.active && p.head1x1.groups != 1)
                throw std::runtime_error ("SlimmableWavenet: head1x1 groups > 1 not supported");
            refuse_grouped_film (p.conv_pre_film, "conv_pre_film");
            refuse_grouped_film (p.conv_post_film, "conv_post_film");
            refuse_grouped_film (p.input_mixin_post_film, "input_mixin_post_film");
            refuse_grouped_film (p.activation_pre_film, "activation_pre_film");
            refuse_grouped_film (p.activation_post_film, "activation_post_film");
            if (p.layer1x1.active)
                refuse_grouped_film (p.layer1x1_post_film, "layer1x1_post_film");

            const int M = p.channels, N = p.bottleneck, P = widths[a], K = p.condition_size;
            if (P < 1 || P > M)
                throw std::runtime_error ("SlimmableWavenet: width " + std::to_string (P) + " out of range for array "
                                          + std::to_string (a));
            // The bottleneck shrinks in proportion to the width, rounded down but at least 1: with
            // M = 16 and N = 8, width 4 gives 2, and width 1 gives 0, raised to 1. The product is
            // taken in long long so that it cannot overflow int. Without the layer 1x1 convolution
            // the bottleneck equals the width.
            const int Q = p.layer1x1.active ? std::max (1, (int) ((long long) P * N / M)) : P;
            // Neighbouring arrays must agree on their widths: the input follows the previous array
            // and the head output follows the next one. For widths 4 and 2 with a model input and
            // head of 1, array 0 has input 1 and head 2, and array 1 has input 4 and head 1.
            const int new_input = a == 0 ? p.input_size : widths[a - 1];
            const int new_head = a + 1 < widths.size() ? widths[a + 1] : p.head_size;
            const int H = p.head1x1.out_channels;
            // The head rechannel reads the head 1x1 output when that is active, whose size H is
            // not slimmed, and the bottleneck otherwise.
            const int W = p.head1x1.active ? H : N;
            const int W_new = p.head1x1.active ? H : Q;

            extract_conv1x1 (it, p.input_size, M, new_input, P, false, weights);
            for (size_t j = 0; j < p.dilations.size(); ++j)
            {
                const int m = doubling (p.gating_modes[j]);
                const int k = p.kernel_sizes[j];
                // Weights are ordered by output, input and then kernel tap, so the taps of one
                // pair are kept or dropped together. With N = M = 2, no gating and k = 3 there are
                // 12 weights; for Q = P = 1 the first 3 stay.
                for (int o = 0; o < N * m; ++o)
                    for (int i = 0; i < M; ++i)
                        for (int t = 0; t < k; ++t)
                        {
                            const float value = *(it++);
                            if (o < Q * m && i < P)
                                weights.push_back (value);
                        }
                // The biases follow the complete weight block, one for each full output row.
                for (int o = 0; o < N * m; ++o)
                {
                    const float value = *(it++);
                    if (o < Q * m)
                        weights.push_back (value);
                }
                // The condition signal keeps its size K at every width, so just the output side is
                // cut.
                extract_conv1x1 (it, K, N * m, K, Q * m, false, weights);
                if (p.layer1x1.active)
                    extract_conv1x1 (it, N, M, Q, P, true, weights);
                if (p.head1x1.active)
                    extract_conv1x1 (it, N, H, Q, H, true, weights);

                // An inactive FiLM must not move the iterator, since it takes no values from the
                // list. The calls below follow the stored order, which need not be the order in
                // which the signal passes these stages.
                const auto film = [&] (const wavenet::_FiLMParams& f, int rows_full, int rows_keep) {
                    if (! f.active)
                        return;
                    const int s = f.shift ? 2 : 1;
                    extract_conv1x1 (it, K, rows_full * s, K, rows_keep * s, true, weights);
                };
                film (p.conv_pre_film, M, P);
                film (p.conv_post_film, N * m, Q * m);
                // Rows and columns both have the condition size, so this block is copied whole.
                film (p.input_mixin_pre_film, K, K);
                film (p.input_mixin_post_film, N * m, Q * m);
                film (p.activation_pre_film, N * m, Q * m);
                film (p.activation_post_film, N, Q);
                // The FiLM after a 1x1 convolution is read only if that convolution is active,
                // whatever its own flag says.
                if (p.layer1x1.active)
                    film (p.layer1x1_post_film, M, P);
                if (p.head1x1.active)
                    film (p.head1x1_post_film, H, H);
            }
            extract_conv1x1 (it, W, p.head_size, W_new, new_head, p.head_bias, weights);

            params.emplace_back (new_input, p.condition_size, new_head, p.head_dilation, p.head_kernel_size, P, Q,
                                 p.kernel_sizes, p.dilations, p.activation_configs, p.gating_modes, p.head_bias,
                                 p.groups_input, p.groups_input_mixin, p.layer1x1, p.head1x1,
                                 p.secondary_activation_configs, p.conv_pre_film, p.conv_post_film,
                                 p.input_mixin_pre_film, p.input_mixin_post_film, p.activation_pre_film,
                                 p.activation_post_film, p.layer1x1_post_film, p.head1x1_post_film);
        }
        // The list ends with a single scale value that does not depend on the widths. Further
        // values in the full list are not carried over.
        weights.push_back (*(it++)); // the head scale
    }

    // Ownership of the condition model passes to the WaveNet, so each build creates a new one from
    // the stored JSON.
    std::unique_ptr<DSP> condition;
    if (! _condition_dsp_json.is_null())
        condition = get_dsp (_condition_dsp_json);
    // The rate given to Reset takes precedence once there is one; until then the expected rate is
    // used.
    const double rate = _recorded_sample_rate > 0.0 ? _recorded_sample_rate : GetExpectedSampleRate();
    auto model = std::make_unique<wavenet::WaveNet> (_in_channels, params, _head_scale, _with_head, std::nullopt,
                                                     std::move (weights), std::move (condition), rate);
    // Set before the caller resets the new model, so that this reset already sees the current
    // choice.
    model->SetPrewarmOnReset (GetPrewarmOnReset());
    return model;
}

void SlimmableWavenet::_rebuild_model (const std::vector<int>& widths)
{
    // Replaces the active model directly instead of going through the slot, so it must not run
    // while process does.
    if (widths == _control_active_channels && _active_model)
        return;
    delete _pending.exchange (nullptr, std::memory_order_acq_rel);
    _have_published = false;
    // Built into a local first: if this throws, the active model and its recorded widths stay as
    // they were.
    std::shared_ptr<DSP> model = _create_wavenet_for_channels (widths);
    _active_model = std::move (model);
    _active_channels = widths;
    _control_active_channels = widths;
    // During construction no buffer size has been recorded yet, so this is skipped and the later
    // Reset call does the work.
    if (_recorded_max_buffer_size > 0)
        _active_model->Reset (_recorded_sample_rate, _recorded_max_buffer_size);
}

std::unique_ptr<SlimmableWavenet::StagedSlimModel> SlimmableWavenet::_reclaim_pending()
{
    // The exchange gives the model either to this thread or to process, never to both. An empty
    // slot after a publish means that process has switched, so the control side's record of the
    // active widths catches up here. A caller that wants to keep the returned model must publish
    // it again.
    std::unique_ptr<StagedSlimModel> pending (_pending.exchange (nullptr, std::memory_order_acq_rel));
    if (! pending && _have_published)
        _control_active_channels = _published_channels; // process took it over
    _have_published = false;
    return pending;
}

void SlimmableWavenet::_publish (std::unique_ptr<StagedSlimModel> staged)
{
    // Accepting null lets callers hand back the result of _reclaim_pending without testing it.
    if (! staged)
        return;
    // The widths must be copied before the store below: afterwards process may take the object and
    // swap its contents at once.
    _published_channels = staged->channels;
    _have_published = true;
    // The slot is empty: only this thread stores into it.
    _pending.store (staged.release(), std::memory_order_release);
}

void SlimmableWavenet::_stage_rebuild_model (const std::vector<int>& widths)
{
    // Withdrawing the pending model first brings _control_active_channels up to date for the
    // comparison. Suppose width 16 is active and 8 is pending: a request for 16 drops the 8, a
    // request for 8 puts it back without a new build, and a request for 4 builds a model and drops
    // the 8 only once that has succeeded.
    std::unique_ptr<StagedSlimModel> pending = _reclaim_pending();
    if (widths == _control_active_channels && _active_model)
        return; // the pending model, if any, is dropped here, on this thread
    if (pending && pending->channels == widths)
    {
        _publish (std::move (pending));
        return;
    }
    try
    {
        auto staged = std::make_unique<StagedSlimModel>();
        staged->model = _create_wavenet_for_channels (widths);
        staged->channels = widths;
        // Sizing the model before it is published keeps this work on the control thread, so
        // process receives it ready to run.
        if (_recorded_max_buffer_size > 0)
            staged->model->Reset (_recorded_sample_rate, _recorded_max_buffer_size);
        pending.reset();
        _publish (std::move (staged));
    }
    catch (...)
    {
        _publish (std::move (pending)); // as it was
        throw;
    }
}

// ---- Control calls ---------------------------------------------------------

void SlimmableWavenet::ReleaseRetiredModel()
{
    // The exchange pairs with the release store in process, so the retired object is fully written
    // before it is deleted. Deleting a null from an empty slot does nothing.
    for (auto& slot : _retired)
        delete slot.exchange (nullptr, std::memory_order_acq_rel);
}

void SlimmableWavenet::SetSlimmableSize (double size)
{
    // Emptying the slots first gives process room to take over the model staged next.
    ReleaseRetiredModel();
    _stage_rebuild_model (_get_channels_for_slimmable_size (size));
}

void SlimmableWavenet::Reset (double sample_rate, int max_buffer_size)
{
    ReleaseRetiredModel();
    // Recorded so that models built later for other widths can be reset with the same rate and
    // block size.
    _recorded_sample_rate = sample_rate;
    _recorded_max_buffer_size = max_buffer_size;
    mExternalSampleRate = sample_rate;
    mHaveExternalSampleRate = true;
    DSP::SetMaxBufferSize (max_buffer_size);
    if (_active_model)
        _active_model->Reset (sample_rate, max_buffer_size);
    // The pending model is out of the slot while it is reset, so process cannot take it half
    // prepared. If the reset throws, the model goes back into the slot and the error is passed on.
    auto pending = _reclaim_pending();
    if (pending)
    {
        try
        {
            pending->model->Reset (sample_rate, max_buffer_size);
        }
        catch (...)
        {
            _publish (std::move (pending));
            throw;
        }
    }
    _publish (std::move (pending));
}

void SlimmableWavenet::prewarm()
{
    ReleaseRetiredModel();
    if (_active_model)
        _active_model->prewarm();
    // The waiting model is prewarmed as well, so that a later switch does not start from unsettled
    // state.
    auto pending = _reclaim_pending();
    if (pending)
    {
        try
        {
            pending->model->prewarm();
        }
        catch (...)
        {
            _publish (std::move (pending));
            throw;
        }
    }
    _publish (std::move (pending));
}

void SlimmableWavenet::SetPrewarmOnReset (bool prewarm_on_reset)
{
    ReleaseRetiredModel();
    // The base class keeps the flag for models built later; the active and pending models already
    // exist and must be told separately.
    DSP::SetPrewarmOnReset (prewarm_on_reset);
    if (_active_model)
        _active_model->SetPrewarmOnReset (prewarm_on_reset);
    auto pending = _reclaim_pending();
    if (pending)
        pending->model->SetPrewarmOnReset (prewarm_on_reset);
    _publish (std::move (pending));
}

// ---- Processing ------------------------------------------------------------

void SlimmableWavenet::process (float** input, float** output, int num_frames)
{
    // Take a staged model over only when a retired slot is free, so that
    // nothing is ever dropped (and freed) here; the control thread empties them.
    for (auto& slot : _retired)
    {
        // While a slot is occupied the search goes on. If none is free, the current model keeps
        // playing and the staged one waits until a control call empties the slots.
        if (slot.load (std::memory_order_acquire) != nullptr)
            continue;
        // The same object that brought the new model carries the old one away: after the swaps it
        // holds the previous model and widths and goes into the free slot. Nothing is allocated or
        // freed on this path.
        if (StagedSlimModel* staged = _pending.exchange (nullptr, std::memory_order_acq_rel))
        {
            std::swap (_active_model, staged->model);
            std::swap (_active_channels, staged->channels);
            slot.store (staged, std::memory_order_release);
        }
        // One free slot is enough, as at most one model can be pending, so the search ends here
        // even if nothing was staged.
        break;
    }
    if (_active_model)
        _active_model->process (input, output, num_frames);
}

// ---- Configuration ---------------------------------------------------------

std::unique_ptr<DSP> SlimmableWavenetConfig::create (std::vector<float> weights, double expected_sample_rate)
{
    // The WaveNet settings may be nested under "model" or stand at the top level.
    const json* j = &_config;
    if (j->is_object() && j->contains ("model"))
        j = &(*j)["model"];

    auto parsed = wavenet::parse_config_json (*j, expected_sample_rate);

    // One list is added per layer element, including an empty one for arrays of fixed width,
    // because the constructor requires the two counts to match.
    std::vector<std::vector<int>> allowed;
    const json& layers = j->at ("layers");
    for (const auto& element : layers)
    {
        std::vector<int> list;
        const auto slim = element.is_object() ? element.find ("slimmable") : element.end();
        if (element.is_object() && slim != element.end() && slim->is_object())
        {
            const auto method_it = slim->find ("method");
            const std::string method = method_it == slim->end() ? std::string() : method_it->get<std::string>();
            if (method != "slice_channels_uniform")
                throw std::runtime_error ("SlimmableWavenet: unsupported slimmable method '" + method + "'");
            // An explicit null leaves the list empty and the width fixed, whereas a missing
            // allowed_channels permits each width from 1 to channels. With 4 channels that gives
            // 1, 2, 3, 4, and size 0.5 selects index 2, width 3.
            const auto kwargs = slim->find ("kwargs");
            if (kwargs != slim->end() && kwargs->is_object() && kwargs->contains ("allowed_channels"))
            {
                const json& entries = (*kwargs)["allowed_channels"];
                if (! entries.is_null())
                {
                    if (! entries.is_array())
                        (void) entries.get<std::vector<int>>(); // the library's type error
                    for (const auto& e : entries)
                        list.push_back (arch::to_int (e));
                }
            }
            else
            {
                const int channels = arch::to_int (element.at ("channels"));
                // Checked before the loop so that an absurd channel count cannot fill memory with
                // widths.
                if (channels > kMaxDefaultAllowedChannels)
                    throw std::runtime_error ("SlimmableWavenet: channels (" + std::to_string (channels)
                                              + ") out of range");
                for (int c = 1; c <= channels; ++c)
                    list.push_back (c);
            }
        }
        allowed.push_back (std::move (list));
    }

    // The condition model is passed on as JSON rather than as a built object, because each change
    // of width needs a new instance.
    json condition = json();
    if (j->is_object() && j->contains ("condition_dsp") && ! (*j)["condition_dsp"].is_null())
        condition = (*j)["condition_dsp"];

    return std::make_unique<SlimmableWavenet> (std::move (parsed.layers), std::move (allowed), parsed.in_channels,
                                               parsed.head_scale, parsed.with_head, std::move (condition),
                                               std::move (weights), expected_sample_rate);
}

std::unique_ptr<ModelConfig> create_config (const nlohmann::json& config, double)
{
    // The settings are parsed later, in create, which also receives the weights and the sample
    // rate; the rate passed here is ignored.
    return std::make_unique<SlimmableWavenetConfig> (config);
}
} // namespace nam::slimmable_wavenet
