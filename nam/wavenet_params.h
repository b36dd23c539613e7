/*
 * Carries model settings from whoever reads them to the code that builds the network.
 * LayerArrayParams holds values shared by a whole array next to lists with one entry per layer,
 * and LayerParams::from_array picks entry j to describe a single layer. The small structs switch
 * optional parts on and give their group counts. The records are plain data with public fields:
 * list lengths are checked when a LayerArrayParams is constructed, and a later change to a field
 * is not checked again.
 */
#pragma once

// Settings records of the general WaveNet: one record per layer array, one
// per layer (cut from its array's record) and one for the post-stack head.

#include <vector>

#include "nam/activations.h"

namespace nam::wavenet
{
// Modes other than NONE double the rows computed ahead of the activation, and with them the
// weights needed: a bottleneck of 8 takes 16 rows.
enum class GatingMode : int
{
    NONE = 0,
    GATED = 1,
    BLENDED = 2,
};

// A layer's 1x1 output convolution.
struct Layer1x1Params
{
    bool active = true;
    int groups = 1;
};

// A layer's 1x1 head convolution.
struct Head1x1Params
{
    bool active = false;
    // Takes effect when active is true; it then replaces bottleneck as the head width.
    int out_channels = 1;
    int groups = 1;
};

// One FiLM insertion point.
struct _FiLMParams
{
    bool active = false;
    // Doubles the outputs of the FiLM's convolution, adding an offset to the scale of each row.
    bool shift = false;
    int groups = 1;
};

// One layer array. The five per-layer lists have equal, nonzero length after construction, and
// that length is the number of layers.
struct LayerArrayParams
{
    // Stores everything, then checks the list lengths (std::invalid_argument).
    LayerArrayParams (int input_size, int condition_size, int head_size, int head_dilation, int head_kernel_size,
                      int channels, int bottleneck, const std::vector<int>& kernel_sizes,
                      const std::vector<int>& dilations,
                      const std::vector<activations::ActivationConfig>& activation_configs,
                      const std::vector<GatingMode>& gating_modes, bool head_bias, int groups_input,
                      int groups_input_mixin, Layer1x1Params layer1x1, Head1x1Params head1x1,
                      const std::vector<activations::ActivationConfig>& secondary_activation_configs,
                      _FiLMParams conv_pre_film, _FiLMParams conv_post_film, _FiLMParams input_mixin_pre_film,
                      _FiLMParams input_mixin_post_film, _FiLMParams activation_pre_film,
                      _FiLMParams activation_post_film, _FiLMParams layer1x1_post_film,
                      _FiLMParams head1x1_post_film);

    // Must equal the model's input channels for the first array and the preceding array's channels
    // for later ones.
    int input_size;
    // Rows of the condition signal, which has to be the same for all arrays of a model.
    int condition_size;
    // Rows after the head rechannel; the next array's head width and channels must both equal it.
    int head_size;
    int head_dilation;
    int head_kernel_size;
    // Rows of the signal passed from layer to layer and on to the next array.
    int channels;
    int bottleneck;
    // Entry j of this and the other lists belongs to layer j, in processing order.
    std::vector<int> kernel_sizes;
    std::vector<int> dilations;
    std::vector<activations::ActivationConfig> activation_configs;
    std::vector<GatingMode> gating_modes;
    bool head_bias;
    // Must be at least 1, as it divides the weight count of each layer's input convolution.
    int groups_input;
    int groups_input_mixin;
    Layer1x1Params layer1x1;
    Head1x1Params head1x1;
    std::vector<activations::ActivationConfig> secondary_activation_configs;
    _FiLMParams conv_pre_film;
    _FiLMParams conv_post_film;
    _FiLMParams input_mixin_pre_film;
    _FiLMParams input_mixin_post_film;
    _FiLMParams activation_pre_film;
    _FiLMParams activation_post_film;
    _FiLMParams layer1x1_post_film;
    _FiLMParams head1x1_post_film;

    // Rows of every layer's head contribution in this array.
    int head_width() const { return head1x1.active ? head1x1.out_channels : bottleneck; }
};

// One layer, with the list entries resolved to single values. Nothing is checked here; the values
// are expected to come from a checked array record.
struct LayerParams
{
    LayerParams (int condition_size, int channels, int bottleneck, int kernel_size, int dilation,
                 activations::ActivationConfig activation, GatingMode gating_mode, int groups_input,
                 int groups_input_mixin, Layer1x1Params layer1x1, Head1x1Params head1x1,
                 activations::ActivationConfig secondary_activation, _FiLMParams conv_pre_film,
                 _FiLMParams conv_post_film, _FiLMParams input_mixin_pre_film, _FiLMParams input_mixin_post_film,
                 _FiLMParams activation_pre_film, _FiLMParams activation_post_film, _FiLMParams layer1x1_post_film,
                 _FiLMParams head1x1_post_film)
        : condition_size (condition_size), channels (channels), bottleneck (bottleneck), kernel_size (kernel_size),
          dilation (dilation), activation (std::move (activation)), gating_mode (gating_mode),
          groups_input (groups_input), groups_input_mixin (groups_input_mixin), layer1x1 (layer1x1),
          head1x1 (head1x1), secondary_activation (std::move (secondary_activation)), conv_pre_film (conv_pre_film),
          conv_post_film (conv_post_film), input_mixin_pre_film (input_mixin_pre_film),
          input_mixin_post_film (input_mixin_post_film), activation_pre_film (activation_pre_film),
          activation_post_film (activation_post_film), layer1x1_post_film (layer1x1_post_film),
          head1x1_post_film (head1x1_post_film)
    {
    }

    // Layer j of an array.
    static LayerParams from_array (const LayerArrayParams& a, size_t j)
    {
        // The lists are indexed without a bounds test, so j must be below dilations.size().
        return LayerParams (a.condition_size, a.channels, a.bottleneck, a.kernel_sizes[j], a.dilations[j],
                            a.activation_configs[j], a.gating_modes[j], a.groups_input, a.groups_input_mixin,
                            a.layer1x1, a.head1x1, a.secondary_activation_configs[j], a.conv_pre_film,
                            a.conv_post_film, a.input_mixin_pre_film, a.input_mixin_post_film, a.activation_pre_film,
                            a.activation_post_film, a.layer1x1_post_film, a.head1x1_post_film);
    }

    int condition_size;
    int channels;
    int bottleneck;
    int kernel_size;
    int dilation;
    activations::ActivationConfig activation;
    GatingMode gating_mode;
    int groups_input;
    int groups_input_mixin;
    Layer1x1Params layer1x1;
    Head1x1Params head1x1;
    activations::ActivationConfig secondary_activation;
    _FiLMParams conv_pre_film;
    _FiLMParams conv_post_film;
    _FiLMParams input_mixin_pre_film;
    _FiLMParams input_mixin_post_film;
    _FiLMParams activation_pre_film;
    _FiLMParams activation_post_film;
    _FiLMParams layer1x1_post_film;
    _FiLMParams head1x1_post_film;
};

// The post-stack head.
struct HeadParams
{
    // Must equal the head_size of the last layer array. The default of 0 is not a usable size and
    // has to be replaced.
    int in_channels = 0;
    // Rows between two convolutions. With a single kernel size it shapes nothing, yet WaveNet
    // still requires at least 1.
    int channels = 0;
    // Becomes the output channel count of the whole model when the head is used.
    int out_channels = 0;
    // One convolution per entry, each preceded by the activation. Head throws on an empty list or
    // an entry below 1.
    std::vector<int> kernel_sizes;
    activations::ActivationConfig activation;
};
} // namespace nam::wavenet
