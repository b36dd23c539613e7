#include "nam/wavenet.h"

#include "nam/a2_fast.h"
#include "nam/slimmable_wavenet.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace nam::wavenet
{
// ---- Branches built elsewhere ----------------------------------------------
// The general WaveNet (create_general_config) lives in wavenet_config.cpp, the
// slimmable WaveNet in slimmable_wavenet.cpp.

std::unique_ptr<nam::ModelConfig> create_slimmable_config (const nlohmann::json& config, double sampleRate)
{
    return nam::slimmable_wavenet::create_config (config, sampleRate);
}

// ---- The entry -------------------------------------------------------------

std::unique_ptr<nam::ModelConfig> create_config (const nlohmann::json& config, double sampleRate)
{
    // A layer array whose "slimmable" object names a method asks for the
    // slimmable WaveNet; the first one that does decides.
    if (config.is_object())
    {
        const auto layers = config.find ("layers");
        if (layers != config.end() && layers->is_array())
        {
            for (const auto& layerArray : *layers)
            {
                if (! layerArray.is_object())
                    continue;
                const auto slimmable = layerArray.find ("slimmable");
                if (slimmable == layerArray.end() || ! slimmable->is_object())
                    continue;
                const std::string method = slimmable->value ("method", std::string());
                if (method.empty())
                    continue;
                if (method == "slice_channels_uniform")
                    return create_slimmable_config (config, sampleRate);
                throw std::runtime_error ("SlimmableWavenet: unsupported slimmable method '" + method + "'");
            }
        }
    }

    if (a2_fast::is_a2_shape (config))
        return a2_fast::create_a2_fast_config (config, sampleRate);

    return create_general_config (config, sampleRate);
}

namespace
{
    // Registered during static initialisation. The runtime library asks the
    // linker to keep this unit in every program (kelpwire_nam_keep_wavenet).
    nam::ConfigParserHelper _register_WaveNet ("WaveNet", [] (const nlohmann::json& config, double sampleRate) {
        return create_config (config, sampleRate);
    });
} // namespace

} // namespace nam::wavenet

// Named by the runtime library's link options so that a static link always
// keeps this unit, and with it the "WaveNet" registration.
extern "C" const int kelpwire_nam_keep_wavenet = 1;

namespace nam::wavenet
{
// ---- A2 shape test ---------------------------------------------------------

namespace a2_fast
{
    namespace
    {
        using json = nlohmann::json;

        // The key's value, or null when absent. A non-object raises the
        // library's type error (as reading a key from it would).
        const json* member (const json& object, const char* key)
        {
            if (! object.is_object())
                (void) object.at (key); // throws the library's type error
            const auto found = object.find (key);
            return found == object.end() ? nullptr : &*found;
        }

        // Whether the value read as int (an integer, a float truncated toward
        // zero, or a boolean as 0/1) equals `target`. Compared without
        // converting, so a huge or non-finite number never wraps onto a small
        // int. Other JSON types raise the library's type error.
        bool intEquals (const json& value, int target)
        {
            switch (value.type())
            {
                case json::value_t::number_integer:
                    return value.get<std::int64_t>() == target;
                case json::value_t::number_unsigned:
                    return target >= 0 && value.get<std::uint64_t>() == (std::uint64_t) target;
                case json::value_t::number_float:
                {
                    const double d = value.get<double>();
                    return std::isfinite (d) && std::trunc (d) == (double) target;
                }
                case json::value_t::boolean:
                    return (value.get<bool>() ? 1 : 0) == target;
                default:
                    (void) value.get<int>(); // throws the library's type error
                    return false;
            }
        }

        // Reads `key` as int with a default and compares.
        bool keyIntEquals (const json& object, const char* key, int defaultValue, int target)
        {
            const json* value = member (object, key);
            return value == nullptr ? defaultValue == target : intEquals (*value, target);
        }

        // Reads `key` as bool with a default (a non-boolean raises the library's type error).
        bool keyBool (const json& object, const char* key, bool defaultValue)
        {
            const json* value = member (object, key);
            return value == nullptr ? defaultValue : value->get<bool>();
        }

        // A number (or boolean) read as float; values beyond the float range
        // become infinities instead of undefined conversions.
        float asFloat (const json& value)
        {
            if (value.is_number_float())
            {
                const double d = value.get<double>();
                if (d > (double) std::numeric_limits<float>::max())
                    return std::numeric_limits<float>::infinity();
                if (d < -(double) std::numeric_limits<float>::max())
                    return -std::numeric_limits<float>::infinity();
                return (float) d;
            }
            if (value.is_number_integer() || value.is_number_unsigned())
                return value.is_number_unsigned() ? (float) value.get<std::uint64_t>() : (float) value.get<std::int64_t>();
            return value.get<float>(); // booleans convert, anything else raises the type error
        }

        bool absentOrNull (const json* value)
        {
            return value == nullptr || value->is_null();
        }

        // An array of exactly the integers of `table`.
        bool integersEqual (const json* value, const std::array<int, kNumLayers>& table)
        {
            if (value == nullptr || ! value->is_array() || value->size() != table.size())
                return false;
            for (size_t i = 0; i < table.size(); ++i)
            {
                const json& element = (*value)[i];
                if (element.is_number_unsigned())
                {
                    if (element.get<std::uint64_t>() != (std::uint64_t) table[i])
                        return false;
                }
                else if (element.is_number_integer())
                {
                    if (element.get<std::int64_t>() != table[i])
                        return false;
                }
                else
                {
                    return false;
                }
            }
            return true;
        }

