/*
 * Checks how a WaveNet JSON configuration is sorted between the A2 fast path, the slimmable
 * WaveNet and the general branch. A table of small edits to a valid A2 configuration drives the
 * parameterised test, which holds the shape test, the entry point and the direct fast-path
 * constructor to the same verdict. Routes are told apart by the dynamic type of the parsed
 * configuration, or by the message of the exception when building it fails. The remaining tests
 * cover slimmable requests, which are looked at before the shape, the small JSON helpers behind
 * the shape test, and a full load through the registry.
 */
#include "a2_test_support.h"

#include "nam/a2_fast.h"
#include "nam/get_dsp.h"
#include "nam/slimmable_wavenet.h"
#include "nam/wavenet.h"
#include "nam/wavenet_config.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

namespace
{
using kelpwire::test::a2Config;
using nlohmann::json;
namespace a2 = nam::wavenet::a2_fast;

// Returns a reference into the given configuration, so edits through it change the caller's
// object. Do not keep the reference across a push_back on "layers", which may reallocate the
// array. The non-const operator[] also inserts a null for a missing key instead of failing.
json& layerArray (json& config)
{
    return config["layers"][0];
}

// What a table entry expects from both the shape test and the entry point. Fast3 and Fast8 also
// fix the channel count that must be reported, and TypeError means the exception passes through
// both calls rather than turning into a plain "not A2".
enum class Outcome
{
    Fast3,     // A2 shape, 3 channels
    Fast8,     // A2 shape, 8 channels
    NotA2,     // takes the general path
    TypeError, // the JSON library's type error ends the load
};

// One row of the table: a starting configuration, one edit to it and the expected result.
struct ShapeCase
{
    const char* what;
    int channels; // of the starting configuration
    // Edits the configuration in place; an empty body leaves the plain A2 shape as the case.
    std::function<void (json&)> change;
    Outcome outcome;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ShapeCase. Without it a failing case would be printed as raw bytes instead of by its
// description.
void PrintTo (const ShapeCase& c, std::ostream* os)
{
    *os << c.what;
}

// Repeats one entry for each layer. The parentheses around the vector matter: braces would select
// the initializer-list constructor and could wrap the list in another array.
json activationList (size_t count, json entry = { { "type", "LeakyReLU" }, { "negative_slope", 0.01 } })
{
    return json (std::vector<json> (count, entry));
}

// Cuts the list or pads it with copies of its last value: { 6, 15 } becomes { 6 } for a count of 1
// and { 6, 15, 15 } for 3. The list must not be empty, because back() is read even when shrinking.
std::vector<int> withLength (std::vector<int> values, size_t count)
{
    values.resize (count, values.back());
    return values;
}

// Sets the layer count consistently across the per-layer lists.
void setLayerCount (json& config, size_t count)
{
    // The four lists change length together, so a refusal comes from the layer count itself and
    // not from lists that disagree with each other.
    json& a = layerArray (config);
    a["kernel_sizes"] = withLength (std::vector<int> (a2::kKernelSizes.begin(), a2::kKernelSizes.end()), count);
    a["dilations"] = withLength (std::vector<int> (a2::kDilations.begin(), a2::kDilations.end()), count);
    a["activation"] = activationList (count);
    a["gating_mode"] = json (std::vector<std::string> (count, "none"));
}

// Several rows sit on a boundary. 4294967299 is 2^32 + 3, which would become 3 if cut to 32 bits,
// while 3.7 converts to 3 and is accepted. A slope of 0.01000005 is 5e-8 away from 0.01 and
// passes; 0.0102 is 2e-4 away and does not. The wrong JSON type is not treated uniformly: a string
// in "channels" raises a type error, but a string in "kernel_sizes" or "head_scale" only means the
// shape does not match.
const ShapeCase kShapeCases[] = {
    { "A2 with 3 channels", 3, [] (json&) {}, Outcome::Fast3 },
    { "A2 with 8 channels", 8, [] (json&) {}, Outcome::Fast8 },
    // Layer count and kernel / dilation tables.
    { "22 layers", 3, [] (json& c) { setLayerCount (c, 22); }, Outcome::NotA2 },
    { "24 layers", 3, [] (json& c) { setLayerCount (c, 24); }, Outcome::NotA2 },
    { "kernel 15 changed to 14", 3, [] (json& c) { layerArray (c)["kernel_sizes"][14] = 14; }, Outcome::NotA2 },
    { "kernel as whole float", 3, [] (json& c) { layerArray (c)["kernel_sizes"][0] = 6.0; }, Outcome::NotA2 },
    { "kernel as string", 3, [] (json& c) { layerArray (c)["kernel_sizes"][0] = "6"; }, Outcome::NotA2 },
    { "dilation changed", 3, [] (json& c) { layerArray (c)["dilations"][5] = 100; }, Outcome::NotA2 },
    { "dilation of layer 16 changed", 8, [] (json& c) { layerArray (c)["dilations"][15] = 12; }, Outcome::NotA2 },
    { "dilations absent", 3, [] (json& c) { layerArray (c).erase ("dilations"); }, Outcome::NotA2 },
    // Channels.
    { "4 channels", 3, [] (json& c) { layerArray (c)["channels"] = 4; layerArray (c)["bottleneck"] = 4; }, Outcome::NotA2 },
    { "bottleneck differs", 3, [] (json& c) { layerArray (c)["bottleneck"] = 8; }, Outcome::NotA2 },
    { "bottleneck absent", 3, [] (json& c) { layerArray (c).erase ("bottleneck"); }, Outcome::NotA2 },
    { "channels as float 3.7 reads as 3", 3, [] (json& c) { layerArray (c)["channels"] = 3.7; }, Outcome::Fast3 },
    { "channels huge does not wrap to 3", 3, [] (json& c) { layerArray (c)["channels"] = 4294967299ull; }, Outcome::NotA2 },
    { "channels as string", 3, [] (json& c) { layerArray (c)["channels"] = "3"; }, Outcome::TypeError },
    { "bottleneck as string", 3, [] (json& c) { layerArray (c)["bottleneck"] = "3"; }, Outcome::TypeError },
    // Activations.
    { "slope within 1e-7", 3, [] (json& c) { layerArray (c)["activation"][4]["negative_slope"] = 0.01000005; }, Outcome::Fast3 },
    { "slope 0.0102", 3, [] (json& c) { layerArray (c)["activation"][4]["negative_slope"] = 0.0102; }, Outcome::NotA2 },
    { "slope absent", 3, [] (json& c) { layerArray (c)["activation"][0].erase ("negative_slope"); }, Outcome::NotA2 },
    { "slope huge", 3, [] (json& c) { layerArray (c)["activation"][0]["negative_slope"] = 1e300; }, Outcome::NotA2 },
    { "slope as string", 3, [] (json& c) { layerArray (c)["activation"][0]["negative_slope"] = "0.01"; }, Outcome::TypeError },
    { "activation as plain string", 3, [] (json& c) { layerArray (c)["activation"][3] = "LeakyReLU"; }, Outcome::NotA2 },
    { "activation type ReLU", 3, [] (json& c) { layerArray (c)["activation"][3]["type"] = "ReLU"; }, Outcome::NotA2 },
    { "activation type a number", 3, [] (json& c) { layerArray (c)["activation"][3]["type"] = 1; }, Outcome::TypeError },
    { "one activation fewer", 3, [] (json& c) { layerArray (c)["activation"].erase (0); }, Outcome::NotA2 },
    // Gating.
    { "gating absent", 3, [] (json& c) { layerArray (c).erase ("gating_mode"); }, Outcome::Fast3 },
    { "gating null", 3, [] (json& c) { layerArray (c)["gating_mode"] = nullptr; }, Outcome::Fast3 },
    { "gating a single none", 3, [] (json& c) { layerArray (c)["gating_mode"] = "none"; }, Outcome::NotA2 },
    { "gating one gated", 3, [] (json& c) { layerArray (c)["gating_mode"][7] = "gated"; }, Outcome::NotA2 },
    { "gated false", 3, [] (json& c) { layerArray (c)["gated"] = false; }, Outcome::Fast3 },
    { "gated true", 3, [] (json& c) { layerArray (c)["gated"] = true; }, Outcome::NotA2 },
    { "gated 1", 3, [] (json& c) { layerArray (c)["gated"] = 1; }, Outcome::Fast3 },
    { "secondary activations all null", 3, [] (json& c) { layerArray (c)["secondary_activation"] = json (std::vector<json> (23)); }, Outcome::Fast3 },
    { "secondary activation present", 3, [] (json& c) {
         // Default-constructed json values are null, so this is the accepted all-null list of the
         // previous row; the string put at index 2 is the only difference.
         layerArray (c)["secondary_activation"] = json (std::vector<json> (23));
         layerArray (c)["secondary_activation"][2] = "Tanh";
     }, Outcome::NotA2 },
    // 1x1 layers.
    { "layer1x1 absent", 3, [] (json& c) { layerArray (c).erase ("layer1x1"); }, Outcome::NotA2 },
    { "layer1x1 active absent", 3, [] (json& c) { layerArray (c)["layer1x1"] = { { "groups", 1 } }; }, Outcome::NotA2 },
    { "layer1x1 grouped", 3, [] (json& c) { layerArray (c)["layer1x1"]["groups"] = 3; }, Outcome::NotA2 },
    { "layer1x1 active a string", 3, [] (json& c) { layerArray (c)["layer1x1"]["active"] = "yes"; }, Outcome::TypeError },
    { "head1x1 true", 3, [] (json& c) { layerArray (c)["head1x1"] = true; }, Outcome::Fast3 },
    { "head1x1 absent", 3, [] (json& c) { layerArray (c).erase ("head1x1"); }, Outcome::Fast3 },
    { "head1x1 active", 3, [] (json& c) { layerArray (c)["head1x1"]["active"] = true; }, Outcome::NotA2 },
    // Array head.
    { "head bias absent", 3, [] (json& c) { layerArray (c)["head"].erase ("bias"); }, Outcome::NotA2 },
    { "head dilation absent", 3, [] (json& c) { layerArray (c)["head"].erase ("head_dilation"); }, Outcome::Fast3 },
    { "head dilation 2", 3, [] (json& c) { layerArray (c)["head"]["head_dilation"] = 2; }, Outcome::NotA2 },
    { "head kernel 15", 3, [] (json& c) { layerArray (c)["head"]["kernel_size"] = 15; }, Outcome::NotA2 },
    { "head two outputs", 3, [] (json& c) { layerArray (c)["head"]["out_channels"] = 2; }, Outcome::NotA2 },
    { "head absent", 3, [] (json& c) { layerArray (c).erase ("head"); }, Outcome::NotA2 },
    // FiLM.
    { "film inactive with shift and groups", 3, [] (json& c) { layerArray (c)["conv_pre_film"] = { { "active", false }, { "shift", true }, { "groups", 1 } }; }, Outcome::Fast3 },
    { "film object without active", 3, [] (json& c) { layerArray (c)["activation_post_film"] = { { "shift", true } }; }, Outcome::Fast3 },
    { "film false", 3, [] (json& c) { layerArray (c)["head1x1_post_film"] = false; }, Outcome::Fast3 },
    { "film null", 3, [] (json& c) { layerArray (c)["layer1x1_post_film"] = nullptr; }, Outcome::Fast3 },
    { "film true", 3, [] (json& c) { layerArray (c)["conv_post_film"] = true; }, Outcome::NotA2 },
    { "film 0", 3, [] (json& c) { layerArray (c)["input_mixin_pre_film"] = 0; }, Outcome::NotA2 },
    { "film active", 3, [] (json& c) { layerArray (c)["input_mixin_post_film"] = { { "active", true } }; }, Outcome::NotA2 },
    { "film active pre activation", 3, [] (json& c) { layerArray (c)["activation_pre_film"] = { { "active", true } }; }, Outcome::NotA2 },
    // Sizes and groups.
    { "in_channels absent", 3, [] (json& c) { c.erase ("in_channels"); }, Outcome::Fast3 },
    { "in_channels 1", 3, [] (json& c) { c["in_channels"] = 1; }, Outcome::Fast3 },
    { "in_channels 2", 3, [] (json& c) { c["in_channels"] = 2; }, Outcome::NotA2 },
    { "in_channels a string", 3, [] (json& c) { c["in_channels"] = "1"; }, Outcome::TypeError },
    { "input_size absent", 3, [] (json& c) { layerArray (c).erase ("input_size"); }, Outcome::NotA2 },
    { "condition_size 2", 3, [] (json& c) { layerArray (c)["condition_size"] = 2; }, Outcome::NotA2 },
    { "groups_input 2", 3, [] (json& c) { layerArray (c)["groups_input"] = 2; }, Outcome::NotA2 },
    { "groups_input_mixin 2", 3, [] (json& c) { layerArray (c)["groups_input_mixin"] = 2; }, Outcome::NotA2 },
    { "groups_input absent", 3, [] (json& c) { layerArray (c).erase ("groups_input"); }, Outcome::Fast3 },
    // Slimmable, heads, condition model, scale, layout of the arrays.
    { "slimmable null", 3, [] (json& c) { layerArray (c)["slimmable"] = nullptr; }, Outcome::Fast3 },
    { "slimmable empty object", 3, [] (json& c) { layerArray (c)["slimmable"] = json::object(); }, Outcome::NotA2 },
    { "post-stack head", 3, [] (json& c) { c["head"] = { { "kernel_size", 1 } }; }, Outcome::NotA2 },
    { "condition model", 3, [] (json& c) { c["condition_dsp"] = json::object(); }, Outcome::NotA2 },
    { "condition model null", 3, [] (json& c) { c["condition_dsp"] = nullptr; }, Outcome::Fast3 },
    { "head scale absent", 3, [] (json& c) { c.erase ("head_scale"); }, Outcome::NotA2 },
    { "head scale a string", 3, [] (json& c) { c["head_scale"] = "0.02"; }, Outcome::NotA2 },
    { "two layer arrays", 3, [] (json& c) { c["layers"].push_back (c["layers"][0]); }, Outcome::NotA2 },
    { "layers an object", 3, [] (json& c) { c["layers"] = c["layers"][0]; }, Outcome::NotA2 },
    { "layer array not an object", 3, [] (json& c) { c["layers"][0] = json::array ({ 1 }); }, Outcome::TypeError },
};

// Where the WaveNet entry sends a configuration: "fast" for the A2 path,
// "slimmable" for the slimmable WaveNet, "other" when the general branch builds
// it, else the message of its refusal.
std::string routeOf (const json& config)
{
    // Exceptions become part of the answer, including the JSON library's type errors, which also
    // derive from std::exception. A test that needs the exception's type has to call create_config
    // itself.
    try
    {
        auto parsed = nam::wavenet::create_config (config, 48000.0);
        if (dynamic_cast<nam::slimmable_wavenet::SlimmableWavenetConfig*> (parsed.get()) != nullptr)
            return "slimmable";
        return dynamic_cast<a2::A2FastConfig*> (parsed.get()) != nullptr ? "fast" : "other";
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
}

// The general branch, when it refuses (until it is part of the runtime), says so.
::testing::AssertionResult generalBranch (const std::string& route)
{
    // Only "fast", "slimmable" and unrelated error messages fail here; the route is put into the
    // failure text to show which one it was.
    if (route == "other" || route.find ("general WaveNet") != std::string::npos)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "routed to: " << route;
}

// The general configuration reader took the file: the entry built a general
// configuration, or failed with exactly the reader's own error.
::testing::AssertionResult generalBranch (const json& config)
{
    // Passing a std::string selects the overload above, since an exact match wins over the
    // implicit conversion to json.
    const std::string route = routeOf (config);
    if (generalBranch (route))
        return ::testing::AssertionSuccess();
    try
    {
        // Runs the reader alone to learn its error. If it succeeds, control drops to the failure
        // below: the entry then went to another branch or failed for a reason that is not the
        // reader's.
        nam::wavenet::parse_config_json (config, 48000.0);
    }
    catch (const std::exception& e)
    {
        // The whole text has to be equal, so an error raised elsewhere in the entry is not
        // mistaken for the reader's.
        if (route == e.what())
            return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "routed to: " << route;
}

class A2Shape : public ::testing::TestWithParam<ShapeCase>
{
};

// Takes one table row through the shape test and the entry point, and for refused shapes also
// through the direct constructor, so that the three cannot drift apart unnoticed.
TEST_P (A2Shape, ShapeTestAndRouting)
{
    const auto& p = GetParam();
    // Built anew for each case, so one row's edit cannot reach the next.
    json config = a2Config (p.channels);
    p.change (config);

    switch (p.outcome)
    {
        case Outcome::Fast3:
        case Outcome::Fast8:
        {
            // -1 is not a count the shape can report, so the comparison below also proves that the
            // output was written.
            int channels = -1;
            EXPECT_TRUE (a2::is_a2_shape (config, &channels));
            EXPECT_EQ (channels, p.outcome == Outcome::Fast3 ? 3 : 8);
            EXPECT_TRUE (a2::is_a2_shape (config)); // the pointer may be null
            auto parsed = nam::wavenet::create_config (config, 48000.0);
            auto* fast = dynamic_cast<a2::A2FastConfig*> (parsed.get());
            // Has to be an ASSERT, because the next line dereferences the pointer. It points into
            // the object owned by parsed, which must stay alive until then.
            ASSERT_NE (fast, nullptr);
            EXPECT_EQ (fast->channels(), channels);
            break;
        }
        case Outcome::NotA2:
        {
            int channels = -1;
            EXPECT_FALSE (a2::is_a2_shape (config, &channels));
            EXPECT_EQ (channels, -1); // nothing written
            EXPECT_TRUE (generalBranch (config));
            // The JSON library's exceptions do not derive from std::runtime_error, so a type error
            // escaping from here would fail the check.
            EXPECT_THROW (a2::create_a2_fast_config (config, 48000.0), std::runtime_error);
            break;
        }
        case Outcome::TypeError:
            EXPECT_THROW (a2::is_a2_shape (config), nlohmann::json::type_error);
            // The entry must let the type error out rather than catch it and try the general
            // branch.
            EXPECT_THROW (nam::wavenet::create_config (config, 48000.0), nlohmann::json::type_error);
            break;
    }
}

// No name generator is given, so GoogleTest names the cases by their index. Inserting a row shifts
// the numbers of those after it; the printed description is the stable way to identify a case.
INSTANTIATE_TEST_SUITE_P (Configurations, A2Shape, ::testing::ValuesIn (kShapeCases));

TEST (WaveNetEntry, EveryFilmKeyIsInspected)
{
    // One key is activated at a time on a fresh configuration, so a key that the shape test forgot
    // cannot hide behind another.
    for (const char* key : { "conv_pre_film", "conv_post_film", "input_mixin_pre_film", "input_mixin_post_film", "activation_pre_film",
                             "activation_post_film", "layer1x1_post_film", "head1x1_post_film" })
    {
        json config = a2Config (3);
        layerArray (config)[key] = { { "active", true } };
        EXPECT_FALSE (a2::is_a2_shape (config)) << key;
    }
}

TEST (WaveNetEntry, NonObjectsAreNotTheShape)
{
    // Null, number, array and string must give a plain false; an exception would fail the test
    // too.
    for (const json& config : { json(), json (3), json::array(), json ("WaveNet") })
        EXPECT_FALSE (a2::is_a2_shape (config)) << config.dump();
}

// Pins how the layer arrays are searched for a slimmable method: in order, with the first
// non-empty method name deciding.
TEST (WaveNetEntry, SlimmableRequestsAreRoutedFirst)
{
    // The slimmable branch builds these.
    const auto slimmableBranch = [] (const std::string& route) {
        return route == "slimmable";
    };

    json emptyMethod = a2Config (3);
    layerArray (emptyMethod)["slimmable"] = { { "method", "" } };
    EXPECT_TRUE (generalBranch (emptyMethod)); // passed over, then fails the shape's last step

    json unknown = a2Config (3);
    layerArray (unknown)["slimmable"] = { { "method", "slice_channels" } };
    // An unknown method is an error of its own and does not fall back to the fast or general path.
    EXPECT_EQ (routeOf (unknown), "SlimmableWavenet: unsupported slimmable method 'slice_channels'");

    json second = a2Config (3);
    second["layers"].push_back (layerArray (second));
    // Array 0 has an empty method and array 1 a real one, so the search has to go on past the
    // first array.
    second["layers"][1]["slimmable"] = { { "method", "slice_channels_uniform" } };
    second["layers"][0]["slimmable"] = { { "method", "" } };
    EXPECT_TRUE (slimmableBranch (routeOf (second))) << routeOf (second);

    // The first array naming a method decides, even before an unknown one.
    json first = second;
    // Becomes array 2, behind the valid method in array 1, so reaching "bogus" would show up as
    // the unsupported-method message.
    first["layers"].push_back ({ { "slimmable", { { "method", "bogus" } } } });
    EXPECT_TRUE (slimmableBranch (routeOf (first))) << routeOf (first);

    // A non-object element or a null "slimmable" is passed over.
    json mixed = a2Config (3);
    // The elements are now the plain A2 array, 7, a null request and a real method; only the
    // element at index 3 can decide.
    mixed["layers"].push_back (7);
    mixed["layers"].push_back ({ { "slimmable", nullptr } });
    mixed["layers"].push_back ({ { "slimmable", { { "method", "slice_channels_uniform" } } } });
    EXPECT_TRUE (slimmableBranch (routeOf (mixed))) << routeOf (mixed);

    json badType = a2Config (3);
    // Unlike null or an empty string, a number is not passed over: reading it as a string raises
    // the type error.
    layerArray (badType)["slimmable"] = { { "method", 5 } };
    EXPECT_THROW (nam::wavenet::create_config (badType, 48000.0), nlohmann::json::type_error);
}

TEST (WaveNetEntry, CreateA2FastConfigRefusesOtherShapes)
{
    json config = a2Config (3);
    layerArray (config)["channels"] = 5;
    try
    {
        a2::create_a2_fast_config (config, 48000.0);
        // FAIL records the failure and returns without throwing, so the handler below runs only
        // for a real exception.
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "create_a2_fast_config: config does not match A2 shape");
    }
}

TEST (WaveNetEntry, ListHelpers)
{
    // An empty list passes, as it holds nothing that differs from "none"; all_null follows the
    // same rule below.
    EXPECT_TRUE (a2::all_none_strings (json::array()));
    EXPECT_TRUE (a2::all_none_strings (json { "none", "none" }));
    EXPECT_FALSE (a2::all_none_strings (json { "none", "gated" }));
    EXPECT_FALSE (a2::all_none_strings (json { "none", nullptr }));
    // Parentheses make this a bare string, which is refused because it is not a list. Braces would
    // build a one-element array instead.
    EXPECT_FALSE (a2::all_none_strings (json ("none")));
    EXPECT_TRUE (a2::all_null (json::array()));
    EXPECT_TRUE (a2::all_null (json { nullptr, nullptr }));
    EXPECT_FALSE (a2::all_null (json { nullptr, 0 }));
    EXPECT_FALSE (a2::all_null (json()));

    // A JSON object in spite of its name, since each inner list is a string key with a value. It
    // gives one key to each form a FiLM entry can take; absent, null, false and an object without
    // "active" count as inactive.
    const json array = { { "a", nullptr }, { "b", false }, { "c", true }, { "d", json::object() }, { "e", { { "active", true } } }, { "f", "x" } };
    EXPECT_TRUE (a2::film_inactive (array, "absent"));
    EXPECT_TRUE (a2::film_inactive (array, "a"));
    EXPECT_TRUE (a2::film_inactive (array, "b"));
    EXPECT_FALSE (a2::film_inactive (array, "c"));
    EXPECT_TRUE (a2::film_inactive (array, "d"));
    EXPECT_FALSE (a2::film_inactive (array, "e"));
    EXPECT_FALSE (a2::film_inactive (array, "f"));
}

TEST (WaveNetEntry, RegisteredAndReachedThroughTheLoader)
{
    EXPECT_TRUE (nam::ConfigParserRegistry::instance().has ("WaveNet"));
    json file = kelpwire::test::a2File (3, kelpwire::test::A2Weights::zeros (3).flatten());
    // The model lives only until the end of this statement, which is enough because the pointer is
    // just compared with null.
    EXPECT_NE (dynamic_cast<a2::A2FastModel<3>*> (nam::get_dsp (file).get()), nullptr);

    // Both sizes move to 16 together, so they still agree with each other, while the weights
    // remain those made for 3 channels.
    layerArray (file["config"])["channels"] = 16;
    layerArray (file["config"])["bottleneck"] = 16;
    EXPECT_THROW (nam::get_dsp (file), std::runtime_error);
}
} // namespace
