// The SlimmableContainer model: the container against its chosen submodel run
// alone, the strict selection rule and its breakpoints, what a switch and a
// Reset do to the submodels, construction checks and messages, and switches
// racing a running process (also meant for the ThreadSanitizer build).

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "nam/container.h"
#include "nam/convnet.h"
#include "nam/linear.h"
#include "nam/lstm.h"
#include "nam/slimmable_wavenet.h"
#include "nam/wavenet.h"
#include "alloc_counter.h"
#include "arch_test_support.h"

namespace
{
using namespace arch_test;
using nam::container::ContainerModel;
using nam::container::Submodel;

// Distinct, cheap submodel files: FIR filters of different lengths and gains.
json linear_file (int taps, float gain, double rate = 48000.0)
{
    std::vector<float> w ((size_t) taps);
    for (int i = 0; i < taps; ++i)
        w[(size_t) i] = gain * std::pow (0.7f, (float) i);
    return model_file ("Linear", { { "receptive_field", taps }, { "bias", false } }, w, rate);
}

json container_file (const std::vector<std::pair<double, json>>& submodels, double rate = 48000.0)
{
    json list = json::array();
    for (const auto& [max_value, model] : submodels)
        list.push_back ({ { "max_value", max_value }, { "model", model } });
    return model_file ("SlimmableContainer", { { "submodels", list } }, {}, rate);
}

// A submodel that records what is done to it and notices a Reset that
// overlaps one of its process calls.
class Probe : public nam::DSP
{
public:
    explicit Probe (double rate = 48000.0, float gain = 1.0f, int spin_us = 0)
        : DSP (1, 1, rate), gain (gain), spin_us (spin_us)
    {
        DSP::SetPrewarmOnReset (false); // a prewarm would run process inside Reset
    }

    void process (float** input, float** output, int n) override
    {
        inside.fetch_add (1);
        if (resetting.load())
            overlaps.fetch_add (1);
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds (spin_us);
        while (std::chrono::steady_clock::now() < until)
            if (resetting.load())
                overlaps.fetch_add (1);
        for (int t = 0; t < n; ++t)
            output[0][t] = gain * input[0][t];
        process_calls.fetch_add (1);
        inside.fetch_sub (1);
    }

    void Reset (double rate, int size) override
    {
        resetting.store (true);
        if (inside.load() != 0)
            overlaps.fetch_add (1);
        resets.push_back ({ rate, size });
        DSP::Reset (rate, size);
        resetting.store (false);
    }

    void SetPrewarmOnReset (bool flag) override
    {
        flags.push_back (flag);
        DSP::SetPrewarmOnReset (flag);
    }

    int GetPrewarmSamples() override { return 5; }

