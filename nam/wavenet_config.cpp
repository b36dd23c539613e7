/*
 * Turns the JSON configuration of a general WaveNet into typed settings, from which the model is
 * built later. create_general_config calls parse_config_json, which loads the optional condition
 * model first, then reads the layer arrays through read_layer_array, and last the optional head.
 * Small lookup helpers settle what an absent key or a value of the wrong type does. Parsing stops
 * at the first problem by throwing, so a caller gets either complete settings or an exception.
 * WaveNetConfig::create then passes the settings to the model and moves the head and the condition
 * model out of the configuration.
 */
#include "nam/arch_support.h"
#include "nam/wavenet_config.h"

#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

#include "nam/wavenet_model.h"

namespace nam::wavenet
{
namespace
{
using json = nlohmann::json;
using activations::ActivationConfig;
using activations::ActivationType;

// Condition models are model files inside model files; a file nested without
// end would exhaust the stack.
constexpr int kMaxConditionNesting = 16;
// Counted per thread, so models loading at the same time on different threads do not use up each
// other's levels.
thread_local int tConditionNesting = 0;

// Holds one nesting level for as long as the object lives. The destructor also runs when loading
// the nested model throws, so a failed load leaves the count as it found it.
struct NestingGuard
{
    NestingGuard()
    {
        // The check must come before the increment: a constructor that throws gets no destructor
        // call, so counting first would leave the level taken for the rest of the thread's life.
        // With 16 guards alive, the 17th throws.
        if (tConditionNesting >= kMaxConditionNesting)
            throw std::runtime_error ("condition_dsp nested more than " + std::to_string (kMaxConditionNesting)
                                      + " levels deep");
        ++tConditionNesting;
    }
    ~NestingGuard() { --tConditionNesting; }
};

using nam::arch::to_int;

// A defaulted lookup: fails with the JSON library's value error when obj is
// not an object.
int int_or (const json& obj, const char* key, int fallback)
{
    // Called only for the exception it raises. Without it, find() on a non-object returns end()
    // and the fallback would hide the wrong type.
    if (! obj.is_object())
        (void) obj.value (key, fallback);
    const auto it = obj.find (key);
    // The fallback covers an absent key only; a key that is present but holds null still goes to
    // to_int.
    return it == obj.end() ? fallback : to_int (*it);
}

bool bool_or (const json& obj, const char* key, bool fallback)
{
    if (! obj.is_object())
        (void) obj.value (key, fallback);
    const auto it = obj.find (key);
    // get<bool>() accepts JSON true or false only, so 0, 1 or null raise the library's type error
    // instead of being converted.
    return it == obj.end() ? fallback : it->get<bool>();
}

// A key read as if absent keys held null (a required number).
const json& key_or_null (const json& obj, const char* key)
{
    // Static because the function returns a reference: the null has to outlive the call. In the
    // other case the reference points into obj and is valid only while obj lives.
    static const json null_value;
    if (! obj.is_object())
        (void) obj.value (key, 0);
    const auto it = obj.find (key);
    return it == obj.end() ? null_value : *it;
}

// A required key of a sub-object: the JSON library's string-index error when
// the value is not an object, a message naming the key when it is missing.
const json& required_key (const json& obj, const std::string& where, const char* key)
{
    // obj is const, so operator[] with a key throws on a non-object and cannot insert anything.
    if (! obj.is_object())
        return obj[key];
    const auto it = obj.find (key);
    if (it == obj.end())
        throw std::runtime_error (where + " is missing required key '" + key + "'");
    return *it;
}

// The match is exact and case-sensitive: "Gated" throws just as an unknown word does.
GatingMode parse_gating_mode (const std::string& name)
{
    if (name == "none")
        return GatingMode::NONE;
    if (name == "gated")
        return GatingMode::GATED;
    if (name == "blended")
        return GatingMode::BLENDED;
    throw std::runtime_error ("Invalid gating_mode: " + name);
}

// An absent key or a plain false gives an inactive record. An object counts as active unless it
// says otherwise, so an empty object {} yields active, with shift, in one group.
_FiLMParams read_film (const json& layer, const char* key)
{
    const auto it = layer.find (key);
    if (it == layer.end() || (it->is_boolean() && ! it->get<bool>()))
        return { false, false, 1 };
    const json& v = *it;
    _FiLMParams p;
    p.active = v.value ("active", true);
    p.shift = bool_or (v, "shift", true);
    p.groups = int_or (v, "groups", 1);
    return p;
}

// Reads one layer array; index serves only the error messages. The per-layer lists (kernel sizes,
// activations, gating modes, secondary activations) must all end up as long as dilations, and a
// single value is repeated to that length: dilations [1, 2, 4] with kernel_size 3 gives kernel
// sizes [3, 3, 3].
LayerArrayParams read_layer_array (const json& layer, size_t index)
{
    const std::string prefix = "Layer array " + std::to_string (index);
    // Throws on each call, so code after a failed check is not reached and can rely on the
    // condition.
    auto fail = [&prefix] (const std::string& suffix) { throw std::runtime_error (prefix + suffix); };

    const int groups_input = int_or (layer, "groups_input", 1);
    const int groups_input_mixin = int_or (layer, "groups_input_mixin", 1);
    const int channels = to_int (key_or_null (layer, "channels"));
    const int bottleneck = int_or (layer, "bottleneck", channels);

    // Active with one group when the key is absent. Once the object is given, both of its keys are
    // required.
    Layer1x1Params layer1x1 { true, 1 };
    if (layer.contains ("layer1x1"))
    {
        const json& l = layer["layer1x1"];
        layer1x1.active = required_key (l, prefix + ": layer1x1", "active").get<bool>();
        layer1x1.groups = to_int (required_key (l, prefix + ": layer1x1", "groups"));
    }

    const int input_size = to_int (key_or_null (layer, "input_size"));
    const int condition_size = to_int (key_or_null (layer, "condition_size"));

    int head_size = 0, head_dilation = 1, head_kernel_size = 1;
    bool head_bias = false;
    // A null head counts as absent and falls through to the legacy keys. The legacy form has no
    // kernel or dilation of its own and keeps the defaults of 1 set above.
    if (layer.contains ("head") && ! layer["head"].is_null())
    {
        const json& h = layer["head"];
        if (! h.is_object())
            fail (": 'head' must be a JSON object");
        head_size = to_int (h.at ("out_channels"));
        head_dilation = h.contains ("head_dilation") ? to_int (h["head_dilation"]) : 1;
        head_kernel_size = to_int (h.at ("kernel_size"));
        head_bias = h.at ("bias").get<bool>();
        if (head_kernel_size <= 0)
            fail (": head.kernel_size must be >= 1");
    }
    else if (layer.contains ("head_size"))
    {
        head_size = to_int (layer["head_size"]);
        head_bias = layer.at ("head_bias").get<bool>();
    }
    else
        fail (": expected 'head' object with out_channels, kernel_size, and bias, or legacy 'head_size' and "
              "'head_bias'");

    // The reference length for the per-layer lists. It is taken before the type of dilations is
    // known: a missing key counts as 0 and a single number as 1, and the array check further down
    // rejects both.
    const size_t n = layer.contains ("dilations") ? layer["dilations"].size() : 0;
    const auto count_mismatch = [&] (const char* what, size_t count) {
        fail (std::string (": ") + what + " array size (" + std::to_string (count) + ") must match dilations size ("
              + std::to_string (n) + ")");
    };

    std::vector<int> kernel_sizes;
    const bool has_kernel_size = layer.contains ("kernel_size"), has_kernel_sizes = layer.contains ("kernel_sizes");
    if (has_kernel_size && has_kernel_sizes)
        fail (": only one of kernel_size (int) or kernel_sizes (array) may be provided");
    if (has_kernel_sizes)
    {
        const json& ks = layer["kernel_sizes"];
        if (! ks.is_array())
            fail (": kernel_sizes must be an array");
        for (const auto& k : ks)
            kernel_sizes.push_back (to_int (k));
        if (kernel_sizes.size() != n)
            count_mismatch ("kernel_sizes", kernel_sizes.size());
    }
    else if (has_kernel_size)
        kernel_sizes.assign (n, to_int (layer["kernel_size"]));
    else
        fail (": either kernel_size (int) or kernel_sizes (array) must be provided");

    std::vector<ActivationConfig> activation_configs;
    const json& activation = key_or_null (layer, "activation");
    // A list supplies one activation per layer. Any other value is parsed once and copied for each
    // layer; a missing key reaches from_json as null.
    if (activation.is_array())
    {
        for (const auto& a : activation)
            activation_configs.push_back (ActivationConfig::from_json (a));
        if (activation_configs.size() != n)
            count_mismatch ("activation", activation_configs.size());
    }
    else
        activation_configs.assign (n, ActivationConfig::from_json (activation));

    // Gating modes with their secondary activations; a layer without gating
    // holds its place in the list with a default record that is never used.
    std::vector<GatingMode> gating_modes;
    std::vector<ActivationConfig> secondary;
    const ActivationConfig placeholder;
    // The secondary activation used for gated and blended layers when the configuration names
    // none.
    const ActivationConfig sigmoid = ActivationConfig::simple (ActivationType::Sigmoid);
    const bool has_secondary = layer.contains ("secondary_activation");
    // Three spellings are accepted, tried in this order: a list of modes, one mode for all layers,
    // and the boolean "gated". When both keys are present, gating_mode wins.
    if (layer.contains ("gating_mode") && layer["gating_mode"].is_array())
    {
        const json& modes = layer["gating_mode"];
        for (size_t j = 0; j < modes.size(); ++j)
        {
            const GatingMode mode = parse_gating_mode (modes[j].get<std::string>());
            gating_modes.push_back (mode);
            if (mode == GatingMode::NONE)
                secondary.push_back (placeholder);
            else if (! has_secondary)
                secondary.push_back (sigmoid);
            else if (layer["secondary_activation"].is_array())
            {
                // The list is indexed by layer position, so layers without gating take up a slot
                // too, though their entry is not parsed: modes ["none", "gated"] use list[1]. The
                // size is checked before indexing because operator[] on a const JSON array does no
                // bounds check of its own.
                const json& list = layer["secondary_activation"];
                if (list.size() < j + 1)
                    fail (": secondary_activation array size must be at least " + std::to_string (j + 1));
                secondary.push_back (ActivationConfig::from_json (list[j]));
            }
            else
                secondary.push_back (ActivationConfig::from_json (layer["secondary_activation"]));
        }
        if (gating_modes.size() != n)
            count_mismatch ("gating_mode", gating_modes.size());
        // The loop tests the list only at gated or blended layers, so this catches the rest: modes
        // ["gated", "none"] with a one-entry list pass the loop but fail here, as does a list that
        // is too long.
        if (has_secondary && layer["secondary_activation"].is_array() && layer["secondary_activation"].size() != n)
            count_mismatch ("secondary_activation", layer["secondary_activation"].size());
    }
    else if (layer.contains ("gating_mode"))
    {
        const GatingMode mode = parse_gating_mode (layer["gating_mode"].get<std::string>());
        gating_modes.assign (n, mode);
        if (mode == GatingMode::NONE)
            secondary.assign (n, placeholder);
        else if (! has_secondary)
            secondary.assign (n, sigmoid);
        else
            secondary.assign (n, ActivationConfig::from_json (layer["secondary_activation"]));
    }
    else if (layer.contains ("gated"))
    {
        // This spelling always pairs gating with the sigmoid; secondary_activation is not
        // consulted.
        const bool gated = layer["gated"].get<bool>();
        gating_modes.assign (n, gated ? GatingMode::GATED : GatingMode::NONE);
        secondary.assign (n, gated ? sigmoid : placeholder);
    }
    else
    {
        gating_modes.assign (n, GatingMode::NONE);
        secondary.assign (n, placeholder);
    }

    // Inactive by default, with the layer's channel count as output size. When the key is given,
    // all three fields are required, even if active is false.
    Head1x1Params head1x1 { false, channels, 1 };
    if (layer.contains ("head1x1"))
    {
        const json& h = layer["head1x1"];
        head1x1.active = required_key (h, prefix + ": head1x1", "active").get<bool>();
        head1x1.out_channels = to_int (required_key (h, prefix + ": head1x1", "out_channels"));
        head1x1.groups = to_int (required_key (h, prefix + ": head1x1", "groups"));
    }

    const _FiLMParams conv_pre = read_film (layer, "conv_pre_film");
    const _FiLMParams conv_post = read_film (layer, "conv_post_film");
    const _FiLMParams input_mixin_pre = read_film (layer, "input_mixin_pre_film");
    const _FiLMParams input_mixin_post = read_film (layer, "input_mixin_post_film");
    const _FiLMParams activation_pre = read_film (layer, "activation_pre_film");
    const _FiLMParams activation_post = read_film (layer, "activation_post_film");
    const _FiLMParams layer1x1_post = read_film (layer, "layer1x1_post_film");
    const _FiLMParams head1x1_post = read_film (layer, "head1x1_post_film");
    // This modulation works on the output of layer1x1, so there is nothing for it to act on
    // without that convolution. Failing here names the layer array in the message.
    if (layer1x1_post.active && ! layer1x1.active)
        fail (": layer1x1_post_film cannot be active when layer1x1.active is false");

    const json& dilations_json = key_or_null (layer, "dilations");
    // From here on dilations is known to be an array, so the n used for the other lists equals the
    // number of dilations read below.
    if (! dilations_json.is_array())
        (void) dilations_json.get<std::vector<int>>(); // the JSON library's array type error
    std::vector<int> dilations;
    for (const auto& d : dilations_json)
        dilations.push_back (to_int (d));

    // The arguments are positional and many neighbours share a type, so two swapped integers or
    // FiLM records would still compile. Keep the order in step with the LayerArrayParams
    // constructor.
    return LayerArrayParams (input_size, condition_size, head_size, head_dilation, head_kernel_size, channels,
                             bottleneck, kernel_sizes, dilations, activation_configs, gating_modes, head_bias,
                             groups_input, groups_input_mixin, layer1x1, head1x1, secondary, conv_pre, conv_post,
                             input_mixin_pre, input_mixin_post, activation_pre, activation_post, layer1x1_post,
                             head1x1_post);
}

// Stream formatting drops trailing zeros: 48000.0 prints as 48000, where std::to_string would give
// 48000.000000.
std::string format_rate (double rate)
{
    std::ostringstream s;
    s << rate;
    return s.str();
}
} // namespace

// Moves the head and the condition model out, so one configuration object can supply them to one
// model only.
std::unique_ptr<DSP> WaveNetConfig::create (std::vector<float> weights, double expected_sample_rate)
{
    return std::make_unique<WaveNet> (in_channels, layers, head_scale, with_head, std::move (head),
                                      std::move (weights), std::move (condition_dsp), expected_sample_rate);
}

WaveNetConfig parse_config_json (const json& config, double expected_sample_rate)
{
    WaveNetConfig result;

    if (config.is_object() && config.contains ("condition_dsp") && ! config["condition_dsp"].is_null())
    {
        {
            // The inner scope limits the guard to the load. get_dsp can come back into this parser
            // when the condition model is itself a WaveNet, and each such level holds its own
            // guard until its load ends.
            NestingGuard guard;
            result.condition_dsp = get_dsp (config["condition_dsp"]);
        }
        const double rate = result.condition_dsp->GetExpectedSampleRate();
        // An exact comparison, written as a negated equality so that a NaN rate is rejected too.
        if (! (rate == expected_sample_rate))
            throw std::runtime_error ("Condition DSP expected sample rate (" + format_rate (rate)
                                      + ") doesn't match WaveNet expected sample rate ("
                                      + format_rate (expected_sample_rate) + "!\n");
    }

    const json& layers = config.at ("layers");
    for (size_t i = 0; i < layers.size(); ++i)
        result.layers.push_back (read_layer_array (layers[i], i));

    const auto head_it = config.find ("head");
    result.with_head = head_it != config.end() && ! head_it->is_null();
    result.head_scale = config.at ("head_scale").get<float>();
    result.in_channels = int_or (config, "in_channels", 1);

    // Must come before the head is read, because back() on an empty vector is undefined.
    if (result.layers.empty())
        throw std::runtime_error ("WaveNet config requires at least one layer array");

    if (result.with_head)
    {
        const json& h = *head_it;
        // The head's input width is always taken from the last layer array. A given in_channels is
        // only compared with it: head_size 8 with in_channels 4 throws.
        const int last = result.layers.back().head_size;
        if (h.is_object() && h.contains ("in_channels") && ! h["in_channels"].is_null())
        {
            const int in = to_int (h["in_channels"]);
            if (in != last)
                throw std::runtime_error ("WaveNet config: head.in_channels (" + std::to_string (in)
                                          + ") must equal last layer's head_size (" + std::to_string (last) + ")");
        }
        HeadParams head;
        head.in_channels = last;
        head.channels = to_int (h.at ("channels"));
        head.out_channels = to_int (h.at ("out_channels"));
        const json& ks = h.at ("kernel_sizes");
        if (! ks.is_array())
            (void) ks.get<std::vector<int>>();
        for (const auto& k : ks)
            head.kernel_sizes.push_back (to_int (k));
        head.activation = ActivationConfig::from_json (h.at ("activation"));
        if (head.kernel_sizes.empty())
            throw std::runtime_error ("WaveNet config: head.kernel_sizes must be non-empty");
        result.head = std::move (head);
    }
    return result;
}

std::unique_ptr<ModelConfig> create_general_config (const json& config, double expected_sample_rate)
{
    // The result is move-assigned, since the settings own the condition model through a unique_ptr
    // and cannot be copied.
    auto result = std::make_unique<WaveNetConfig>();
    *result = parse_config_json (config, expected_sample_rate);
    return result;
}
} // namespace nam::wavenet