        bool isLeakyRelu001 (const json& activation)
        {
            if (! activation.is_object())
                return false;
            const json* type = member (activation, "type");
            if ((type == nullptr ? std::string() : type->get<std::string>()) != "LeakyReLU")
                return false;
            const json* slope = member (activation, "negative_slope");
            const float value = slope == nullptr ? 0.0f : asFloat (*slope);
            return std::fabs (value - 0.01f) <= 1e-7f; // false for NaN
        }

        constexpr const char* kFilmKeys[] = { "conv_pre_film",         "conv_post_film",       "input_mixin_pre_film",
                                              "input_mixin_post_film", "activation_pre_film",  "activation_post_film",
                                              "layer1x1_post_film",    "head1x1_post_film" };
    } // namespace

    bool all_none_strings (const json& value)
    {
        if (! value.is_array())
            return false;
        for (const auto& element : value)
            if (! element.is_string() || element.get_ref<const std::string&>() != "none")
                return false;
        return true;
    }

    bool all_null (const json& value)
    {
        if (! value.is_array())
            return false;
        for (const auto& element : value)
            if (! element.is_null())
                return false;
        return true;
    }

    bool film_inactive (const json& layerArray, const char* key)
    {
        const json* value = member (layerArray, key);
        if (absentOrNull (value))
            return true;
        if (value->is_boolean())
            return ! value->get<bool>();
        if (value->is_object())
            return ! keyBool (*value, "active", false);
        return false;
    }

    bool is_a2_shape (const json& config, int* channels)
    {
        // 1: one layer array.
        if (! config.is_object())
            return false;
        const json* layers = member (config, "layers");
        if (layers == nullptr || ! layers->is_array() || layers->size() != 1)
            return false;
        // 2-3: no post-stack head, no condition model.
        if (! absentOrNull (member (config, "head")) || ! absentOrNull (member (config, "condition_dsp")))
            return false;
        // 4: a numeric head scale (its value comes from the weights).
        const json* headScale = member (config, "head_scale");
        if (headScale == nullptr || ! headScale->is_number())
            return false;
        // 5
        if (! keyIntEquals (config, "in_channels", 1, 1))
            return false;

        const json& array = (*layers)[0];
        // 6-7
        if (! keyIntEquals (array, "input_size", 0, 1) || ! keyIntEquals (array, "condition_size", 0, 1))
            return false;
        // 8: 3 or 8 channels, bottleneck equal.
        const json* channelsValue = member (array, "channels");
        int channelCount = 0;
        for (int candidate : { 3, 8 })
            if (channelsValue != nullptr && intEquals (*channelsValue, candidate))
                channelCount = candidate;
        const json* bottleneck = member (array, "bottleneck");
        const bool bottleneckMatches = bottleneck != nullptr && intEquals (*bottleneck, channelCount);
        if (channelCount == 0 || ! bottleneckMatches)
            return false;
        // 9-10
        if (! integersEqual (member (array, "kernel_sizes"), kKernelSizes) || ! integersEqual (member (array, "dilations"), kDilations))
            return false;
        // 11: 23 leaky ReLUs with slope 0.01.
        const json* activation = member (array, "activation");
        if (activation == nullptr || ! activation->is_array() || activation->size() != (size_t) kNumLayers)
            return false;
        for (const auto& element : *activation)
            if (! isLeakyRelu001 (element))
                return false;
        // 12-14: no gating.
        const json* gatingMode = member (array, "gating_mode");
        if (! absentOrNull (gatingMode) && ! (all_none_strings (*gatingMode) && gatingMode->size() == (size_t) kNumLayers))
            return false;
        const json* gated = member (array, "gated");
        if (gated != nullptr && gated->is_boolean() && gated->get<bool>())
            return false;
        const json* secondary = member (array, "secondary_activation");
        if (! absentOrNull (secondary) && ! (all_null (*secondary) && secondary->size() == (size_t) kNumLayers))
            return false;
        // 15: no active head1x1.
        const json* head1x1 = member (array, "head1x1");
        if (head1x1 != nullptr && head1x1->is_object() && keyBool (*head1x1, "active", false))
            return false;
        // 16: an active, ungrouped layer1x1.
        const json* layer1x1 = member (array, "layer1x1");
        if (layer1x1 == nullptr || ! layer1x1->is_object() || ! keyBool (*layer1x1, "active", false)
            || ! keyIntEquals (*layer1x1, "groups", 1, 1))
            return false;
        // 17: the kernel-16 head with bias.
        const json* head = member (array, "head");
        if (head == nullptr || ! head->is_object())
            return false;
        if (! keyIntEquals (*head, "out_channels", 0, 1) || ! keyIntEquals (*head, "kernel_size", 0, kHeadKernelSize)
            || ! keyIntEquals (*head, "head_dilation", 1, 1) || ! keyBool (*head, "bias", false))
            return false;
        // 18: no FiLM.
        for (const char* key : kFilmKeys)
            if (! film_inactive (array, key))
                return false;
        // 19-21
        if (! keyIntEquals (array, "groups_input", 1, 1) || ! keyIntEquals (array, "groups_input_mixin", 1, 1))
            return false;
        if (! absentOrNull (member (array, "slimmable")))
            return false;

        if (channels != nullptr)
            *channels = channelCount;
        return true;
    }

    std::unique_ptr<nam::ModelConfig> create_a2_fast_config (const json& config, double)
    {
        int channels = 0;
        if (! is_a2_shape (config, &channels))
            throw std::runtime_error ("create_a2_fast_config: config does not match A2 shape");
        return std::make_unique<A2FastConfig> (channels);
    }
} // namespace a2_fast
} // namespace nam::wavenet
