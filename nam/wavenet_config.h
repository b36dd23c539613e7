#pragma once

// Reading the "config" object of a general WaveNet model file.

#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "nam/dsp.h"
#include "nam/get_dsp.h"
#include "nam/wavenet_params.h"

namespace nam::wavenet
{
class WaveNetConfig : public ModelConfig
{
public:
    WaveNetConfig() = default;
    WaveNetConfig (WaveNetConfig&&) = default;
    WaveNetConfig& operator= (WaveNetConfig&&) = default;
    ~WaveNetConfig() override = default;

    // A new general WaveNet from these settings and the weight list.
    std::unique_ptr<DSP> create (std::vector<float> weights, double expected_sample_rate) override;

    int in_channels = 1;
    std::vector<LayerArrayParams> layers;
    float head_scale = 1.0f;
    bool with_head = false;
    std::optional<HeadParams> head;
    std::unique_ptr<DSP> condition_dsp;
};

// Reads a WaveNet configuration object; throws on the first problem.
WaveNetConfig parse_config_json (const nlohmann::json& config, double expected_sample_rate);

// The configuration as a model configuration for the loader.
std::unique_ptr<ModelConfig> create_general_config (const nlohmann::json& config, double expected_sample_rate);
} // namespace nam::wavenet
