// The LSTM model: designed-weight fixtures with outputs worked out by hand,
// random stacks against a re-computation in double precision with the
// standard functions, block-split invariance, the fast-tanh switch taking
// effect on models already built, prewarm counts, errors and allocation-free
// processing.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nam/activations.h"
#include "nam/lstm.h"
#include "alloc_counter.h"
#include "arch_test_support.h"

namespace
{
using namespace arch_test;

// Channel counts are left out, so models built from this use the loader's defaults; the test with
// two outputs adds out_channels itself.
json lstm_config (int layers, int input, int hidden)
{
    return { { "num_layers", layers }, { "input_size", input }, { "hidden_size", hidden } };
}

// A stack re-computed sample by sample from the weights in file order.
class Reference
{
public:
    // Weights are read strictly in sequence: for each layer the matrix row by row, 4H biases, H
    // initial hidden values and H initial cell values, then after the last layer the head weights
    // and the head bias. A list that is too short throws from at(); extra entries are ignored.
    // Only the first layer takes the outside input, and later ones take the H hidden values of the
    // layer below.
    Reference (int layers, int input, int hidden, const std::vector<float>& w, bool fast = false)
        : fast_tanh (fast), H (hidden)
    {
        size_t at = 0;
        const auto next = [&] { return (double) w.at (at++); };
        for (int l = 0; l < layers; ++l)
        {
            Layer layer;
            layer.I = l == 0 ? input : hidden;
            layer.W.assign ((size_t) (4 * H), std::vector<double> ((size_t) (layer.I + H)));
            for (auto& row : layer.W)
                for (auto& v : row)
                    v = next();
            layer.b.resize ((size_t) (4 * H));
            for (auto& v : layer.b)
                v = next();
            layer.h.resize ((size_t) H);
            for (auto& v : layer.h)
                v = next();
            layer.c.resize ((size_t) H);
            for (auto& v : layer.c)
                v = next();
            stack.push_back (layer);
        }
        head.resize ((size_t) H);
        for (auto& v : head)
            v = next();
        bias = next();
    }

    // The approximation is called with a float, so the argument is narrowed first; the standard
    // path stays in double.
    double tanh (double x) const { return fast_tanh ? nam::activations::fast_tanh ((float) x) : std::tanh (x); }
    // Both forms are the same function on paper, since 1 / (1 + exp(-x)) = 0.5 * (tanh(x / 2) +
    // 1). In fast mode the gates go through the approximate tanh, so they carry its error too. At
    // x = 0 the standard form gives 0.5.
    double sigma (double x) const { return fast_tanh ? 0.5 * (tanh (0.5 * x) + 1.0) : 1.0 / (1.0 + std::exp (-x)); }

    // Advances the stack by one sample and returns the output. The states live in the layers, so
    // samples must be fed in order, each once, and a new run needs a new object.
    double step (double x)
    {
        // Without layers the input comes back untouched, and the head and its bias play no part.
        if (stack.empty())
            return x;
        // Holds the input of the current layer: a single value for the first, which makes this
        // usable only for an input size of 1, then the hidden values of the layer just computed.
        std::vector<double> in { x };
        for (auto& L : stack)
        {
            // A copy of the input followed by the layer's previous hidden values. The sums below
            // use only this copy, so they see the state of the sample before.
            std::vector<double> xh = in;
            xh.insert (xh.end(), L.h.begin(), L.h.end());
            std::vector<double> z ((size_t) (4 * H));
            for (int r = 0; r < 4 * H; ++r)
            {
                double s = L.b[(size_t) r];
                for (size_t k = 0; k < xh.size(); ++k)
                    s += L.W[(size_t) r][k] * xh[k];
                z[(size_t) r] = s;
            }
            // The 4H sums lie in groups of H: input gate, forget gate, candidate, output gate.
            // With H = 2, unit 1 uses entries 1, 3, 5 and 7. The forget gate scales the old cell
            // and the input gate scales the candidate added to it.
            for (int j = 0; j < H; ++j)
                L.c[(size_t) j] = sigma (z[(size_t) (H + j)]) * L.c[(size_t) j] + sigma (z[(size_t) j]) * tanh (z[(size_t) (2 * H + j)]);
            // Must come after the cell update, because the hidden value is made from the new cell.
            for (int j = 0; j < H; ++j)
                L.h[(size_t) j] = sigma (z[(size_t) (3 * H + j)]) * tanh (L.c[(size_t) j]);
            in = L.h;
        }
        double y = bias;
        for (int j = 0; j < H; ++j)
            y += head[(size_t) j] * in[(size_t) j];
        return y;
    }

