#pragma once

// The "WaveNet" architecture entry: the parser registered under "WaveNet" picks
// the implementation that builds a file's model from its "config" object: the
// slimmable WaveNet when a layer array asks for it, the A2 fast path when the
// configuration has exactly the A2 shape, otherwise the general WaveNet.

#include "nam/get_dsp.h"

#include <memory>
#include <nlohmann/json.hpp>

namespace nam::wavenet
{
// The parser registered for "WaveNet".
std::unique_ptr<nam::ModelConfig> create_config (const nlohmann::json& config, double sampleRate);

// Branches of the entry that are built by other units: the general WaveNet
// (wavenet_config.cpp) and the slimmable WaveNet (slimmable_wavenet.cpp).
std::unique_ptr<nam::ModelConfig> create_general_config (const nlohmann::json& config, double sampleRate);
std::unique_ptr<nam::ModelConfig> create_slimmable_config (const nlohmann::json& config, double sampleRate);

namespace a2_fast
{
    // True when `config` has the A2 shape; then writes its channel count (3 or 8)
    // through `channels` when that is not null. A key whose JSON type does not
    // convert to the type read raises the JSON library's type error.
    bool is_a2_shape (const nlohmann::json& config, int* channels = nullptr);

    // Throws std::runtime_error "create_a2_fast_config: config does not match A2 shape".
    std::unique_ptr<nam::ModelConfig> create_a2_fast_config (const nlohmann::json& config, double sampleRate);

    // An array (possibly empty) whose elements are all the string "none".
    bool all_none_strings (const nlohmann::json& value);
    // An array (possibly empty) whose elements are all null.
    bool all_null (const nlohmann::json& value);
    // The FiLM entry `key` of `layerArray` is absent, null, false, or an object
    // whose "active" (default false) is false.
    bool film_inactive (const nlohmann::json& layerArray, const char* key);
} // namespace a2_fast
} // namespace nam::wavenet
