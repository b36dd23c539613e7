#pragma once

// Model file loading: a ".nam" model file (one JSON document) becomes a running
// nam::DSP. Checks the top-level keys and the file-format version, hands the
// "config" object to the parser registered for the file's "architecture", builds
// the model from the flat "weights" list and applies the metadata.
//
// Every failure is an exception (std::runtime_error with a message naming the
// problem, the JSON library's own errors, std::invalid_argument /
// std::out_of_range from version parsing); no partial model is ever returned.

#include "nam/dsp.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nam
{
// ---- Versions --------------------------------------------------------------

inline constexpr const char* EARLIEST_SUPPORTED_NAM_FILE_VERSION = "0.5.0";
inline constexpr const char* LATEST_FULLY_SUPPORTED_NAM_FILE_VERSION = "0.7.0";

struct Version
{
    int major = 0;
    int minor = 0;
    int patch = 0;
};

enum class VersionSupport
{
    Unsupported = 0,
    Partial = 1,
    Full = 2,
};

class IVersionSupportChecker
{
public:
    virtual ~IVersionSupportChecker() = default;
    virtual VersionSupport support (const std::string& version) const = 0;
};

// "major.minor.patch" → Version. Throws std::invalid_argument "Invalid version
// string: ..." when a component holds no number, std::out_of_range "Version
// string out of range: ..." beyond the int range, std::invalid_argument
// "Negative version component: ..." for a negative component.
Version ParseVersion (const std::string& version);

// The highest level any registered checker gives the version.
VersionSupport is_version_supported (std::string version);

// Throws std::runtime_error "Model config is an unsupported version <v>." for an
// unsupported version; writes a warning to standard error for a partly
// supported one.
void verify_config_version (std::string version);

// Adds a checker; throws std::invalid_argument for an empty pointer.
void register_version_support_checker (std::shared_ptr<const IVersionSupportChecker> checker);

// ---- Parsed content and options -------------------------------------------

// The parsed content of a model file. Copies are independent.
struct dspData
{
    std::string version;
    std::string architecture;
    nlohmann::json config;
    nlohmann::json metadata; // null when the file has none
    std::vector<float> weights;
    double expected_sample_rate = -1.0; // -1 when the file has no "sample_rate"
};

// What is carried from the file onto the model.
struct ModelMetadata
{
    std::string version;
    double sample_rate = -1.0;
    std::optional<double> loudness;
    std::optional<double> input_level_dbu;
    std::optional<double> output_level_dbu;
};

struct DspLoadOptions
{
    // When set: every model built during the load (nested ones included) starts
    // with this prewarm-on-reset value, and the returned model is then given the
    // calling thread's earlier default. Empty: the thread's default is used as is.
    std::optional<bool> prewarm_on_reset;
};

// ---- Architecture registry -------------------------------------------------

// An architecture parser's result: builds the model from the flat weights.
class ModelConfig
{
public:
    virtual ~ModelConfig() = default;
    virtual std::unique_ptr<DSP> create (std::vector<float> weights, double sampleRate) = 0;
};

using ConfigParserFunction = std::function<std::unique_ptr<ModelConfig> (const nlohmann::json& config, double sampleRate)>;

// Maps architecture names to parsers. Filled during static initialisation by
// one ConfigParserHelper per architecture unit, read without locking afterwards.
class ConfigParserRegistry
{
public:
    static ConfigParserRegistry& instance();

    // Throws std::runtime_error "Config parser already registered for: <name>".
    void registerParser (const std::string& name, ConfigParserFunction parser);

    // Throws std::runtime_error "No config parser registered for architecture: <name>".
    std::unique_ptr<ModelConfig> parse (const std::string& name, const nlohmann::json& config, double sampleRate) const;

    bool has (const std::string& name) const;

private:
    ConfigParserRegistry() = default;
    std::map<std::string, ConfigParserFunction> mParsers;
};

// Registers a parser when constructed. Each architecture unit holds one static
// instance, e.g.
//     namespace { nam::ConfigParserHelper _register_Foo ("Foo", nam::foo::create_config); }
// Executables linking the static runtime library must refer to each
// architecture's create_config (or link the library whole) so the unit stays.
struct ConfigParserHelper
{
    ConfigParserHelper (const std::string& name, ConfigParserFunction parser);
};

// ---- Loading ---------------------------------------------------------------

std::unique_ptr<DSP> get_dsp (const nlohmann::json& modelFile, DspLoadOptions options = {});
std::unique_ptr<DSP> get_dsp (const nlohmann::json& modelFile, dspData& returnedData, DspLoadOptions options = {});
std::unique_ptr<DSP> get_dsp (const std::filesystem::path& modelFile, DspLoadOptions options = {});
std::unique_ptr<DSP> get_dsp (const std::filesystem::path& modelFile, dspData& returnedData, DspLoadOptions options = {});
// Builds from parsed content; the weights are moved out of `data`.
std::unique_ptr<DSP> get_dsp (dspData& data, DspLoadOptions options = {});

std::unique_ptr<DSP> create_dsp (std::unique_ptr<ModelConfig> config, std::vector<float> weights, const ModelMetadata& metadata);
std::unique_ptr<ModelConfig> parse_model_config_json (const std::string& architecture, const nlohmann::json& config, double sampleRate);

void populate_dsp_data (const nlohmann::json& modelFile, dspData& returnedData);
std::vector<float> GetWeights (const nlohmann::json& modelFile);
double get_sample_rate_from_nam_file (const nlohmann::json& modelFile);
} // namespace nam