    // Public so that a test can switch the functions between two steps while the states carry on.
    bool fast_tanh;

private:
    // W has one row per sum and one column per input or hidden value; h and c start from the
    // file's values and change with each step.
    struct Layer
    {
        int I = 0;
        std::vector<std::vector<double>> W;
        std::vector<double> b, h, c;
    };
    int H;
    std::vector<Layer> stack;
    std::vector<double> head;
    double bias = 0.0;
};

// Counts the weights of a model with one output. One layer with input 1 and H = 2 needs 24 matrix
// entries, 8 biases and 4 initial states, then 2 head weights and a bias, 39 in total. Without
// layers only the head remains, H + 1 entries.
size_t weight_count (int layers, int input, int hidden)
{
    if (layers == 0)
        return (size_t) hidden + 1;
    const auto cell = [&] (int I) { return (size_t) (4 * hidden * (I + hidden) + 4 * hidden + 2 * hidden); };
    return cell (input) + (size_t) (layers - 1) * cell (hidden) + (size_t) hidden + 1;
}

// Restores the process-wide switch whatever the test does.
struct FastTanhGuard
{
    // Read when the guard is created, so the guard has to come before any change to the switch;
    // otherwise the changed setting would be the one restored.
    bool was = nam::activations::Activation::fast_tanh_enabled();
    // Runs on every way out of the test, also when a failed ASSERT returns early, so later tests
    // find the switch as it was.
    ~FastTanhGuard()
    {
        if (was)
            nam::activations::Activation::enable_fast_tanh();
        else
            nam::activations::Activation::disable_fast_tanh();
    }
};

// With zero matrices and biases the input has no effect and each gate is 0.5, so the cells halve
// per sample: 1.2, 0.6, 0.3 and -0.4, -0.2, -0.1. This holds only if nothing is processed before
// the first sample checked.
TEST (LSTM, ZeroGatesHalveTheInitialCell)
{
    FastTanhGuard guard;
    nam::activations::Activation::disable_fast_tanh();
    // One layer, I = 1, H = 2: 24 matrix + 8 bias + 2 hidden + 2 cell = 36,
    // then head weights (37th, 38th) and head bias (39th).
    std::vector<float> w (39, 0.0f);
    w[32] = 0.7f; // initial hidden: not used by zero matrices
    w[34] = 1.2f; // initial cell of unit 0
    w[35] = -0.4f;
    w[36] = 2.0f;
    w[37] = -1.0f;
    w[38] = 0.25f;
    auto model = load (model_file ("LSTM", lstm_config (1, 1, 2), w));
    const auto y = run (*model, mono ({ 0.9f, -0.3f }), { 2 });
    // cell = 0.5 c0 (sigma(0) = 0.5, tanh(0) = 0); hidden = 0.5 tanh(cell).
    const double h0 = 0.5 * std::tanh (0.6), h1 = 0.5 * std::tanh (-0.2);
    // Head weights 2 and -1 and bias 0.25 turn hidden values of about 0.2685 and -0.0987 into
    // about 0.8857.
    EXPECT_NEAR (y[0][0], 2.0 * h0 - h1 + 0.25, 1e-6);
    const double h0b = 0.5 * std::tanh (0.3), h1b = 0.5 * std::tanh (-0.1);
    EXPECT_NEAR (y[0][1], 2.0 * h0b - h1b + 0.25, 1e-6);
}

TEST (LSTM, NoLayersPassTheInputThrough)
{
    // Three head weights and one bias are still required. At 5.0 each they would change the output
    // visibly if they were applied, and the comparison is exact.
    auto model = load (model_file ("LSTM", lstm_config (0, 1, 3), { 5.0f, 5.0f, 5.0f, 5.0f }));
    const auto x = noise (50, 3);
    const auto y = run (*model, mono (x), { 7 });
    EXPECT_EQ (y[0], x);
}

struct StackCase
{
    int layers, hidden;
};

class LSTMStacks : public ::testing::TestWithParam<StackCase>
{
};

// Random stacks against the re-computation, in any block pattern and in place
// (the states carry across calls; the initial states come from the file).
TEST_P (LSTMStacks, MatchReferenceInAnyBlocks)
{
    FastTanhGuard guard;
    nam::activations::Activation::disable_fast_tanh();
    const auto [layers, hidden] = GetParam();
    // The noise also fills the initial hidden and cell values, so a model that started from zero
    // states would differ from the first samples on.
    const auto w = noise ((int) weight_count (layers, 1, hidden), 21u + (unsigned) hidden, 0.8f);
    const auto x = noise (400, 4, 0.9f);
    // Stepped once through the signal, as the expected output does not depend on how it is cut
    // into calls.
    Reference ref (layers, 1, hidden, w);
    std::vector<double> expected;
    for (float v : x)
        expected.push_back (ref.step (v));

    for (const auto& blocks : std::vector<std::vector<int>> { { 400 }, { 1 }, { 10, 10 }, { 3, 64, 1, 129 } })
        for (bool in_place : { false, true })
        {
            // Built anew for each pattern, because a run leaves the states changed and the
            // reference starts from those in the file.
            auto model = load (model_file ("LSTM", lstm_config (layers, 1, hidden), w));
            model->Reset (48000.0, 16); // no block limit: longer calls are fine
            const auto y = run (*model, mono (x), blocks, in_place);
            for (size_t t = 0; t < x.size(); ++t)
                ASSERT_NEAR (y[0][t], expected[t], 2e-5) << "block " << blocks[0] << " t " << t;
        }
}

// Layer counts and sizes both go into the name, since three of the cases have one layer and names
// must be unique.
INSTANTIATE_TEST_SUITE_P (Stacks, LSTMStacks,
                          ::testing::Values (StackCase { 1, 1 }, StackCase { 1, 5 }, StackCase { 2, 3 },
                                             StackCase { 3, 8 }, StackCase { 1, 16 }),
                          [] (const auto& info) {
                              return "L" + std::to_string (info.param.layers) + "H" + std::to_string (info.param.hidden);
                          });

TEST (LSTM, FastTanhSwitchActsOnBuiltModelsFromTheNextSample)
{
    FastTanhGuard guard;
    nam::activations::Activation::disable_fast_tanh();
    const auto w = noise ((int) weight_count (2, 1, 4), 8, 1.5f);
    auto model = load (model_file ("LSTM", lstm_config (2, 1, 4), w));
    Reference ref (2, 1, 4, w);
    const auto x = noise (200, 6, 2.0f);

    // The signal is cut at the moment of the switch. Nothing is reset between the two runs, so the
    // second must go on from the states the first left behind.
    const auto first = run (*model, mono (std::vector<float> (x.begin(), x.begin() + 100)), { 100 });
    nam::activations::Activation::enable_fast_tanh();
    const auto second = run (*model, mono (std::vector<float> (x.begin() + 100, x.end())), { 100 });
    for (size_t t = 0; t < 200; ++t)
    {
        // Set before the step, so sample 100 is the first computed with the approximation, on
        // states that came from the standard functions.
        ref.fast_tanh = t >= 100;
        const double expected = ref.step (x[t]);
        const double got = t < 100 ? first[0][t] : second[0][t - 100];
        ASSERT_NEAR (got, expected, 2e-5) << t;
    }
    // The approximation differs measurably from the standard functions, so
    // matching the fast reference above is not an accident of closeness.
    EXPECT_GT (std::fabs (nam::activations::fast_tanh (0.9f) - std::tanh (0.9f)), 1e-5);
}

TEST (LSTM, PrewarmSamplesFollowTheRate)
{
    // The count is half the rate, cut to a whole number and held between 1 and 2^23. A rate of 3
    // gives 1, not 2, as 1.5 is truncated; negative and NaN rates also end at 1.
    const std::pair<double, int> cases[] = { { 48000.0, 24000 }, { 3.0, 1 }, { 4.0, 2 }, { -1.0, 1 }, { 1e300, 1 << 23 },
                                             { std::nan (""), 1 } };
    for (const auto& [rate, samples] : cases)
    {
        std::vector<float> w (weight_count (1, 1, 2), 0.0f);
        nam::lstm::LSTM model (1, 1, 1, 1, 2, w, rate);
        EXPECT_EQ (model.GetPrewarmSamples(), samples) << rate;
    }
}

TEST (LSTM, WeightsAndConfigurationErrors)
{
    // Too short fails, longer is accepted.
    const size_t n = weight_count (2, 1, 3);
    // Two layers with H = 3 need 66 + 90 + 4 = 160 weights, so 159 leaves the last head bias
    // without a value.
    EXPECT_THROW (load (model_file ("LSTM", lstm_config (2, 1, 3), std::vector<float> (n - 1, 0.1f))), std::runtime_error);
    EXPECT_NO_THROW (load (model_file ("LSTM", lstm_config (2, 1, 3), std::vector<float> (n + 5, 0.1f))));
    // Missing and mistyped keys.
    json missing = lstm_config (1, 1, 2);
    missing.erase ("hidden_size");
    // One weight is far too few as well, but that failure would be a std::runtime_error, as above.
    // Getting the JSON error shows that the configuration is read first.
    EXPECT_THROW (load (model_file ("LSTM", missing, { 1.0f })), json::out_of_range);
    json mistyped = lstm_config (1, 1, 2);
    mistyped["num_layers"] = json::array();
    EXPECT_THROW (load (model_file ("LSTM", mistyped, { 1.0f })), json::type_error);
    // The model fills in_channels entries of an input of input_size.
    EXPECT_NE (message_of ([] { load (model_file ("LSTM", lstm_config (1, 2, 2), std::vector<float> (100, 0.1f))); })
                   .find ("input_size"),
               std::string::npos);
    // Numbers a file must not be trusted with are refused before sizing anything.
    for (const json& bad : { lstm_config (-1, 1, 2), lstm_config (1, 1, 0), lstm_config (1, 1, 1 << 20),
                             lstm_config (1 << 30, 1, 1000), json { { "num_layers", 1 }, { "input_size", 1 }, { "hidden_size", 5e9 } } })
        EXPECT_THROW (load (model_file ("LSTM", bad, std::vector<float> (10, 0.1f))), std::runtime_error) << bad.dump();
    // Two outputs: the head is out x hidden, read row by row.
    json two = lstm_config (1, 1, 2);
    // A second output adds a row of 2 head weights and one bias, the 3 extra entries below. The
    // list is then 36 cell weights, 4 head weights and 2 biases.
    two["out_channels"] = 2;
    std::vector<float> w (weight_count (1, 1, 2) + 3, 0.0f);
    // Each output picks one hidden unit, with biases of 0.5 and -0.5.
    w[36] = 1.0f, w[37] = 0.0f, w[38] = 0.0f, w[39] = 1.0f, w[40] = 0.5f, w[41] = -0.5f;
    w[34] = 2.0f, w[35] = -2.0f; // initial cells
    auto model = load (model_file ("LSTM", two, w));
    const auto y = run (*model, mono ({ 0.0f }), { 1 });
    // The zero gates halve the cells from 2 and -2 to 1 and -1, so the outputs are about 0.8808
    // and -0.8808.
    EXPECT_NEAR (y[0][0], 0.5 * std::tanh (1.0) + 0.5, 1e-6);
    EXPECT_NEAR (y[1][0], 0.5 * std::tanh (-1.0) - 0.5, 1e-6);
}

TEST (LSTM, ProcessAllocatesNothing)
{
    KELPWIRE_REQUIRE_ALLOCATION_COUNTER();
    FastTanhGuard guard;
    auto model = load (model_file ("LSTM", lstm_config (2, 1, 16), noise ((int) weight_count (2, 1, 16), 1, 0.3f)));
    model->Reset (48000.0, 64);
    std::vector<float> buffer = noise (512, 2);
    // Starts once the model and buffer exist, so building and resetting are not counted.
    kelpwire::test::AllocationScope scope;
    // The first pass runs with the switch as the test found it and the second with the fast tanh
    // on, so the count also covers the switching.
    for (bool fast : { false, true })
    {
        if (fast)
            nam::activations::Activation::enable_fast_tanh();
        float* p = buffer.data();
        // Eight times the block size given to Reset, in a single in-place call. The second pass
        // takes the first one's output as input, which is fine because only the allocation count
        // is checked.
        model->process (&p, &p, 512);
    }
    EXPECT_EQ (scope.count(), 0u);
}
} // namespace