    float gain;
    int spin_us;
    std::atomic<int> inside { 0 };
    std::atomic<bool> resetting { false };
    std::atomic<int> overlaps { 0 };
    std::atomic<int> process_calls { 0 };
    std::vector<std::pair<double, int>> resets;
    std::vector<bool> flags;
};

struct Probes
{
    std::vector<Probe*> probes;
    std::unique_ptr<ContainerModel> model;
};

Probes make_probes (const std::vector<double>& max_values, double rate = 48000.0, int spin_us = 0)
{
    Probes result;
    std::vector<Submodel> subs;
    for (size_t i = 0; i < max_values.size(); ++i)
    {
        auto probe = std::make_unique<Probe> (rate, (float) (i + 1), spin_us);
        result.probes.push_back (probe.get());
        subs.push_back ({ max_values[i], std::move (probe) });
    }
    result.model = std::make_unique<ContainerModel> (std::move (subs), rate);
    return result;
}

TEST (Container, SelectionRuleAndBreakpoints)
{
    auto p = make_probes ({ 0.3, 0.6, 1.0 });
    EXPECT_EQ (p.model->GetActiveIndex(), 2u); // the full model until told otherwise
    const std::pair<double, size_t> cases[] = { { 0.0, 0 },  { 0.29, 0 }, { 0.3, 1 },  { 0.59, 1 },
                                                { 0.6, 2 },  { 1.0, 2 },  { 5.0, 2 },  { -1.0, 0 },
                                                { std::nan (""), 2 }, { -INFINITY, 0 }, { INFINITY, 2 } };
    for (const auto& [size, index] : cases)
    {
        p.model->SetSlimmableSize (size);
        EXPECT_EQ (p.model->GetActiveIndex(), index) << size;
    }
    EXPECT_EQ (p.model->GetSlimmableSizeBreakpoints(), (std::vector<double> { 0.3, 0.6 }));

    auto single = make_probes ({ 1.0 });
    for (double size : { 0.0, 0.5, 1.0, 3.0 })
        single.model->SetSlimmableSize (size);
    EXPECT_TRUE (single.probes[0]->resets.empty());
    EXPECT_TRUE (single.model->GetSlimmableSizeBreakpoints().empty());
}

TEST (Container, SwitchesResetOnlyTheChosenSubmodel)
{
    auto p = make_probes ({ 0.3, 0.6, 1.0 });
    // Before any Reset: the container's expected rate and a block size of 0.
    p.model->SetSlimmableSize (0.0);
    ASSERT_EQ (p.probes[0]->resets.size(), 1u);
    EXPECT_EQ (p.probes[0]->resets[0], (std::pair<double, int> { 48000.0, 0 }));

    // Reset reaches the active submodel only.
    p.model->Reset (44100.0, 256);
    EXPECT_EQ (p.probes[0]->resets.size(), 2u);
    EXPECT_TRUE (p.probes[1]->resets.empty());
    EXPECT_TRUE (p.probes[2]->resets.empty());
    EXPECT_EQ (p.model->GetMaxBufferSize(), 256);

    // A switch resets the chosen one with the container's rate and size.
    p.model->SetSlimmableSize (0.7);
    ASSERT_EQ (p.probes[2]->resets.size(), 1u);
    EXPECT_EQ (p.probes[2]->resets[0], (std::pair<double, int> { 44100.0, 256 }));
    // A size within the active range makes no call at all.
    p.model->SetSlimmableSize (0.9);
    EXPECT_EQ (p.probes[2]->resets.size(), 1u);
    EXPECT_EQ (p.probes[0]->resets.size(), 2u);

    // The flag reaches every submodel, active or not.
    p.model->SetPrewarmOnReset (false);
    for (auto* probe : p.probes)
        EXPECT_EQ (probe->flags, (std::vector<bool> { false }));

    // Processing, prewarm samples and the prewarm go to the active one.
    float x = 1.0f;
    float* ptr = &x;
    p.model->process (&ptr, &ptr, 1);
    EXPECT_EQ (x, 3.0f);
    EXPECT_EQ (p.model->GetPrewarmSamples(), 5);
}

// The container's output is that of the chosen submodel loaded and run alone.
TEST (Container, EqualsTheChosenSubmodelRunAlone)
{
    const std::vector<std::pair<double, json>> subs = {
        { 0.25, linear_file (3, 0.5f) },
        { 0.5, model_file ("LSTM", { { "num_layers", 1 }, { "input_size", 1 }, { "hidden_size", 3 } }, noise (75, 3, 0.5f)) },
        { 1.0, model_file ("ConvNet", { { "channels", 2 }, { "dilations", { 1, 2 } }, { "batchnorm", false }, { "activation", "Tanh" } }, noise (19, 4, 0.5f)) },
    };
    const auto x = noise (600, 8);
    for (size_t chosen = 0; chosen < subs.size(); ++chosen)
    {
        auto container = load (container_file (subs));
        auto* slim = dynamic_cast<nam::SlimmableModel*> (container.get());
        ASSERT_NE (slim, nullptr);
        container->Reset (48000.0, 64);
        slim->SetSlimmableSize (chosen == 0 ? 0.1 : chosen == 1 ? 0.3 : 0.9);
        auto alone = load (subs[chosen].second);
        alone->Reset (48000.0, 64);
        const auto a = run (*container, mono (x), { 64, 17 }, true);
        const auto b = run (*alone, mono (x), { 64, 17 }, true);
        EXPECT_EQ (a[0], b[0]) << chosen;
    }
}

TEST (Container, ConstructionChecksAndMessages)
{
    const auto fails = [] (const json& file) { return message_of ([&] { load (file); }); };
    EXPECT_EQ (fails (container_file ({ { 0.5, linear_file (1, 1) }, { 0.5, linear_file (1, 1) }, { 1.0, linear_file (1, 1) } })),
               "ContainerModel: submodels must be sorted by ascending max_value");
    EXPECT_EQ (fails (container_file ({ { 0.5, linear_file (1, 1) }, { 0.9, linear_file (1, 1) } })),
               "ContainerModel: last submodel max_value must be >= 1.0");
    EXPECT_EQ (fails (container_file ({ { 0.5, linear_file (1, 1, 44100.0) }, { 1.0, linear_file (1, 1) } })),
               "ContainerModel: submodel sample rate mismatch (expected 48000, got 44100)");
    EXPECT_EQ (fails (container_file ({ { 1.0, linear_file (1, 1, 44100.0) } }, -1.0)), ""); // no container rate
    EXPECT_EQ (fails (container_file ({ { 1.0, linear_file (1, 1, -1.0) } })), "");        // no submodel rate
    EXPECT_EQ (fails (model_file ("SlimmableContainer", { { "submodels", json::array() } }, {})),
               "SlimmableContainer: 'submodels' must be a non-empty array");
    EXPECT_EQ (fails (model_file ("SlimmableContainer", { { "submodels", 3 } }, {})),
               "SlimmableContainer: 'submodels' must be a non-empty array");
    EXPECT_THROW (load (model_file ("SlimmableContainer", json::object(), {})), json::out_of_range);
    EXPECT_THROW (load (model_file ("SlimmableContainer", { { "submodels", { { { "model", linear_file (1, 1) } } } } }, {})),
                  json::out_of_range);
    EXPECT_THROW (load (model_file ("SlimmableContainer", { { "submodels", { { { "max_value", 1.0 } } } } }, {})),
                  json::out_of_range);
    EXPECT_THROW (load (model_file ("SlimmableContainer", { { "submodels", { { { "max_value", "1" }, { "model", linear_file (1, 1) } } } } }, {})),
                  json::type_error);
    // A failing submodel load ends the whole load with its own error.
    EXPECT_EQ (fails (container_file ({ { 1.0, model_file ("Linear", { { "receptive_field", 2 }, { "bias", false } }, { 1.0f }) } })),
               "Params vector does not match expected size based on architecture parameters");
    // The container passes one channel through: submodels must be one in, one out.
    json stereo = linear_file (2, 1);
    stereo["config"]["in_channels"] = 2;
    stereo["config"]["out_channels"] = 2;
    EXPECT_NE (fails (container_file ({ { 1.0, stereo } })).find ("one input and one output"), std::string::npos);
    EXPECT_EQ (message_of ([] { ContainerModel (std::vector<Submodel> {}, 48000.0); }), "ContainerModel: no submodels provided");

    // Containers nested without end are refused, not followed until the stack runs out.
    json nested = linear_file (1, 1);
    for (int depth = 0; depth < 40; ++depth)
        nested = container_file ({ { 1.0, nested } });
    EXPECT_NE (fails (nested).find ("nested"), std::string::npos);
    json shallow = linear_file (1, 1);
    for (int depth = 0; depth < 3; ++depth)
        shallow = container_file ({ { 1.0, shallow } });
    EXPECT_EQ (fails (shallow), "");
}

TEST (Container, ProcessAllocatesNothing)
{
    KELPWIRE_REQUIRE_ALLOCATION_COUNTER();
    auto container = load (container_file ({ { 0.5, linear_file (300, 0.5f) }, { 1.0, linear_file (20, 1.0f) } }));
    container->Reset (48000.0, 64);
    dynamic_cast<nam::SlimmableModel&> (*container).SetSlimmableSize (0.0);
    std::vector<float> buffer = noise (256, 1);
    kelpwire::test::AllocationScope scope;
    float* p = buffer.data();
    for (int i = 0; i < 4; ++i)
        container->process (&p, &p, 64);
    EXPECT_EQ (scope.count(), 0u);
}

// Switches back and forth while another thread processes: a submodel is never
// reset while a process call runs on it, and every block is processed whole
// by one submodel (its gain shows which).
TEST (Container, SwitchesRaceARunningProcessSafely)
{
    auto p = make_probes ({ 0.5, 1.0 }, 48000.0, 30);
    p.model->Reset (48000.0, 32);
    std::atomic<bool> stop { false };
    std::atomic<int> torn { 0 };
    std::thread audio ([&] {
        std::vector<float> block (32);
        while (! stop.load())
        {
            std::fill (block.begin(), block.end(), 1.0f);
            float* ptr = block.data();
            p.model->process (&ptr, &ptr, 32);
            for (float v : block)
                if (v != block[0])
                    torn.fetch_add (1);
        }
    });
    // Until the audio thread has run a good number of blocks (at most 2 s).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (2);
    for (int i = 0; (i < 2000 || p.probes[0]->process_calls.load() + p.probes[1]->process_calls.load() < 2000)
                    && std::chrono::steady_clock::now() < deadline;
         ++i)
        p.model->SetSlimmableSize (i % 2 == 0 ? 0.0 : 1.0);
    stop.store (true);
    audio.join();
    for (auto* probe : p.probes)
        EXPECT_EQ (probe->overlaps.load(), 0);
    EXPECT_EQ (torn.load(), 0);
    EXPECT_GT (p.probes[0]->process_calls.load() + p.probes[1]->process_calls.load(), 0);
}

// The same with real submodels, for the ThreadSanitizer build.
TEST (Container, RealSubmodelsUnderConcurrentSwitching)
{
    auto container = load (container_file ({ { 0.3, linear_file (5, 0.5f) }, { 0.6, linear_file (300, 0.7f) }, { 1.0, linear_file (40, 1.0f) } }));
    container->Reset (48000.0, 64);
    auto& slim = dynamic_cast<nam::SlimmableModel&> (*container);
    std::atomic<bool> stop { false };
    std::thread audio ([&] {
        std::vector<float> block = noise (64, 2);
        while (! stop.load())
        {
            float* ptr = block.data();
            container->process (&ptr, &ptr, 64);
            for (auto& v : block)
                v = std::isfinite (v) ? std::tanh (v) : 0.0f;
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (300);
    for (int i = 0; std::chrono::steady_clock::now() < deadline; ++i)
        slim.SetSlimmableSize ((i % 7) / 6.0);
    stop.store (true);
    audio.join();
    SUCCEED();
}
} // namespace

namespace
{
// The six parsers the plug-in names have the registry's signature, and each
// registered name is served by its own unit's parser.
TEST (Registry, ArchitectureParsersHaveTheRegistrySignature)
{
    const nam::ConfigParserFunction parsers[] = { nam::wavenet::create_config, nam::container::create_config,
                                                  nam::convnet::create_config, nam::lstm::create_config,
                                                  nam::linear::create_config, nam::slimmable_wavenet::create_config };
    EXPECT_EQ (std::size (parsers), 6u);
    auto& registry = nam::ConfigParserRegistry::instance();
    const auto lstm = registry.parse ("LSTM", { { "num_layers", 1 }, { "input_size", 1 }, { "hidden_size", 2 } }, 48000.0);
    EXPECT_NE (dynamic_cast<nam::lstm::LSTMConfig*> (lstm.get()), nullptr);
    const auto linear = registry.parse ("Linear", { { "receptive_field", 2 }, { "bias", false } }, 48000.0);
    EXPECT_NE (dynamic_cast<nam::linear::LinearConfig*> (linear.get()), nullptr);
    const auto convnet = registry.parse (
        "ConvNet", { { "channels", 1 }, { "dilations", { 1 } }, { "batchnorm", false }, { "activation", "Tanh" } }, 48000.0);
    EXPECT_NE (dynamic_cast<nam::convnet::ConvNetConfig*> (convnet.get()), nullptr);
    const auto container = registry.parse ("SlimmableContainer", { { "submodels", json::array() } }, 48000.0);
    EXPECT_NE (dynamic_cast<nam::container::ContainerConfig*> (container.get()), nullptr);
}
} // namespace
