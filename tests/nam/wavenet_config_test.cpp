// The WaveNet configuration reader: every form and default, and a table of
// refused configurations with their messages.

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "nam/wavenet_config.h"
#include "wavenet_reference.h"

namespace
{
using json = nlohmann::json;
using nam::activations::ActivationType;
using nam::wavenet::GatingMode;
using nam::wavenet::parse_config_json;

// One array of two layers, channels 2, a 1-channel head rechannel.
json base_array()
{
    // Holds just the keys the reader insists on, so each test adds or removes one thing and sees
    // its effect. The single kernel_size stands for both layers, whose number comes from the two
    // dilations.
    return json {
        { "input_size", 1 },       { "condition_size", 1 }, { "channels", 2 },
        { "head", { { "out_channels", 1 }, { "kernel_size", 1 }, { "bias", true } } },
        { "kernel_size", 2 },      { "dilations", { 1, 2 } }, { "activation", "Tanh" },
    };
}

json base_config()
{
    // json::array makes the one-element list explicit; bare braces around a single JSON value
    // leave room for reading it as that value.
    return json { { "layers", json::array ({ base_array() }) }, { "head_scale", 0.5 } };
}

json& array0 (json& config)
{
    // Returns a reference into the caller's configuration, so assignments through it edit that
    // object, and a missing key is created on assignment.
    return config["layers"][0];
}

// The order must match the table of members in FiLMForms, which pairs the two by index.
const char* const kFilmKeys[] = { "conv_pre_film",         "conv_post_film",       "input_mixin_pre_film",
                                  "input_mixin_post_film", "activation_pre_film",  "activation_post_film",
                                  "layer1x1_post_film",    "head1x1_post_film" };

// Parses the bare configuration and pins what each left-out key turns into, both for the array and
// for the whole model.
TEST (WaveNetConfigTest, MinimalArrayTakesTheDefaults)
{
    const auto config = parse_config_json (base_config(), 48000.0);
    EXPECT_EQ (config.in_channels, 1);
    EXPECT_FLOAT_EQ (config.head_scale, 0.5f);
    // No post-stack head shows in two places, the flag and the empty optional, and the two have to
    // agree.
    EXPECT_FALSE (config.with_head);
    EXPECT_FALSE (config.head);
    EXPECT_FALSE (config.condition_dsp);
    ASSERT_EQ (config.layers.size(), 1u);
    const auto& a = config.layers[0];
    EXPECT_EQ (a.groups_input, 1);
    EXPECT_EQ (a.groups_input_mixin, 1);
    EXPECT_EQ (a.bottleneck, 2); // the channel count
    EXPECT_TRUE (a.layer1x1.active);
    EXPECT_EQ (a.layer1x1.groups, 1);
    EXPECT_EQ (a.head_size, 1);
    EXPECT_EQ (a.head_dilation, 1);
    EXPECT_EQ (a.head_kernel_size, 1);
    EXPECT_TRUE (a.head_bias);
    // The single kernel_size is repeated once per dilation.
    EXPECT_EQ (a.kernel_sizes, (std::vector<int> { 2, 2 }));
    EXPECT_EQ (a.dilations, (std::vector<int> { 1, 2 }));
    ASSERT_EQ (a.activation_configs.size(), 2u);
    EXPECT_EQ (a.activation_configs[1].type, ActivationType::Tanh);
    // Without any gating key each layer still gets an explicit NONE, so the per-layer lists all
    // have the layer count as their length.
    EXPECT_EQ (a.gating_modes, (std::vector<GatingMode> { GatingMode::NONE, GatingMode::NONE }));
    // The secondary list is filled to the layer count even though no layer is gated, so it can be
    // indexed by layer without a check.
    EXPECT_EQ (a.secondary_activation_configs.size(), 2u);
    EXPECT_FALSE (a.head1x1.active);
    // The default follows the array's width, which is 2 here for channels and bottleneck alike.
    EXPECT_EQ (a.head1x1.out_channels, 2);
    EXPECT_EQ (a.head1x1.groups, 1);
    for (const auto* film : { &a.conv_pre_film, &a.conv_post_film, &a.input_mixin_pre_film, &a.input_mixin_post_film,
                              &a.activation_pre_film, &a.activation_post_film, &a.layer1x1_post_film,
                              &a.head1x1_post_film })
    {
        EXPECT_FALSE (film->active);
        // A FiLM whose key is missing is unshifted as well as inactive, unlike an object that
        // merely leaves "shift" out, which reads as shifted.
        EXPECT_FALSE (film->shift);
        EXPECT_EQ (film->groups, 1);
    }
}

// Reads the shared reference configuration and compares the lists with the JSON itself, so the
// expected values are not written out twice.
TEST (WaveNetConfigTest, BuiltInShapeReadsIntoOneArray)
{
    const json config = wavenet_reference::a2_config (3);
    const std::vector<int> kernels = config["layers"][0]["kernel_sizes"];
    const std::vector<int> dilations = config["layers"][0]["dilations"];
    // Kept to detect a reader that adds missing keys, as operator[] on a non-const JSON object
    // would.
    const json copy = config;
    const auto c = parse_config_json (config, 48000.0);
    EXPECT_EQ (config, copy); // the reader leaves the JSON as it was
    ASSERT_EQ (c.layers.size(), 1u);
    const auto& a = c.layers[0];
    EXPECT_EQ (a.kernel_sizes, kernels);
    EXPECT_EQ (a.dilations, dilations);
    EXPECT_EQ (a.head_kernel_size, 16);
    EXPECT_EQ (a.head_dilation, 1);
    // Index 22 requires at least 23 layers, and reaching the last one shows that the activation
    // list was read to that depth.
    EXPECT_EQ (a.activation_configs[22].type, ActivationType::LeakyReLU);
    // An absent slope becomes 0 and fails the comparison instead of throwing. The JSON number is a
    // double, and the reader narrows it to float, hence the 0.01f.
    EXPECT_EQ (a.activation_configs[22].negative_slope.value_or (0), 0.01f);
    EXPECT_FALSE (a.conv_pre_film.active);
    // Inactive yet shifted: the two flags are read independently, so switching a FiLM off does not
    // clear its shift.
    EXPECT_TRUE (a.conv_pre_film.shift);
    EXPECT_FALSE (c.with_head);
    EXPECT_EQ (c.in_channels, 1);
}

// Covers the accepted spellings of a value: one kernel size for all layers, numbers of other types
// where an integer is expected, and the older flat head keys.
TEST (WaveNetConfigTest, KernelSizesAndNumberForms)
{
    json config = base_config();
    array0 (config)["dilations"] = { 1, 2, 4, 8 };
    array0 (config)["kernel_size"] = 3;
    // Four dilations and one kernel size of 3 give four entries; the layer count comes from the
    // dilations alone.
    EXPECT_EQ (parse_config_json (config, -1).layers[0].kernel_sizes, (std::vector<int> { 3, 3, 3, 3 }));

    // Integers: floats truncate toward zero, booleans read as 0 and 1.
    array0 (config)["kernel_size"] = 2.9;
    array0 (config)["groups_input"] = true;
    array0 (config)["channels"] = 4;
    const auto c = parse_config_json (config, -1);
    // 2.9 becomes 2, not 3.
    EXPECT_EQ (c.layers[0].kernel_sizes[0], 2);
    EXPECT_EQ (c.layers[0].groups_input, 1);

    // Legacy head keys.
    json legacy = base_config();
    // The object has to go, because while "head" is present the legacy keys are not consulted.
    array0 (legacy).erase ("head");
    array0 (legacy)["head_size"] = 3;
    array0 (legacy)["head_bias"] = false;
    // Copies the array out of the temporary result, which is gone at the end of this statement.
    const auto l = parse_config_json (legacy, -1).layers[0];
    EXPECT_EQ (l.head_size, 3);
    EXPECT_FALSE (l.head_bias);
    // The legacy form has no keys for the kernel or the dilation, so both are fixed at 1.
    EXPECT_EQ (l.head_kernel_size, 1);
    EXPECT_EQ (l.head_dilation, 1);
    // "head" wins over the legacy keys; a null "head" lets them through.
    array0 (legacy)["head"] = { { "out_channels", 2 }, { "kernel_size", 4 }, { "bias", true }, { "head_dilation", 3 } };
    const auto h = parse_config_json (legacy, -1).layers[0];
    // The legacy head_size of 3 is still in the JSON, so a 2 here shows which form was read.
    EXPECT_EQ (h.head_size, 2);
    EXPECT_EQ (h.head_kernel_size, 4);
    EXPECT_EQ (h.head_dilation, 3);
    array0 (legacy)["head"] = nullptr;
    EXPECT_EQ (parse_config_json (legacy, -1).layers[0].head_size, 3);
}

// Runs a table of edits, each on a fresh base configuration, and checks the mode of both layers
// and the second activation of the gated ones.
TEST (WaveNetConfigTest, GatingFormsAndSecondaryActivations)
{
    struct Case
    {
        // Changes the first layer array in place; the first case does nothing and so covers the
        // default.
        std::function<void (json&)> edit;
        // One entry per layer, always two, since no case touches the dilations.
        std::vector<GatingMode> modes;
        std::vector<ActivationType> secondary; // checked for gated/blended layers only
    };
    // The legacy "gated" flag forces Sigmoid even when another activation is named, while
    // "gating_mode" honours the named one and falls back to Sigmoid. With both keys present
    // "gating_mode" wins, as the case with "gated" set to false shows. In lists, entry j belongs
    // to layer j, and the entry of an ungated layer may be null. A single "none" leaves the
    // secondary value unread, so even a list of numbers with the wrong length passes.
    const Case cases[] = {
        { [] (json&) {}, { GatingMode::NONE, GatingMode::NONE }, {} },
        { [] (json& a) { a["gated"] = true; a["secondary_activation"] = "ReLU"; },
          { GatingMode::GATED, GatingMode::GATED },
          { ActivationType::Sigmoid, ActivationType::Sigmoid } },
        { [] (json& a) { a["gated"] = false; }, { GatingMode::NONE, GatingMode::NONE }, {} },
        { [] (json& a) { a["gating_mode"] = "blended"; }, { GatingMode::BLENDED, GatingMode::BLENDED },
          { ActivationType::Sigmoid, ActivationType::Sigmoid } },
        { [] (json& a) { a["gating_mode"] = "gated"; a["secondary_activation"] = "Softsign"; a["gated"] = false; },
          { GatingMode::GATED, GatingMode::GATED },
          { ActivationType::Softsign, ActivationType::Softsign } },
        { [] (json& a) { a["gating_mode"] = { "none", "gated" }; a["secondary_activation"] = { nullptr, "ReLU" }; },
          { GatingMode::NONE, GatingMode::GATED },
          { ActivationType::Tanh, ActivationType::ReLU } },
        { [] (json& a) { a["gating_mode"] = { "gated", "blended" }; },
          { GatingMode::GATED, GatingMode::BLENDED },
          { ActivationType::Sigmoid, ActivationType::Sigmoid } },
        { [] (json& a) { a["gating_mode"] = { "gated", "blended" }; a["secondary_activation"] = "Softsign"; },
          { GatingMode::GATED, GatingMode::BLENDED },
          { ActivationType::Softsign, ActivationType::Softsign } },
        { [] (json& a) { a["gating_mode"] = "none"; a["secondary_activation"] = { 1, 2, 3 }; },
          { GatingMode::NONE, GatingMode::NONE }, {} },
    };
    int index = 0;
    for (const auto& c : cases)
    {
        // Built anew for each case, so that no edit leaks into the next one.
        json config = base_config();
        c.edit (array0 (config));
        const auto a = parse_config_json (config, -1).layers[0];
        EXPECT_EQ (a.gating_modes, c.modes) << "case " << index;
        // Cases with an empty list skip this loop altogether.
        for (size_t j = 0; j < c.secondary.size(); ++j)
            if (a.gating_modes[j] != GatingMode::NONE)
            {
                EXPECT_EQ (a.secondary_activation_configs[j].type, c.secondary[j]) << "case " << index << " layer " << j;
            }
        ++index;
    }
}

// Combines each of the eight FiLM keys with each of the five forms, 40 configurations in all, so a
// key wired to the wrong member shows up.
TEST (WaveNetConfigTest, FiLMForms)
{
    struct Case
    {
        // What is stored under the FiLM key: either false or an object.
        json value;
        bool active, shift;
        int groups;
    };
    // false gives an inactive, unshifted FiLM, whereas an empty object gives an active, shifted
    // one; the defaults inside an object are thus the opposite of those for a plain false. The
    // last two rows show that groups is read whether the FiLM is active or not.
    const Case cases[] = {
        { json (false), false, false, 1 },
        { json::object(), true, true, 1 },
        { json { { "shift", false } }, true, false, 1 },
        { json { { "active", false }, { "shift", true }, { "groups", 2 } }, false, true, 2 },
        { json { { "groups", 2 } }, true, true, 2 },
    };
    for (size_t k = 0; k < std::size (kFilmKeys); ++k)
        for (const auto& c : cases)
        {
            json config = base_config();
            // Switched on so that head1x1_post_film has a stage to follow. Its two outputs also
            // divide evenly into the two groups some forms ask for.
            array0 (config)["head1x1"] = { { "active", true }, { "out_channels", 2 }, { "groups", 1 } };
            array0 (config)[kFilmKeys[k]] = c.value;
            const auto a = parse_config_json (config, -1).layers[0];
            // The same order as kFilmKeys, since index k picks the key above and the member here.
            // The pointers refer to the local copy a, which lives to the end of the loop body.
            const nam::wavenet::_FiLMParams* films[] = { &a.conv_pre_film,         &a.conv_post_film,
                                                         &a.input_mixin_pre_film,  &a.input_mixin_post_film,
                                                         &a.activation_pre_film,   &a.activation_post_film,
                                                         &a.layer1x1_post_film,    &a.head1x1_post_film };
            // The key and the JSON text are printed on failure, because the line number alone
            // would not tell the 40 combinations apart.
            EXPECT_EQ (films[k]->active, c.active) << kFilmKeys[k] << " " << c.value.dump();
            EXPECT_EQ (films[k]->shift, c.shift) << kFilmKeys[k] << " " << c.value.dump();
            EXPECT_EQ (films[k]->groups, c.groups) << kFilmKeys[k] << " " << c.value.dump();
        }
}

// The head of the whole model sits beside "layers" and is a different object from the "head"
// inside each array, which holds that array's own output stage.
TEST (WaveNetConfigTest, PostStackHead)
{
    json config = base_config();
    config["head"] = { { "channels", 4 }, { "out_channels", 2 }, { "kernel_sizes", { 3, 1 } }, { "activation", "ReLU" } };
    config["in_channels"] = 1;
    auto c = parse_config_json (config, -1);
    EXPECT_TRUE (c.with_head);
    // An ASSERT, because the lines below dereference the optional.
    ASSERT_TRUE (c.head);
    EXPECT_EQ (c.head->in_channels, 1); // the last array's head_size
    EXPECT_EQ (c.head->channels, 4);
    EXPECT_EQ (c.head->out_channels, 2);
    EXPECT_EQ (c.head->kernel_sizes, (std::vector<int> { 3, 1 }));
    EXPECT_EQ (c.head->activation.type, ActivationType::ReLU);

    config["head"]["in_channels"] = nullptr; // null counts as absent
    EXPECT_EQ (parse_config_json (config, -1).head->in_channels, 1);
    config["head"]["in_channels"] = 1;
    // A given in_channels is accepted when it equals the derived value; the table of refused
    // configurations has the case of 8 against 1.
    EXPECT_EQ (parse_config_json (config, -1).head->in_channels, 1);
}

struct ErrorCase
{
    // Only labels the failure output.
    const char* name;
    // Receives the whole configuration, not just its first array, so a case can also replace
    // "layers" or the post-stack head.
    std::function<void (json&)> edit;
    // A part of the expected text, not all of it. Errors from the JSON library carry a prefix of
    // their own, which the table leaves out.
    std::string message;
};

// Lets an edit written for one layer array be applied to a whole configuration.
void edit_array (json& config, const std::function<void (json&)>& f)
{
    f (array0 (config));
}

TEST (WaveNetConfigTest, RefusedConfigurationsAndTheirMessages)
{
    // Turns an edit of the first array into an edit of the configuration. The function is captured
    // by copy, because the returned lambda is stored in the table and outlives this call's
    // parameter.
    auto a = [] (std::function<void (json&)> f) { return [f] (json& c) { edit_array (c, f); }; };
    // Each case makes one change to a valid configuration, or two where the order of checks
    // matters. Empty layers without head_scale must complain about head_scale, so that key is read
    // before the layers are counted. A zero head kernel without a bias reports the missing bias,
    // so the keys are read before the range is checked. A null kernel_sizes beside kernel_size
    // still counts as given. 4294967298 is 2^32 + 2 and would wrap to a plausible 2 in a 32-bit
    // int, so it must be refused, not truncated.
    const ErrorCase cases[] = {
        { "no layers", [] (json& c) { c.erase ("layers"); }, "layers" },
        { "no head_scale", [] (json& c) { c.erase ("head_scale"); }, "head_scale" },
        { "empty layers", [] (json& c) { c["layers"] = json::array(); },
          "WaveNet config requires at least one layer array" },
        { "empty layers, no head_scale",
          [] (json& c) { c["layers"] = json::array(); c.erase ("head_scale"); }, "head_scale" },
        { "null layers", [] (json& c) { c["layers"] = nullptr; }, "WaveNet config requires at least one layer array" },
        { "empty object layers", [] (json& c) { c["layers"] = json::object(); },
          "WaveNet config requires at least one layer array" },
        { "object layers", [] (json& c) { c["layers"] = { { "a", 1 } }; },
          "cannot use operator[] with a numeric argument with object" },
        { "scalar layers", [] (json& c) { c["layers"] = 5; }, "cannot use operator[] with a numeric argument with number" },
        { "scalar array", [] (json& c) { c["layers"][0] = 3; }, "cannot use value() with number" },
        { "config not an object", [] (json& c) { c = 5; }, "cannot use at() with number" },
        { "head_scale null", [] (json& c) { c["head_scale"] = nullptr; }, "type must be number, but is null" },
        { "in_channels null", [] (json& c) { c["in_channels"] = nullptr; }, "type must be number, but is null" },
        { "no channels", a ([] (json& l) { l.erase ("channels"); }), "type must be number, but is null" },
        { "channels string", a ([] (json& l) { l["channels"] = "3"; }), "type must be number, but is string" },
        { "channels beyond int", a ([] (json& l) { l["channels"] = 1e20; }), "Number out of range" },
        { "channels 2^32+2", a ([] (json& l) { l["channels"] = 4294967298LL; }), "Number out of range" },
        { "groups_input null", a ([] (json& l) { l["groups_input"] = nullptr; }), "type must be number, but is null" },
        { "bottleneck null", a ([] (json& l) { l["bottleneck"] = nullptr; }), "type must be number, but is null" },
        { "layer1x1 null", a ([] (json& l) { l["layer1x1"] = nullptr; }),
          "cannot use operator[] with a string argument with null" },
        { "layer1x1 without groups", a ([] (json& l) { l["layer1x1"] = { { "active", true } }; }), "'groups'" },
        { "layer1x1 without active", a ([] (json& l) { l["layer1x1"] = { { "groups", 1 } }; }), "'active'" },
        { "layer1x1 active null", a ([] (json& l) { l["layer1x1"] = { { "active", nullptr }, { "groups", 1 } }; }),
          "type must be boolean, but is null" },
        { "no input_size", a ([] (json& l) { l.erase ("input_size"); }), "type must be number, but is null" },
        { "no condition_size", a ([] (json& l) { l.erase ("condition_size"); }), "type must be number, but is null" },
        { "head a number", a ([] (json& l) { l["head"] = 5; }), "Layer array 0: 'head' must be a JSON object" },
        { "head kernel 0", a ([] (json& l) { l["head"]["kernel_size"] = 0; }),
          "Layer array 0: head.kernel_size must be >= 1" },
        { "head kernel 0 without bias",
          a ([] (json& l) { l["head"]["kernel_size"] = 0; l["head"].erase ("bias"); }), "key 'bias' not found" },
        { "head without out_channels", a ([] (json& l) { l["head"].erase ("out_channels"); }),
          "key 'out_channels' not found" },
        { "head dilation null", a ([] (json& l) { l["head"]["head_dilation"] = nullptr; }),
          "type must be number, but is null" },
        { "head bias 1", a ([] (json& l) { l["head"]["bias"] = 1; }), "type must be boolean, but is number" },
        { "no head at all", a ([] (json& l) { l["head"] = nullptr; }),
          "Layer array 0: expected 'head' object with out_channels, kernel_size, and bias, or legacy 'head_size' and "
          "'head_bias'" },
        { "head_size without head_bias", a ([] (json& l) { l.erase ("head"); l["head_size"] = 1; }),
          "key 'head_bias' not found" },
        { "head_size null", a ([] (json& l) { l.erase ("head"); l["head_size"] = nullptr; l["head_bias"] = true; }),
          "type must be number, but is null" },
        { "kernel_size and kernel_sizes", a ([] (json& l) { l["kernel_sizes"] = { 2, 2 }; }),
          "Layer array 0: only one of kernel_size (int) or kernel_sizes (array) may be provided" },
        { "kernel_size and null kernel_sizes", a ([] (json& l) { l["kernel_sizes"] = nullptr; }),
          "only one of kernel_size (int) or kernel_sizes (array) may be provided" },
        { "kernel_sizes not an array",
          a ([] (json& l) { l.erase ("kernel_size"); l["kernel_sizes"] = 3; }),
          "Layer array 0: kernel_sizes must be an array" },
        { "kernel_sizes too short", a ([] (json& l) { l.erase ("kernel_size"); l["kernel_sizes"] = { 3 }; }),
          "Layer array 0: kernel_sizes array size (1) must match dilations size (2)" },
        { "no kernel size", a ([] (json& l) { l.erase ("kernel_size"); }),
          "Layer array 0: either kernel_size (int) or kernel_sizes (array) must be provided" },
        { "empty dilations", a ([] (json& l) { l["dilations"] = json::array(); }),
          "LayerArrayParams: kernel_sizes must not be empty" },
        { "no dilations, kernel_sizes [3]",
          a ([] (json& l) { l.erase ("dilations"); l.erase ("kernel_size"); l["kernel_sizes"] = { 3 }; }),
          "kernel_sizes array size (1) must match dilations size (0)" },
        { "no dilations, kernel_size", a ([] (json& l) { l.erase ("dilations"); }), "type must be array, but is null" },
        { "dilations an object", a ([] (json& l) { l["dilations"] = { { "a", 1 }, { "b", 2 } }; }),
          "type must be array, but is object" },
        { "activation list too short", a ([] (json& l) { l["activation"] = { "Tanh" }; }),
          "Layer array 0: activation array size (1) must match dilations size (2)" },
        { "no activation", a ([] (json& l) { l.erase ("activation"); }),
          "Invalid activation config: expected string or object" },
        { "lower-case activation", a ([] (json& l) { l["activation"] = "tanh"; }), "Unknown activation type: tanh" },
        { "gating_mode in capitals", a ([] (json& l) { l["gating_mode"] = "GATED"; }), "Invalid gating_mode: GATED" },
        { "gating_mode null", a ([] (json& l) { l["gating_mode"] = nullptr; }), "type must be string, but is null" },
        { "gating_mode list entry a number", a ([] (json& l) { l["gating_mode"] = { 3, "none" }; }),
          "type must be string, but is number" },
        { "secondary list too short at layer 1",
          a ([] (json& l) { l["gating_mode"] = { "none", "gated" }; l["secondary_activation"] = { "ReLU" }; }),
          "Layer array 0: secondary_activation array size must be at least 2" },
        { "secondary list shorter than the layers",
          a ([] (json& l) { l["gating_mode"] = { "gated", "none" }; l["secondary_activation"] = { "ReLU" }; }),
          "Layer array 0: secondary_activation array size (1) must match dilations size (2)" },
        { "secondary list length checked for ungated layers",
          a ([] (json& l) { l["gating_mode"] = { "none", "none" }; l["secondary_activation"] = { nullptr }; }),
          "secondary_activation array size (1) must match dilations size (2)" },
        { "gating_mode list too short", a ([] (json& l) { l["gating_mode"] = { "none" }; }),
          "Layer array 0: gating_mode array size (1) must match dilations size (2)" },
        { "single gating_mode with a secondary list",
          a ([] (json& l) { l["gating_mode"] = "gated"; l["secondary_activation"] = { "ReLU", "ReLU" }; }),
          "Invalid activation config: expected string or object" },
        { "gated secondary null", a ([] (json& l) { l["gating_mode"] = "gated"; l["secondary_activation"] = nullptr; }),
          "Invalid activation config: expected string or object" },
        { "gated null", a ([] (json& l) { l["gated"] = nullptr; }), "type must be boolean, but is null" },
        { "FiLM true", a ([] (json& l) { l["conv_pre_film"] = true; }), "cannot use value() with boolean" },
        { "FiLM 0", a ([] (json& l) { l["activation_post_film"] = 0; }), "cannot use value() with number" },
        { "FiLM null", a ([] (json& l) { l["head1x1_post_film"] = nullptr; }), "cannot use value() with null" },
        { "FiLM string false", a ([] (json& l) { l["conv_post_film"] = "false"; }), "cannot use value() with string" },
        { "FiLM active null", a ([] (json& l) { l["conv_pre_film"] = { { "active", nullptr } }; }),
          "type must be boolean, but is null" },
        { "FiLM groups null", a ([] (json& l) { l["conv_pre_film"] = { { "groups", nullptr } }; }),
          "type must be number, but is null" },
        { "layer1x1 FiLM without layer1x1",
          a ([] (json& l) { l["layer1x1"] = { { "active", false }, { "groups", 1 } }; l["layer1x1_post_film"] = json::object(); }),
          "Layer array 0: layer1x1_post_film cannot be active when layer1x1.active is false" },
        { "head1x1 null", a ([] (json& l) { l["head1x1"] = nullptr; }),
          "cannot use operator[] with a string argument with null" },
        { "head1x1 without out_channels", a ([] (json& l) { l["head1x1"] = { { "active", true }, { "groups", 1 } }; }),
          "'out_channels'" },
        { "head1x1 without groups",
          a ([] (json& l) { l["head1x1"] = { { "active", true }, { "out_channels", 1 } }; }), "'groups'" },
        { "second array named by its index",
          [] (json& c) { c["layers"].push_back (c["layers"][0]); c["layers"][1]["gating_mode"] = { "none" }; },
          "Layer array 1: gating_mode array size (1) must match dilations size (2)" },
        { "post-stack head a number", [] (json& c) { c["head"] = 5; }, "cannot use at() with number" },
        { "post-stack head in_channels",
          [] (json& c) {
              // The last array's head delivers 1 channel, so an explicit 8 contradicts it. Both
              // numbers appear in the message, the given one first.
              c["head"] = { { "in_channels", 8 }, { "channels", 2 }, { "out_channels", 1 }, { "kernel_sizes", { 1 } },
                            { "activation", "ReLU" } };
          },
          "WaveNet config: head.in_channels (8) must equal last layer's head_size (1)" },
        { "post-stack head without channels",
          [] (json& c) { c["head"] = { { "out_channels", 1 }, { "kernel_sizes", { 1 } }, { "activation", "ReLU" } }; },
          "key 'channels' not found" },
        { "post-stack head kernel_sizes null",
          [] (json& c) {
              // A null list fails on its type with the library's message, before the reader's own
              // check for an empty list.
              c["head"] = { { "channels", 2 }, { "out_channels", 1 }, { "kernel_sizes", nullptr }, { "activation", "ReLU" } };
          },
          "type must be array, but is null" },
        { "post-stack head activation null",
          [] (json& c) {
              // Unlike a null in_channels, a null activation does not count as absent with a
              // default; it is refused as neither a string nor an object.
              c["head"] = { { "channels", 2 }, { "out_channels", 1 }, { "kernel_sizes", { 1 } }, { "activation", nullptr } };
          },
          "Invalid activation config: expected string or object" },
        { "post-stack head without kernel sizes",
          [] (json& c) {
              // An empty array has the right type and therefore reaches the reader's own check,
              // with a message that names the key.
              c["head"] = { { "channels", 2 }, { "out_channels", 1 }, { "kernel_sizes", json::array() }, { "activation", "ReLU" } };
          },
          "WaveNet config: head.kernel_sizes must be non-empty" },
    };
    for (const auto& c : cases)
    {
        // A fresh copy each time, since several edits erase keys or replace the whole object.
        json config = base_config();
        c.edit (config);
        try
        {
            parse_config_json (config, 48000.0);
            // Reached only when nothing was thrown. ADD_FAILURE records the failure without ending
            // the test, so the remaining cases still run.
            ADD_FAILURE() << c.name << ": accepted";
        }
        catch (const std::exception& e)
        {
            // Both the reader's errors and those of the JSON library derive from std::exception,
            // so one handler serves the whole table. The full text is printed on a mismatch, which
            // shows whether another check fired first.
            EXPECT_NE (std::string (e.what()).find (c.message), std::string::npos)
                << c.name << ": got \"" << e.what() << "\"";
        }
    }
}
} // namespace
