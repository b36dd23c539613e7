#pragma once

// The "SlimmableContainer" architecture: several complete models of the same
// sound at different costs, each tagged with the largest size value it serves.
// All are loaded; one runs at a time, chosen through the SlimmableModel side.

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "nam/dsp.h"
#include "nam/get_dsp.h"

namespace nam::container
{
struct Submodel
{
    double max_value = 1.0;
    std::unique_ptr<DSP> model;
};

class ContainerModel : public DSP, public SlimmableModel
{
public:
    // Takes the submodels over. Throws std::runtime_error when there are none,
    // when max_value is not strictly ascending or the last is below 1.0, when a
    // submodel is not one input and one output channel, or when a known
    // submodel rate differs from a known container rate.
    ContainerModel (std::vector<Submodel> submodels, double expected_sample_rate);
    ~ContainerModel() override;

    void prewarm() override;
    void process (float** input, float** output, int num_frames) override;
    int GetPrewarmSamples() override;
    void Reset (double sample_rate, int max_buffer_size) override;
    void SetPrewarmOnReset (bool prewarm_on_reset) override;

    // Picks the first submodel whose max_value is strictly above size (the
    // last when none is); a different choice is reset with the container's
    // rate and block size, then published. Safe while another thread runs
    // process: a submodel still inside a process call is never reset.
    void SetSlimmableSize (double size) override;
    std::vector<double> GetSlimmableSizeBreakpoints() const override;

    std::size_t GetActiveIndex() const { return _active_index.load (std::memory_order_acquire); }
    const DSP& GetSubmodel (std::size_t index) const { return *_submodels.at (index).model; }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t> (-1);

    std::vector<Submodel> _submodels;
    std::atomic<std::size_t> _active_index { 0 };
    std::mutex _mutex;
    // The submodel a process call is running on (kNone between calls).
    std::atomic<std::size_t> _in_use { kNone };
};

class ContainerConfig : public ModelConfig
{
public:
    ContainerConfig (nlohmann::json config, double expected_sample_rate)
        : _config (std::move (config)), _expected_sample_rate (expected_sample_rate)
    {
    }
    // Loads every submodel through get_dsp; the weights are not used.
    std::unique_ptr<DSP> create (std::vector<float> weights, double expected_sample_rate) override;

private:
    nlohmann::json _config;
    double _expected_sample_rate;
};

// The parser registered under "SlimmableContainer".
std::unique_ptr<ModelConfig> create_config (const nlohmann::json& config, double expected_sample_rate);
} // namespace nam::container
