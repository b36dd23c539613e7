/*
 * Stores the settings of a layer array and refuses lists that do not describe the same number of
 * layers. Later code indexes the lists by layer number without testing bounds, so it depends on
 * these checks. Apart from the head kernel size, the values themselves are not range checked here;
 * WaveNet does that before it builds an array.
 */
#include "nam/wavenet_params.h"

#include <stdexcept>
#include <string>

namespace nam::wavenet
{
// The parameters share their names with the members. In the initializer list the outer name is the
// member and the inner one the parameter, while the body reads the parameters.
LayerArrayParams::LayerArrayParams (
    int input_size, int condition_size, int head_size, int head_dilation, int head_kernel_size, int channels,
    int bottleneck, const std::vector<int>& kernel_sizes, const std::vector<int>& dilations,
    const std::vector<activations::ActivationConfig>& activation_configs, const std::vector<GatingMode>& gating_modes,
    bool head_bias, int groups_input, int groups_input_mixin, Layer1x1Params layer1x1, Head1x1Params head1x1,
    const std::vector<activations::ActivationConfig>& secondary_activation_configs, _FiLMParams conv_pre_film,
    _FiLMParams conv_post_film, _FiLMParams input_mixin_pre_film, _FiLMParams input_mixin_post_film,
    _FiLMParams activation_pre_film, _FiLMParams activation_post_film, _FiLMParams layer1x1_post_film,
    _FiLMParams head1x1_post_film)
    : input_size (input_size), condition_size (condition_size), head_size (head_size), head_dilation (head_dilation),
      head_kernel_size (head_kernel_size), channels (channels), bottleneck (bottleneck), kernel_sizes (kernel_sizes),
      dilations (dilations), activation_configs (activation_configs), gating_modes (gating_modes),
      head_bias (head_bias), groups_input (groups_input), groups_input_mixin (groups_input_mixin),
      layer1x1 (layer1x1), head1x1 (head1x1), secondary_activation_configs (secondary_activation_configs),
      conv_pre_film (conv_pre_film), conv_post_film (conv_post_film), input_mixin_pre_film (input_mixin_pre_film),
      input_mixin_post_film (input_mixin_post_film), activation_pre_film (activation_pre_film),
      activation_post_film (activation_post_film), layer1x1_post_film (layer1x1_post_film),
      head1x1_post_film (head1x1_post_film)
{
    const auto n = std::to_string (dilations.size());
    // The head rechannel's reach is computed from kernel size minus one, which would be negative
    // for 0.
    if (head_kernel_size <= 0)
        throw std::invalid_argument ("LayerArrayParams: head_kernel_size must be >= 1");
    // With the length checks below, this guarantees at least one layer.
    if (kernel_sizes.empty())
        throw std::invalid_argument ("LayerArrayParams: kernel_sizes must not be empty");
    // Each list is compared with dilations, so passing all the checks makes them equal to one
    // another. Three kernel sizes with two dilations stop here, and the message names both
    // lengths.
    if (kernel_sizes.size() != dilations.size())
        throw std::invalid_argument ("LayerArrayParams: dilations size (" + n + ") must match kernel_sizes size ("
                                     + std::to_string (kernel_sizes.size()) + ")");
    if (activation_configs.size() != dilations.size())
        throw std::invalid_argument ("LayerArrayParams: dilations size (" + n + ") must match activation_configs size ("
                                     + std::to_string (activation_configs.size()) + ")");
    if (gating_modes.size() != dilations.size())
        throw std::invalid_argument ("LayerArrayParams: dilations size (" + n + ") must match gating_modes size ("
                                     + std::to_string (gating_modes.size()) + ")");
    // Needed even for layers without gating, because LayerParams::from_array reads an entry for
    // each layer.
    if (secondary_activation_configs.size() != dilations.size())
        throw std::invalid_argument ("LayerArrayParams: dilations size (" + n
                                     + ") must match secondary_activation_configs size ("
                                     + std::to_string (secondary_activation_configs.size()) + ")");
}
} // namespace nam::wavenet
