// The slimmable WaveNet: at full width it is the general WaveNet; at every
// reduced width it equals a general WaveNet built from weights cut out of the
// full list by an independent generator; the size-to-width rule and its
// breakpoints; staging and hand-over; the replaced model is freed off the
// processing thread; checks and messages; hand-overs racing a running process.

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "nam/slimmable_wavenet.h"
#include "nam/wavenet_config.h"
#include "alloc_counter.h"
#include "arch_test_support.h"

namespace
{
using namespace arch_test;
using nam::slimmable_wavenet::SlimmableWavenet;

// ---- Designed weights -------------------------------------------------------
// Each weight is a function of the matrix it belongs to (counted in file
// order), its row, its column and its tap. A narrower configuration walked
// the same way therefore yields exactly the leading rows and columns of the
// full one: the weights slicing must produce.

struct Generator
{
    // Advances once per weight matrix and once more per bias vector, whatever their sizes. Full
    // and sliced configurations therefore give corresponding matrices the same number.
    int section = 0;
    std::vector<float> w;

    // A pure function of the four indices that never sees the matrix size; that is what makes a
    // narrower matrix a leading block of the wider one. Adding a size or a running counter here
    // would break every width comparison. For example value (0, 0, 0, 0) is 0.4 * sin (0.5), about
    // 0.192.
    static float value (int s, int o, int i, int k)
    {
        return 0.4f * (float) std::sin (1.7 * s + 2.3 * o + 0.9 * i + 3.1 * k + 0.5);
    }
    // Appends rows * cols * taps weights and then, with a bias, one more per row. matrix (2, 3, 1,
    // true) appends 6 + 2 values and moves section on by 2.
    void matrix (int rows, int cols, int taps, bool bias)
    {
        // Rows are outermost and taps innermost; the loader reads a flat list, so this nesting
        // decides which weight lands in which place.
        for (int o = 0; o < rows; ++o)
            for (int i = 0; i < cols; ++i)
                for (int k = 0; k < taps; ++k)
                    w.push_back (value (section, o, i, k));
        ++section;
        if (bias)
        {
            for (int o = 0; o < rows; ++o)
                w.push_back (value (section, o, 0, 0));
            // The bias has a section of its own, so its values differ from column 0, tap 0 of the
            // matrix just written.
            ++section;
        }
    }
};

// The factor by which a layer's convolution and mixin rows grow: 2 for any mode other than "none",
// because a gated or blended layer needs a second set of bottleneck rows. A missing key means 1.
int gating_factor (const json& array, size_t j)
{
    if (! array.contains ("gating_mode"))
        return 1;
    const json& g = array["gating_mode"];
    // The mode is either a list with one entry per layer, indexed by j, or a single string that
    // holds for the whole array.
    const std::string mode = g.is_array() ? g[j].get<std::string>() : g.get<std::string>();
    return mode == "none" ? 1 : 2;
}

// Tells whether a FiLM has weights in the list. A missing key is off, while an object without
// "active" is on. The shift result is written only when the key exists, so the caller has to
// preset it.
bool film_on (const json& array, const char* key, bool* shift = nullptr)
{
    if (! array.contains (key))
        return false;
    if (shift != nullptr)
        *shift = array[key].value ("shift", true);
    return array[key].value ("active", true);
}

// Walks the configuration in the order the weights are stored: for each array the input matrix,
// then layer by layer the convolution, the condition mixin, the optional 1x1s and the FiLMs, then
// the array's head, and one scale at the very end. It ignores "slimmable", so a slimmable
// configuration and its plain copy get identical lists. A post-stack head gets no weights here.
std::vector<float> designed_weights (const json& config)
{
    Generator g;
    for (const json& a : config["layers"])
    {
        // N falls back to the channel count when no bottleneck is given, as the configuration
        // reader does.
        const int M = a["channels"], N = a.value ("bottleneck", M), K = a["condition_size"];
        const bool l1 = a["layer1x1"]["active"];
        const bool h1 = a.contains ("head1x1") && a["head1x1"]["active"].get<bool>();
        // Zero without a head 1x1; the head matrix then takes the bottleneck as its column count
        // instead.
        const int H = h1 ? a["head1x1"]["out_channels"].get<int>() : 0;
        g.matrix (M, a["input_size"], 1, false);
        const auto kernels = a["kernel_sizes"].get<std::vector<int>>();
        for (size_t j = 0; j < kernels.size(); ++j)
        {
            const int m = gating_factor (a, j);
            // With a bottleneck of 6, a gated layer writes 12 rows here and an ungated one 6. The
            // mixin below must have the same row count, since its output is added to the
            // convolution's.
            g.matrix (N * m, M, kernels[j], true);
            g.matrix (N * m, K, 1, false);
            if (l1)
                g.matrix (M, N, 1, true);
            if (h1)
                g.matrix (H, N, 1, true);
            // The array order is the order in the weight list. Each number is the width of the
            // signal the FiLM acts on: those before the activation see N * m rows, the one after
            // it only N.
            const std::pair<const char*, int> films[] = { { "conv_pre_film", M },           { "conv_post_film", N * m },
                                                          { "input_mixin_pre_film", K },    { "input_mixin_post_film", N * m },
                                                          { "activation_pre_film", N * m }, { "activation_post_film", N },
                                                          { "layer1x1_post_film", M },      { "head1x1_post_film", H } };
            for (const auto& [key, rows] : films)
            {
                // Preset afresh for each key, so that one FiLM's shift cannot carry over to the
                // next.
                bool shift = true;
                if (! film_on (a, key, &shift))
                    continue;
                // A FiLM that follows an inactive 1x1 has no signal to act on and so contributes
                // no weights.
                if ((std::string (key) == "layer1x1_post_film" && ! l1) || (std::string (key) == "head1x1_post_film" && ! h1))
                    continue;
                // A shifted FiLM produces a scale and an offset per channel, hence twice the rows;
                // the columns are the condition size.
                g.matrix (rows * (shift ? 2 : 1), K, 1, true);
            }
        }
        g.matrix (a["head"]["out_channels"], h1 ? H : N, a["head"]["kernel_size"], a["head"]["bias"]);
    }
    g.w.push_back (0.8f); // head scale
    return g.w;
}

// The configuration a general WaveNet of the given widths has.
json sliced_config (json config, const std::vector<int>& widths)
{
    // The configuration came in by value, so these edits leave the caller's full-width one alone.
    // widths needs one entry per array.
    auto& layers = config["layers"];
    for (size_t a = 0; a < layers.size(); ++a)
    {
        json& l = layers[a];
        // M and N are read before the fields below are overwritten; the bottleneck ratio needs the
        // old values.
        const int M = l["channels"], N = l.value ("bottleneck", M), P = widths[a];
        l["channels"] = P;
        // The bottleneck shrinks in proportion, rounded down but never below 1. Channels 4 with
        // bottleneck 6 cut to 2 give 2 * 6 / 4 = 3; channels 8 with bottleneck 4 cut to 1 give 4 /
        // 8 = 0, raised to 1. Without a layer1x1 the bottleneck is the width itself.
        l["bottleneck"] = l["layer1x1"]["active"].get<bool>() ? std::max (1, P * N / M) : P;
        // Each later array is fed by the one before it, so its input narrows with that neighbour.
        // The first array keeps its input size.
        if (a > 0)
            l["input_size"] = widths[a - 1];
        // An array's head output continues in the next array and must match that array's width;
        // the last one keeps the model's output count. Widths {2, 1} thus give array 0 one head
        // output and array 1 two inputs.
        if (a + 1 < layers.size())
            l["head"]["out_channels"] = widths[a + 1];
        l.erase ("slimmable");
    }
    return config;
}

// Drops only the width lists, so the weights designed for the original still fit the result.
json without_slimming (json config)
{
    for (auto& l : config["layers"])
        l.erase ("slimmable");
    return config;
}

// The list has to be strictly ascending and end at the array's channel count; ChecksAndMessages
// pins both rules.
json slimmable (std::vector<int> allowed)
{
    return { { "method", "slice_channels_uniform" }, { "kwargs", { { "allowed_channels", allowed } } } };
}

// Two arrays: gated and plain layers, a wide bottleneck and a shifted FiLM,
// then blended layers with an unshifted FiLM. (An array's head contributions
// continue the previous array's, so only the last array may have a head 1x1.)
json two_array_config()
{
    // The head output of 4 matches the next array's channels. At width 2 the bottleneck becomes 3,
    // so the gated layer's convolution shrinks from 12 rows to 6.
    json a0 = { { "input_size", 1 },
                { "condition_size", 1 },
                { "channels", 4 },
                { "bottleneck", 6 },
                { "head", { { "out_channels", 4 }, { "kernel_size", 1 }, { "bias", true } } },
                { "kernel_sizes", { 2, 3 } },
                { "dilations", { 1, 2 } },
                { "activation", "Tanh" },
                { "gating_mode", { "gated", "none" } },
                { "layer1x1", { { "active", true }, { "groups", 1 } } },
                { "conv_post_film", { { "active", true }, { "shift", true } } },
                { "slimmable", slimmable ({ 2, 4 }) } };
    // One mode string covers both layers. The FiLM without shift has half the rows of a shifted
    // one, so both FiLM layouts are sliced in this configuration.
    json a1 = { { "input_size", 4 },
                { "condition_size", 1 },
                { "channels", 4 },
                { "bottleneck", 4 },
                { "head", { { "out_channels", 1 }, { "kernel_size", 1 }, { "bias", false } } },
                { "kernel_sizes", { 2, 2 } },
                { "dilations", { 1, 4 } },
                { "activation", "Tanh" },
                { "gating_mode", "blended" },
                { "layer1x1", { { "active", true }, { "groups", 1 } } },
                { "activation_post_film", { { "active", true }, { "shift", false } } },
                { "slimmable", slimmable ({ 1, 2, 4 }) } };
    return { { "layers", { a0, a1 } }, { "head_scale", 1.0 } };
}

// One array with gated layers, a head 1x1 and FiLMs at every place.
json head1x1_config()
{
    // The bottleneck does not divide evenly here: width 3 gives 3 * 4 / 6 = 2, and width 2 gives 8
    // / 6, cut to 1. The head 1x1 keeps its 3 outputs at each width.
    json a = { { "input_size", 1 },
               { "condition_size", 1 },
               { "channels", 6 },
               { "bottleneck", 4 },
               { "head", { { "out_channels", 1 }, { "kernel_size", 1 }, { "bias", true } } },
               { "kernel_sizes", { 2, 2 } },
               { "dilations", { 1, 2 } },
               { "activation", "Tanh" },
               { "gating_mode", "gated" },
               { "layer1x1", { { "active", true }, { "groups", 1 } } },
               { "head1x1", { { "active", true }, { "out_channels", 3 }, { "groups", 1 } } },
               { "slimmable", slimmable ({ 2, 3, 6 }) } };
    bool shift = true;
    for (const char* key : { "conv_pre_film", "conv_post_film", "input_mixin_pre_film", "input_mixin_post_film",
                             "activation_pre_film", "activation_post_film", "layer1x1_post_film", "head1x1_post_film" })
    {
        // The shift alternates along the list, so four of the eight FiLMs have an offset half and
        // four do not.
        a[key] = { { "active", true }, { "shift", shift } };
        shift = ! shift;
    }
    return { { "layers", { a } }, { "head_scale", 1.0 } };
}

// One array of `channels` with the given bottleneck and allowed widths.
json one_array_config (int channels, int bottleneck, const json& slim, bool layer1x1 = true, int head_kernel = 1)
{
    // Without a layer1x1 the bottleneck argument is ignored and the channel count used, because
    // nothing would map a different width back to the channels.
    json a = { { "input_size", 1 },
               { "condition_size", 1 },
               { "channels", channels },
               { "bottleneck", layer1x1 ? bottleneck : channels },
               { "head", { { "out_channels", 1 }, { "kernel_size", head_kernel }, { "bias", true } } },
               { "kernel_sizes", { 3, 2 } },
               { "dilations", { 1, 3 } },
               { "activation", "Tanh" },
               { "layer1x1", { { "active", layer1x1 }, { "groups", 1 } } } };
    // A null value leaves the key out altogether, which yields a plain WaveNet configuration.
    if (! slim.is_null())
        a["slimmable"] = slim;
    return { { "layers", { a } }, { "head_scale", 1.0 } };
}

// Loads through the ordinary loader, which also shows that it picks the slimmable class for such a
// configuration, and hands back the same object under its concrete type.
std::unique_ptr<SlimmableWavenet> load_slim (const json& config)
{
    auto model = load (model_file ("WaveNet", config, designed_weights (config)));
    auto* slim = dynamic_cast<SlimmableWavenet*> (model.get());
    if (slim == nullptr)
        throw std::runtime_error ("not a slimmable WaveNet");
    // Ownership is given up only after the cast has succeeded; on the throw above, the first
    // pointer still frees the model. Nothing between the release and the new owner can throw.
    model.release();
    return std::unique_ptr<SlimmableWavenet> (slim);
}

// Both sides of a comparison go through this one function, so they receive the same signal with
// the same call pattern. The caller resets the model for 64 samples first, the largest size
// listed.
std::vector<float> render (nam::DSP& model, const std::vector<float>& x)
{
    return run (model, mono (x), { 64, 1, 37 }, true)[0];
}

struct WidthCase
{
    // Becomes part of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    json config;
    double size;
    // One expected width per layer array, in array order.
    std::vector<int> widths;
};

class SlimmableWidths : public ::testing::TestWithParam<WidthCase>
{
};

// At each size the model equals the general WaveNet of the sliced
// configuration loaded from the generator's weights for it.
TEST_P (SlimmableWidths, EqualsGeneralWaveNetOfSlicedWeights)
{
    const auto& p = GetParam();
    auto slim = load_slim (p.config);
    EXPECT_EQ (slim->GetChannelsForSize (p.size), p.widths);
    // Choosing the size before Reset is allowed: the narrower model is only staged at this point.
    slim->SetSlimmableSize (p.size);
    slim->Reset (48000.0, 64);
    const auto x = noise (500, 12);
    const auto got = render (*slim, x);
    // Read after rendering, because a staged model becomes the active one inside process.
    EXPECT_EQ (slim->GetActiveChannels(), p.widths);

    const json config = sliced_config (p.config, p.widths);
    auto general = load (model_file ("WaveNet", config, designed_weights (config)));
    general->Reset (48000.0, 64);
    const auto expected = render (*general, x);
    // Exact equality without a tolerance: the sliced model has to do the same arithmetic in the
    // same order as the general one.
    EXPECT_EQ (got, expected) << p.name;

    float energy = 0.0f;
    for (float v : got)
        energy += v * v;
    EXPECT_GT (energy, 1e-3f); // a silent model would prove nothing
}

// The widths follow from entry floor (size * count) of each list. At 0.34 the list {2, 4} gives
// 0.68, entry 0, width 2, and {1, 2, 4} gives 1.02, entry 1, width 2. The default list for 4
// channels is 1 to 4, so 0.6 gives 2.4, entry 2, width 3.
INSTANTIATE_TEST_SUITE_P (
    Widths, SlimmableWidths,
    ::testing::Values (WidthCase { "twoArraysFull", two_array_config(), 1.0, { 4, 4 } },
                       WidthCase { "twoArraysSmallest", two_array_config(), 0.0, { 2, 1 } },
                       WidthCase { "twoArraysThird", two_array_config(), 0.34, { 2, 2 } },
                       WidthCase { "twoArraysHalf", two_array_config(), 0.5, { 4, 2 } },
                       WidthCase { "head1x1AndFiLMsSmallest", head1x1_config(), 0.0, { 2 } },
                       WidthCase { "head1x1AndFiLMsMiddle", head1x1_config(), 0.5, { 3 } },
                       WidthCase { "wideBottleneckTo4", one_array_config (8, 16, slimmable ({ 1, 4, 8 })), 0.5, { 4 } },
                       WidthCase { "wideBottleneckTo1", one_array_config (8, 16, slimmable ({ 1, 4, 8 })), 0.0, { 1 } },
                       WidthCase { "narrowBottleneckTo1", one_array_config (8, 4, slimmable ({ 1, 8 })), 0.2, { 1 } },
                       WidthCase { "noLayer1x1", one_array_config (5, 5, slimmable ({ 3, 5 }), false), 0.1, { 3 } },
                       WidthCase { "defaultList", one_array_config (4, 4, { { "method", "slice_channels_uniform" } }), 0.6, { 3 } }),
    [] (const auto& info) { return std::string (info.param.name); });

// At full width the slimmable model is the general WaveNet of the same file.
TEST (SlimmableWavenet, FullWidthIsTheGeneralWaveNet)
{
    // No size is ever set here, so this also pins that a freshly loaded model starts at full
    // width.
    const json config = two_array_config();
    auto slim = load_slim (config);
    auto general = load (model_file ("WaveNet", without_slimming (config), designed_weights (config)));
    slim->Reset (48000.0, 64);
    general->Reset (48000.0, 64);
    const auto x = noise (700, 3);
    EXPECT_EQ (render (*slim, x), render (*general, x));
    EXPECT_EQ (slim->NumOutputChannels(), 1);
}

TEST (SlimmableWavenet, SizesToWidthsAndBreakpoints)
{
    auto slim = load_slim (one_array_config (8, 8, slimmable ({ 2, 4, 8 })));
    // Three entries split the range into thirds: 0.33 * 3 = 0.99 stays at entry 0, while 0.34 * 3
    // = 1.02 reaches entry 1. A size of 1.0 would give entry 3 and is held at the last one. Values
    // outside the range clamp to the nearer end, and NaN takes the smallest width.
    const std::pair<double, int> cases[] = { { 0.0, 2 },  { 0.33, 2 }, { 0.34, 4 },     { 0.66, 4 },
                                             { 0.67, 8 }, { 1.0, 8 },  { 5.0, 8 },      { -1.0, 2 },
                                             { std::nan (""), 2 }, { 1e308, 8 }, { INFINITY, 8 }, { -INFINITY, 2 } };
    for (const auto& [size, width] : cases)
        EXPECT_EQ (slim->GetChannelsForSize (size), std::vector<int> { width }) << size;
    // A list of n entries has breakpoints k / n for k from 1 to n - 1. They are compared exactly,
    // so they must come from that same division.
    EXPECT_EQ (slim->GetSlimmableSizeBreakpoints(), (std::vector<double> { 1.0 / 3.0, 2.0 / 3.0 }));

    auto two = load_slim (two_array_config()); // lists {2, 4} and {1, 2, 4}
    // The arrays' breakpoints are merged in ascending order: 1/2 from the first list, 1/3 and 2/3
    // from the second.
    EXPECT_EQ (two->GetSlimmableSizeBreakpoints(), (std::vector<double> { 1.0 / 3.0, 0.5, 2.0 / 3.0 }));

    auto defaults = load_slim (one_array_config (4, 4, { { "method", "slice_channels_uniform" } }));
    EXPECT_EQ (defaults->GetSlimmableSizeBreakpoints(), (std::vector<double> { 0.25, 0.5, 0.75 }));

    // A list of one entry contributes nothing; an array without a list keeps its width.
    json mixed = two_array_config();
    mixed["layers"][0]["slimmable"] = slimmable ({ 4 });
    auto single = load_slim (mixed);
    EXPECT_EQ (single->GetSlimmableSizeBreakpoints(), (std::vector<double> { 1.0 / 3.0, 2.0 / 3.0 }));
    EXPECT_EQ (single->GetChannelsForSize (0.0), (std::vector<int> { 4, 1 }));
}

TEST (SlimmableWavenet, ChecksAndMessages)
{
    // Yields the message of whatever loading throws, or an empty string when the configuration is
    // accepted.
    const auto fails = [] (const json& config) {
        return message_of ([&] { load (model_file ("WaveNet", config, designed_weights (config))); });
    };
    // A repeated entry counts as unsorted, so the order has to be strict.
    EXPECT_EQ (fails (one_array_config (8, 8, slimmable ({ 4, 4, 8 }))), "SlimmableWavenet: allowed_channels must be sorted ascending");
    EXPECT_EQ (fails (one_array_config (8, 8, slimmable ({ 2, 4 }))),
               "SlimmableWavenet: last allowed_channels entry must equal the full channel count for that array");
    EXPECT_NE (fails (one_array_config (8, 8, slimmable ({ 0, 8 }))), "");

    json head = one_array_config (4, 4, slimmable ({ 2, 4 }));
    head["head"] = { { "channels", 2 }, { "out_channels", 1 }, { "kernel_sizes", { 1 } }, { "activation", "Tanh" } };
    // The designed weights do not cover a post-stack head, so a constant list is used, and only
    // the fact that loading fails is checked, not the wording.
    EXPECT_EQ (message_of ([&] { load (model_file ("WaveNet", head, std::vector<float> (200, 0.1f))); }).empty(), false);

    json second = two_array_config();
    second["layers"][1]["slimmable"] = { { "kwargs", json::object() } };
    // A missing method is reported as an empty name, and a list in the first array does not excuse
    // the second.
    EXPECT_EQ (fails (second), "SlimmableWavenet: unsupported slimmable method ''");

    json mistyped = one_array_config (4, 4, slimmable ({ 2, 4 }));
    mistyped["layers"][0]["slimmable"]["kwargs"]["allowed_channels"] = { 2, "4" };
    // The JSON library's own type error comes through unchanged. The weights are designed from the
    // same shape without a list.
    EXPECT_THROW (load (model_file ("WaveNet", mistyped, designed_weights (one_array_config (4, 4, json())))),
                  json::type_error);
    json null_list = one_array_config (4, 4, slimmable ({ 2, 4 }));
    null_list["layers"][0]["slimmable"]["kwargs"]["allowed_channels"] = nullptr;
    // A second array with a list of its own keeps the model slimmable. The next two lines join
    // them up: 4 channels into it, and a head output of 1 to match its width.
    null_list["layers"].push_back (one_array_config (1, 1, slimmable ({ 1 }))["layers"][0]);
    null_list["layers"][1]["input_size"] = 4;
    null_list["layers"][0]["head"]["out_channels"] = 1;
    EXPECT_EQ (fails (null_list), ""); // the null list keeps array 0 at full width

    // Built directly: lists that do not match the arrays, all empty, a post-stack head.
    const json plain = one_array_config (4, 4, json());
    // Calling the constructor with parsed layers reaches its own checks without going through the
    // loader.
    const auto parsed = nam::wavenet::parse_config_json (plain, 48000.0);
    const auto weights = designed_weights (plain);
    EXPECT_EQ (message_of ([&] { SlimmableWavenet (parsed.layers, {}, 1, 1.0f, false, json(), weights, 48000.0); }),
               "SlimmableWavenet: per_array_allowed_channels size must match number of layer arrays");
    EXPECT_EQ (message_of ([&] { SlimmableWavenet (parsed.layers, { {} }, 1, 1.0f, false, json(), weights, 48000.0); }),
               "SlimmableWavenet: at least one layer array must have allowed_channels");
    EXPECT_EQ (message_of ([&] { SlimmableWavenet (parsed.layers, { { 4 } }, 1, 1.0f, true, json(), weights, 48000.0); }),
               "SlimmableWavenet: post-stack head is not supported");
    // The full-width model checks the weights.
    EXPECT_NE (message_of ([&] {
                   // Dropping the last value leaves the list one short.
                   SlimmableWavenet (parsed.layers, { { 4 } }, 1, 1.0f, false, json(),
                                     std::vector<float> (weights.begin(), weights.end() - 1), 48000.0);
               }),
               "");
}

// A head kernel longer than 1 cannot be sliced: any narrower size throws and
// the model goes on at the width it has.
TEST (SlimmableWavenet, UnsliceableArrayRunsOnlyAtFullWidth)
{
    const json config = one_array_config (4, 4, slimmable ({ 2, 4 }), true, 16);
    auto slim = load_slim (config);
    slim->Reset (48000.0, 64);
    // The error comes out of SetSlimmableSize on the calling thread, before anything is staged, so
    // processing never meets it.
    EXPECT_EQ (message_of ([&] { slim->SetSlimmableSize (0.0); }),
               "SlimmableWavenet: head rechannel kernel_size must be 1 (slimming with head kernel_size > 1 is not "
               "implemented)");
    EXPECT_FALSE (slim->HasPendingModel());
    EXPECT_NO_THROW (slim->SetSlimmableSize (1.0));
    auto general = load (model_file ("WaveNet", without_slimming (config), designed_weights (config)));
    general->Reset (48000.0, 64);
    const auto x = noise (300, 1);
    // Matching output shows that the refused call left the running model as it was.
    EXPECT_EQ (render (*slim, x), render (*general, x));

}

TEST (SlimmableWavenet, StagingAndHandOver)
{
    const json config = two_array_config();
    const auto x = noise (300, 5);
    auto full = load (model_file ("WaveNet", without_slimming (config), designed_weights (config)));
    full->Reset (48000.0, 64);
    const auto full_out = render (*full, x);

    // A size staged and then undone before any process: the full width runs.
    auto slim = load_slim (config);
    slim->Reset (48000.0, 64);
    slim->SetSlimmableSize (0.0);
    EXPECT_TRUE (slim->HasPendingModel());
    // Returning to the width that is already active cancels the staged model instead of staging
    // another.
    slim->SetSlimmableSize (1.0);
    EXPECT_FALSE (slim->HasPendingModel());
    EXPECT_EQ (render (*slim, x), full_out);

    // The rebuilt model already has the recorded rate and block size when staged;
    // the slimmable model itself reports the block size it was reset for.
    auto other = load_slim (config);
    // Reset comes before the size change here, so the recorded rate and block size have to reach a
    // model built afterwards.
    other->Reset (44100.0, 256);
    EXPECT_EQ (other->GetMaxBufferSize(), 256);
    EXPECT_EQ (other->GetExternalSampleRate(), 44100.0);
    other->SetSlimmableSize (0.0);
    std::vector<float> block (16, 0.1f);
    float* ptr = block.data();
    // This call performs the hand-over; the checks below look at the new active model, which never
    // had a Reset of its own from the test.
    other->process (&ptr, &ptr, 16);
    ASSERT_NE (other->GetActiveModel(), nullptr);
    EXPECT_EQ (other->GetActiveModel()->GetExpectedSampleRate(), 44100.0);
    EXPECT_EQ (other->GetActiveModel()->GetMaxBufferSize(), 256);
    EXPECT_EQ (other->GetActiveChannels(), (std::vector<int> { 2, 1 }));
}

// The audio processor's sequence, then the hand-over on a processing thread:
// no allocation there, and the replaced full-width model is still alive when
// that thread is done; the control side frees it.
TEST (SlimmableWavenet, ReplacedModelIsFreedOffTheProcessingThread)
{
    auto slim = load_slim (two_array_config());
    slim->SetSlimmableSize (0.0);
    slim->SetPrewarmOnReset (false);
    slim->Reset (48000.0, 64);
    slim->prewarm();
    // A weak pointer observes the full-width model without keeping it alive, so expired() tells
    // exactly when it is destroyed.
    const std::weak_ptr<const nam::DSP> full = slim->WatchActiveModel();
    ASSERT_FALSE (full.expired());

    std::size_t allocations = 0;
    std::thread audio ([&] {
        // Allocated before the scope opens, so that only the process calls are counted.
        std::vector<float> block = noise (64, 3);
        kelpwire::test::AllocationScope scope;
        for (int i = 0; i < 4; ++i)
        {
            float* ptr = block.data();
            slim->process (&ptr, &ptr, 64);
        }
        // A plain variable is enough, since the main thread reads it only after join.
        allocations = scope.count();
    });
    audio.join();
    // Where allocations cannot be counted the number means nothing, so the check is skipped.
    if (kelpwire::test::allocationCountingAvailable())
    {
        EXPECT_EQ (allocations, 0u);
    }
    EXPECT_EQ (slim->GetActiveChannels(), (std::vector<int> { 2, 1 }));
    EXPECT_FALSE (full.expired()); // handed back, not freed by the processing thread
    // The control thread drops the last reference here, which makes the weak pointer expire.
    slim->ReleaseRetiredModel();
    EXPECT_TRUE (full.expired());
}

// Sizes changed over and over while another thread processes.
TEST (SlimmableWavenet, HandOversRaceARunningProcess)
{
    auto slim = load_slim (two_array_config());
    slim->Reset (48000.0, 64);
    std::atomic<bool> stop { false };
    std::atomic<long> blocks { 0 };
    std::thread audio ([&] {
        std::vector<float> block = noise (64, 9);
        while (! stop.load())
        {
            float* ptr = block.data();
            slim->process (&ptr, &ptr, 64);
            // The output is fed back as the next input. tanh keeps it within 0.5 either way and a
            // non-finite sample becomes 0, so the loop cannot run away however often the model
            // changes.
            for (auto& v : block)
                v = std::isfinite (v) ? 0.5f * std::tanh (v) : 0.0f;
            // Counted after process has returned, so the main thread can tell that whole blocks
            // went by.
            blocks.fetch_add (1);
        }
    });
    // In turn these give {2, 1}, {2, 2}, {4, 2}, {4, 4}, {2, 1} and {4, 4}, so each step asks for
    // a different pair than the one before.
    const double sizes[] = { 0.0, 0.4, 0.5, 1.0, 0.2, 0.7 };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (400);
    for (int i = 0; std::chrono::steady_clock::now() < deadline; ++i)
        slim->SetSlimmableSize (sizes[i % 6]);
    slim->SetSlimmableSize (0.5);
    const long seen = blocks.load();
    // A block already under way when the last size was set may have missed it. Waiting for three
    // more guarantees that at least one process call began afterwards and could take over the
    // staged model.
    while (blocks.load() < seen + 3)
        std::this_thread::yield();
    stop.store (true);
    audio.join();
    EXPECT_FALSE (slim->HasPendingModel());
    EXPECT_EQ (slim->GetActiveChannels(), (std::vector<int> { 4, 2 }));
}
} // namespace
