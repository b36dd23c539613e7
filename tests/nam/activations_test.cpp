// Activation functions: configuration forms, values against formulas computed
// here in double precision, the name map and its switches, and thread safety
// of the switches against concurrent model builds.

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "nam/activations.h"
#include "alloc_counter.h"

namespace
{
using nam::activations::Activation;
using nam::activations::ActivationConfig;
using nam::activations::ActivationType;
using json = nlohmann::json;

// Leaves the process-wide switches as they are at start-up.
struct RegistryRestorer
{
    // Runs on early exits too, such as a failed ASSERT or an exception, so a broken test does not
    // pass its switches on to the next. It calls the disable functions even for switches the test
    // never turned on.
    ~RegistryRestorer()
    {
        Activation::disable_fast_tanh();
        Activation::disable_lut ("Tanh");
        Activation::disable_lut ("Sigmoid");
        Activation::disable_lut ("SiLU");
    }
};

// Takes x by value and treats it as a run of length one, so the caller's number stays unchanged
// and a PReLU with several slopes uses its first.
float apply_one (const Activation::Ptr& a, float x)
{
    a->apply (&x, 1);
    return x;
}

TEST (ActivationConfigTest, StringNamesGiveTheirTypes)
{
    // Twelve names lead to eleven types, as LeakyHardtanh is accepted in two spellings.
    const std::pair<const char*, ActivationType> cases[] = {
        { "Tanh", ActivationType::Tanh },           { "Hardtanh", ActivationType::Hardtanh },
        { "Fasttanh", ActivationType::Fasttanh },   { "ReLU", ActivationType::ReLU },
        { "LeakyReLU", ActivationType::LeakyReLU }, { "PReLU", ActivationType::PReLU },
        { "Sigmoid", ActivationType::Sigmoid },     { "SiLU", ActivationType::SiLU },
        { "Hardswish", ActivationType::Hardswish }, { "LeakyHardtanh", ActivationType::LeakyHardtanh },
        { "LeakyHardTanh", ActivationType::LeakyHardtanh }, { "Softsign", ActivationType::Softsign },
    };
    for (const auto& [name, type] : cases)
    {
        const auto c = ActivationConfig::from_json (json (name));
        EXPECT_EQ (c.type, type) << name;
        // The string form leaves the optional parameters empty, even for LeakyReLU, whose object
        // form fills in a slope of 0.01.
        EXPECT_FALSE (c.negative_slope || c.negative_slopes || c.min_val || c.max_val || c.min_slope || c.max_slope)
            << name;
        // The object form without parameters names the same type.
        EXPECT_EQ (ActivationConfig::from_json (json { { "type", name } }).type, type) << name;
    }
}

TEST (ActivationConfigTest, BadEntriesAreRefusedWithTheirMessages)
{
    // Names are case-sensitive, and a value that is neither string nor object is refused before
    // any name lookup. For the empty object only the missing key's name is expected in the
    // message.
    const std::pair<json, std::string> cases[] = {
        { json ("tanh"), "Unknown activation type: tanh" },
        { json ("RELU"), "Unknown activation type: RELU" },
        { json { { "type", "Swish" } }, "Unknown activation type: Swish" },
        { json (3), "Invalid activation config: expected string or object" },
        { json::array ({ "Tanh" }), "Invalid activation config: expected string or object" },
        { json(), "Invalid activation config: expected string or object" },
        { json (true), "Invalid activation config: expected string or object" },
        { json::object(), "type" },
        { json { { "type", "PReLU" }, { "negative_slopes", json::array() } }, "negative_slopes must not be empty" },
    };
    for (const auto& [entry, message] : cases)
    {
        try
        {
            // Catching std::exception covers the JSON library's errors as well as the parser's
            // own. ADD_FAILURE does not stop the loop, so the remaining entries are still tried.
            ActivationConfig::from_json (entry);
            ADD_FAILURE() << entry.dump() << " was accepted";
        }
        catch (const std::exception& e)
        {
            EXPECT_NE (std::string (e.what()).find (message), std::string::npos) << entry.dump() << ": " << e.what();
        }
    }
    // A parameter of the wrong JSON type fails with the library's type error.
    EXPECT_THROW (ActivationConfig::from_json (json { { "type", "LeakyReLU" }, { "negative_slope", "x" } }),
                  nlohmann::json::type_error);
}

TEST (ActivationConfigTest, ObjectParametersAndDefaults)
{
    const auto leaky = ActivationConfig::from_json (json { { "type", "LeakyReLU" } });
    // ASSERT ends the test here if the slope is missing, since dereferencing an empty optional on
    // the next line would be undefined.
    ASSERT_TRUE (leaky.negative_slope);
    EXPECT_EQ (*leaky.negative_slope, 0.01f);
    EXPECT_EQ (*ActivationConfig::from_json (json { { "type", "LeakyReLU" }, { "negative_slope", 0.3 } }).negative_slope,
               0.3f);

    // When both keys are present the single slope wins and the list is dropped.
    const auto both = ActivationConfig::from_json (
        json { { "type", "PReLU" }, { "negative_slope", 0.2 }, { "negative_slopes", { 0.1, 0.3 } } });
    EXPECT_EQ (both.negative_slope.value_or (0), 0.2f);
    EXPECT_FALSE (both.negative_slopes);
    const auto list = ActivationConfig::from_json (json { { "type", "PReLU" }, { "negative_slopes", { 0.1, 0.3 } } });
    ASSERT_TRUE (list.negative_slopes);
    EXPECT_EQ (*list.negative_slopes, (std::vector<float> { 0.1f, 0.3f }));
    // A bare PReLU stays without a slope at this stage; its 0.01 takes effect when the activation
    // is built, as the PReLU slope test checks.
    const auto bare = ActivationConfig::from_json (json { { "type", "PReLU" } });
    EXPECT_FALSE (bare.negative_slope || bare.negative_slopes);

    // One key is given and the other three take their defaults. value_or (0) turns an absent field
    // into an ordinary mismatch, because none of the expected values is 0.
    const auto lht = ActivationConfig::from_json (json { { "type", "LeakyHardtanh" }, { "max_val", 2.0 } });
    EXPECT_EQ (lht.min_val.value_or (0), -1.0f);
    EXPECT_EQ (lht.max_val.value_or (0), 2.0f);
    EXPECT_EQ (lht.min_slope.value_or (0), 0.01f);
    EXPECT_EQ (lht.max_slope.value_or (0), 0.01f);

    // Other types ignore other keys.
    const auto tanh = ActivationConfig::from_json (json { { "type", "Tanh" }, { "negative_slope", 5 } });
    EXPECT_FALSE (tanh.negative_slope);
}

// Builds each function by name, thus with default parameters, and compares it with a
// double-precision formula. Fasttanh is left out because it is an approximation with a test of its
// own.
TEST (ActivationValuesTest, FunctionsMatchTheirFormulas)
{
    struct Case
    {
        const char* name;
        double (*f) (double);
        // Absolute part of the allowed error; the comparison adds 1e-7 of the expected magnitude.
        // ReLU has 0 here, so at 9 it may still differ by 9e-7, while at negative inputs it must
        // give exactly 0.
        double tolerance;
    };
    // The leaky forms continue with slope 0.01 past their corner: LeakyHardtanh at 9 gives (9 - 1)
    // * 0.01 + 1 = 1.08, and at -7.5 it gives -1.065.
    const Case cases[] = {
        { "Tanh", [] (double x) { return std::tanh (x); }, 2e-7 },
        { "Hardtanh", [] (double x) { return std::min (1.0, std::max (-1.0, x)); }, 0 },
        { "ReLU", [] (double x) { return x > 0 ? x : 0.0; }, 0 },
        { "LeakyReLU", [] (double x) { return x > 0 ? x : 0.01 * x; }, 1e-7 },
        { "Sigmoid", [] (double x) { return 1.0 / (1.0 + std::exp (-x)); }, 2e-7 },
        { "SiLU", [] (double x) { return x / (1.0 + std::exp (-x)); }, 1e-6 },
        { "Softsign", [] (double x) { return x / (1.0 + std::fabs (x)); }, 2e-7 },
        { "Hardswish", [] (double x) { return x * std::min (6.0, std::max (0.0, x + 3.0)) / 6.0; }, 1e-6 },
        { "LeakyHardtanh",
          [] (double x) { return x < -1 ? (x + 1) * 0.01 - 1 : x > 1 ? (x - 1) * 0.01 + 1 : x; }, 1e-6 },
        { "PReLU", [] (double x) { return x > 0 ? x : 0.01 * x; }, 1e-7 },
    };
    // Includes the corners where a formula changes branch: 0 for the ReLU family, -1 and 1 for the
    // hard tangents, -3 and 3 for Hardswish.
    const float xs[] = { -7.5f, -3.0f, -2.0f, -1.0f, -0.25f, 0.0f, 0.3f, 1.0f, 2.0f, 3.0f, 4.0f, 9.0f };
    for (const auto& c : cases)
    {
        const auto a = Activation::get_activation (std::string (c.name));
        ASSERT_TRUE (a) << c.name;
        for (float x : xs)
            EXPECT_NEAR (apply_one (a, x), c.f (x), c.tolerance + 1e-7 * std::fabs (c.f (x))) << c.name << " at " << x;
    }
    // An unknown name gives an empty pointer here, whereas ActivationConfig::from_json throws for
    // one.
    EXPECT_FALSE (Activation::get_activation (std::string ("Nope")));
}

TEST (ActivationValuesTest, EdgePointsNamedForEachFunction)
{
    const auto hs = Activation::get_activation (std::string ("Hardswish"));
    EXPECT_EQ (apply_one (hs, -3.0f), 0.0f);
    // At 3 the clamped factor x + 3 just reaches 6, so the curve meets the identity: 3 * 6 / 6 =
    // 3. The constant is one sixth as a float.
    EXPECT_EQ (apply_one (hs, 3.0f), 3.0f * 6.0f * 0.166666672f);
    EXPECT_EQ (apply_one (hs, -4.0f), 0.0f);

    const auto lht = Activation::get_activation (std::string ("LeakyHardtanh"));
    // (2 - 1) * 0.01 + 1 = 1.01, and on the other side (-3 + 1) * 0.01 - 1 = -1.02.
    EXPECT_FLOAT_EQ (apply_one (lht, 2.0f), 1.01f);
    EXPECT_FLOAT_EQ (apply_one (lht, -3.0f), -1.02f);
    EXPECT_EQ (apply_one (lht, 0.5f), 0.5f);

    // Only the lower bound and the upper slope are set; the upper bound acts as 1 and the lower
    // slope as 0.01. So -3 gives (-3 + 2) * 0.01 - 2 = -2.01, and 3 gives (3 - 1) * 0.5 + 1 = 2.
    ActivationConfig custom = ActivationConfig::simple (ActivationType::LeakyHardtanh);
    custom.min_val = -2.0f;
    custom.max_slope = 0.5f;
    const auto lht2 = Activation::get_activation (custom);
    EXPECT_FLOAT_EQ (apply_one (lht2, -3.0f), -2.01f);
    EXPECT_FLOAT_EQ (apply_one (lht2, 3.0f), 2.0f);
}

TEST (ActivationValuesTest, FastTanhIsTheRationalApproximation)
{
    const auto fast = Activation::get_activation (std::string ("Fasttanh"));
    EXPECT_EQ (apply_one (fast, 0.0f), 0.0f);
    EXPECT_NEAR (apply_one (fast, 1.0f), 0.761843, 1e-6);
    // The approximation overshoots 1 here, so code using it must not count on an output within -1
    // to 1.
    EXPECT_NEAR (apply_one (fast, 10.0f), 1.00033, 1e-5);
    // Not clamped: tends to 0.821226656 / 0.814642727 for very large inputs.
    EXPECT_NEAR (apply_one (fast, 1e6f), 0.821226656 / 0.814642727, 1e-5);
    for (float x : { 0.1f, 0.5f, 1.0f, 2.5f, 7.0f, 30.0f })
    {
        // Compared exactly: the sign must not affect the rounding of the magnitude.
        EXPECT_EQ (apply_one (fast, -x), -apply_one (fast, x)) << x;
        // Close to the exact tangent over the useful range.
        if (x <= 7.0f)
        {
            // The check stops at 7 because the limit for large inputs, about 1.0081, lies further
            // from 1 than this tolerance.
            EXPECT_NEAR (apply_one (fast, x), std::tanh (x), 5e-3) << x;
        }
    }
    // The free function and the activation object must agree to the last bit.
    EXPECT_EQ (nam::activations::fast_tanh (1.0f), apply_one (fast, 1.0f));
}

TEST (ActivationValuesTest, PReLUSlopesPerRunIndexAndPerRow)
{
    ActivationConfig config = ActivationConfig::simple (ActivationType::PReLU);
    config.negative_slopes = std::vector<float> { 0.1f, 0.2f };
    const auto prelu = Activation::get_activation (config);

    // In a plain run the slope index is the position modulo the number of slopes, so positions 0
    // and 2 use 0.1 while 1 and 3 use 0.2. The positive value passes unchanged.
    float run[] = { -1.0f, -1.0f, -1.0f, -1.0f, 3.0f };
    prelu->apply (run, 5);
    EXPECT_FLOAT_EQ (run[0], -0.1f);
    EXPECT_FLOAT_EQ (run[1], -0.2f);
    EXPECT_FLOAT_EQ (run[2], -0.1f);
    EXPECT_FLOAT_EQ (run[3], -0.2f);
    EXPECT_EQ (run[4], 3.0f);

    // Whole matrix: the slope follows the row (channel), whatever the column.
    Eigen::MatrixXf m (2, 3);
    // The comma initialiser fills row by row, though Eigen stores this matrix by column. Row 0 is
    // -1, -2, 4 with slope 0.1, and row 1 is -3, 5, -6 with slope 0.2.
    m << -1, -2, 4, -3, 5, -6;
    prelu->apply (m);
    Eigen::MatrixXf expected (2, 3);
    expected << -0.1f, -0.2f, 4, -0.6f, 5, -1.2f;
    EXPECT_TRUE (m.isApprox (expected)) << m;

    // More rows than slopes wrap around instead of reading past the list.
    Eigen::MatrixXf tall = -Eigen::MatrixXf::Ones (3, 1);
    // Three rows share two slopes, so row 2 goes back to slope 0: -1 * 0.1 = -0.1.
    prelu->apply (tall);
    EXPECT_FLOAT_EQ (tall (2, 0), -0.1f);

    // One slope given as negative_slope, and the 0.01 default.
    ActivationConfig single = ActivationConfig::simple (ActivationType::PReLU);
    single.negative_slope = 0.5f;
    EXPECT_FLOAT_EQ (apply_one (Activation::get_activation (single), -2.0f), -1.0f);
    EXPECT_FLOAT_EQ (apply_one (Activation::get_activation (ActivationConfig::simple (ActivationType::PReLU)), -2.0f),
                     -0.02f);
    // Wrapping an index needs at least one slope, so the constructor itself refuses an empty list,
    // independently of the check made when parsing JSON.
    EXPECT_THROW (nam::activations::ActivationPReLU (std::vector<float> {}), std::invalid_argument);
}

TEST (ActivationValuesTest, MatrixFormsApplyToEveryValueWithoutAllocating)
{
    // Comes first because a count of zero proves something only while allocations are really being
    // counted.
    KELPWIRE_REQUIRE_ALLOCATION_COUNTER();
    const auto relu = Activation::get_activation (std::string ("ReLU"));
    ActivationConfig config = ActivationConfig::simple (ActivationType::PReLU);
    config.negative_slopes = std::vector<float> { 0.1f, 0.2f, 0.3f };
    const auto prelu = Activation::get_activation (config);
    // The matrix and both activations are created before the counting scope opens, since building
    // them may allocate.
    Eigen::MatrixXf m = -Eigen::MatrixXf::Ones (3, 8);
    {
        kelpwire::test::AllocationScope scope;
        prelu->apply (m);
        // Columns 0 to 3 pass through PReLU a second time. As there are three rows and three
        // slopes, position modulo 3 is again the row, so both forms pick the same slope.
        prelu->apply (m.leftCols (4));
        relu->apply (m.block (0, 4, 3, 4));
        EXPECT_EQ (scope.count(), 0u);
    }
    // Columns 0..3: matrix form, then run form over 12 contiguous values.
    EXPECT_FLOAT_EQ (m (2, 0), -0.3f * 0.3f);
    // Row 1 of column 1 is position 4 in the run, and 4 modulo 3 selects slope 0.2, giving -1 *
    // 0.2 * 0.2 = -0.04.
    EXPECT_FLOAT_EQ (m (1, 1), -0.2f * 0.2f);
    // Columns 4..7 went through ReLU after the matrix form.
    EXPECT_EQ (m (0, 5), 0.0f);
}

// Configurations without parameters share one instance per type, while a given slope makes a new
// object on each call, so one model's slope cannot reach another's.
TEST (ActivationRegistryTest, SharedAndNewInstances)
{
    const auto t1 = Activation::get_activation (ActivationConfig::simple (ActivationType::Tanh));
    const auto t2 = Activation::get_activation (ActivationConfig::simple (ActivationType::Tanh));
    EXPECT_EQ (t1.get(), t2.get());
    EXPECT_EQ (Activation::get_activation (ActivationConfig::simple (ActivationType::LeakyReLU)).get(),
               Activation::get_activation (std::string ("LeakyReLU")).get());
    ActivationConfig sloped = ActivationConfig::simple (ActivationType::LeakyReLU);
    sloped.negative_slope = 0.2f;
    // Both pointers are kept alive for the comparison; if the first object were freed, the second
    // could reuse its address and look identical.
    const auto a = Activation::get_activation (sloped), b = Activation::get_activation (sloped);
    EXPECT_NE (a.get(), b.get());
    EXPECT_FLOAT_EQ (apply_one (a, -1.0f), -0.2f);
    auto outside = ActivationConfig::simple (ActivationType::Tanh);
    // A type value that matches no known activation yields an empty pointer instead of an
    // exception.
    outside.type = static_cast<ActivationType> (11);
    EXPECT_FALSE (Activation::get_activation (outside));
}

TEST (ActivationRegistryTest, FastTanhSwitchChangesLaterBuildsOnly)
{
    RegistryRestorer restore;
    const auto before = Activation::get_activation (ActivationConfig::simple (ActivationType::Tanh));
    const auto fast = Activation::get_activation (std::string ("Fasttanh"));
    // Relies on earlier tests having put the process-wide flag back.
    EXPECT_FALSE (Activation::using_fast_tanh.load());

    Activation::enable_fast_tanh();
    EXPECT_TRUE (Activation::using_fast_tanh.load());
    // With the switch on, a request for Tanh returns the very object registered as Fasttanh, so
    // comparing addresses is enough.
    EXPECT_EQ (Activation::get_activation (ActivationConfig::simple (ActivationType::Tanh)).get(), fast.get());
    // The repeated call must not record the fast version as the one to restore; the check after
    // disabling would then find the wrong object.
    Activation::enable_fast_tanh(); // a second call changes nothing
    EXPECT_EQ (Activation::get_activation (std::string ("Tanh")).get(), fast.get());
    // A model built before keeps the exact tangent.
    EXPECT_FLOAT_EQ (apply_one (before, 1.0f), std::tanh (1.0f));

    Activation::disable_fast_tanh();
    EXPECT_FALSE (Activation::using_fast_tanh.load());
    EXPECT_EQ (Activation::get_activation (std::string ("Tanh")).get(), before.get());
    // Disabling again (nothing switched) keeps the exact tangent.
    Activation::disable_fast_tanh();
    EXPECT_EQ (Activation::get_activation (std::string ("Tanh")).get(), before.get());
}

TEST (ActivationRegistryTest, LookupTables)
{
    RegistryRestorer restore;
    const auto exact = Activation::get_activation (std::string ("Tanh"));
    // Three entries over -1 to 1 sit at -1, 0 and 1. An input of 0.5 is interpolated halfway
    // between the last two, giving about 0.381 where the exact tangent is 0.462, so the check can
    // tell table from function.
    Activation::enable_lut ("Tanh", -1.0f, 1.0f, 3);
    const auto table = Activation::get_activation (std::string ("Tanh"));
    EXPECT_NE (table.get(), exact.get());
    EXPECT_FLOAT_EQ (apply_one (table, 0.5f), std::tanh (0.0f) + (std::tanh (1.0f) - std::tanh (0.0f)) * 0.5f);
    // Inputs outside the table's range take the nearest end entry and are not extrapolated.
    EXPECT_FLOAT_EQ (apply_one (table, 5.0f), std::tanh (1.0f));
    EXPECT_FLOAT_EQ (apply_one (table, -5.0f), std::tanh (-1.0f));
    Activation::disable_lut ("Tanh");
    // Disabling brings back the original shared instance, not merely an equivalent one.
    EXPECT_EQ (Activation::get_activation (std::string ("Tanh")).get(), exact.get());

    // 1025 entries over a width of 16 are 1/64 apart, fine enough for the small tolerances below.
    // This table and the SiLU one stay on until restore is destroyed.
    Activation::enable_lut ("Sigmoid", -8.0f, 8.0f, 1025);
    EXPECT_NEAR (apply_one (Activation::get_activation (std::string ("Sigmoid")), 0.3f), 1.0 / (1.0 + std::exp (-0.3)),
                 1e-4);
    Activation::enable_lut ("SiLU", -8.0f, 8.0f, 1025);
    EXPECT_NEAR (apply_one (Activation::get_activation (std::string ("SiLU")), 1.3f), 1.3 / (1.0 + std::exp (-1.3)),
                 1e-3);

    // Covers an unsupported function in both directions, a table with too few entries, and a range
    // of zero width, which leaves no spacing to interpolate over.
    const std::pair<std::function<void()>, std::string> errors[] = {
        { [] { Activation::enable_lut ("ReLU", -1, 1, 10); },
          "Tried to enable LUT for a function other than Tanh, Sigmoid, or SiLU" },
        { [] { Activation::disable_lut ("ReLU"); },
          "Tried to disable LUT for a function other than Tanh, Sigmoid, or SiLU" },
        { [] { Activation::enable_lut ("Tanh", -1, 1, 0); }, "at least 2 entries" },
        { [] { Activation::enable_lut ("Tanh", 1, 1, 8); }, "maximum above its minimum" },
    };
    for (const auto& [call, message] : errors)
    {
        try
        {
            call();
            ADD_FAILURE() << "no exception for " << message;
        }
        catch (const std::exception& e)
        {
            EXPECT_NE (std::string (e.what()).find (message), std::string::npos) << e.what();
        }
    }
    // A refused table leaves the entry as it was.
    EXPECT_EQ (Activation::get_activation (std::string ("Tanh")).get(), exact.get());
}

// The switches may run on a preparing thread while another thread builds
// models: every build must see either the exact or the fast tangent, never a
// half-changed map, and the flag must be readable at any time.
TEST (ActivationRegistryTest, SwitchesAreSafeAgainstConcurrentBuilds)
{
    RegistryRestorer restore;
    // These raw addresses are only compared, never dereferenced; they identify the two shared
    // instances a lookup of Tanh may return.
    const Activation* exact = Activation::get_activation (std::string ("Tanh")).get();
    const Activation* fast = Activation::get_activation (std::string ("Fasttanh")).get();
    std::atomic<bool> stop { false };
    // Builder threads only count mismatches here, and the main thread judges the total after
    // joining them.
    std::atomic<int> bad { 0 };
    std::vector<std::thread> builders;
    // The builders look up Tanh without pause while the main thread flips the switch, so lookups
    // can fall at any point of a change.
    for (int t = 0; t < 3; ++t)
        builders.emplace_back ([&] {
            while (! stop.load())
            {
                const auto a = Activation::get_activation (ActivationConfig::simple (ActivationType::Tanh));
                // An empty pointer counts as bad too, since it equals neither address.
                if (a.get() != exact && a.get() != fast)
                    ++bad;
                (void) Activation::using_fast_tanh.load();
            }
        });
    // Each round ends with the switch off, so the last lookup of the test must find the exact
    // tangent again.
    for (int i = 0; i < 2000; ++i)
    {
        Activation::enable_fast_tanh();
        Activation::disable_fast_tanh();
    }
    // Must be set before the joins, because the builders loop until they see it.
    stop = true;
    for (auto& t : builders)
        t.join();
    EXPECT_EQ (bad.load(), 0);
    EXPECT_EQ (Activation::get_activation (std::string ("Tanh")).get(), exact);
}
} // namespace
