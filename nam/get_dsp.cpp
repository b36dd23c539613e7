/*
 * Turns a model file into a ready DSP. A path is read and parsed to JSON, the JSON is checked and
 * split into a dspData, the architecture name selects a registered parser, and the resulting
 * ModelConfig builds the model from the weights before loudness and levels are set on it. The
 * get_dsp overloads feed into one another and end at the one taking a dspData. Two process-wide
 * lists steer the outcome: the parser registry, which must know an architecture before a file
 * naming it can load, and the version checkers, which are guarded by a mutex.
 */
#include "nam/get_dsp.h"

#include <cmath>
#include <fstream>
#include <iostream>
#include <limits>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>

namespace nam
{
namespace
{
    // Deepest JSON nesting a model file may have. Copying, comparing and
    // printing JSON values recurse once per level, so an absurdly deep file
    // would overflow the stack; real files nest a handful of levels (a
    // container of containers adds four per step).
    constexpr int kMaxJsonDepth = 512;

    // Iterative walk (no recursion) that refuses documents nested too deeply.
    void checkNestingDepth (const nlohmann::json& document)
    {
        // Each entry pairs a value with its depth, the document itself being 1. The pointers refer
        // into the document, which must stay unchanged during the walk.
        std::vector<std::pair<const nlohmann::json*, int>> pending { { &document, 1 } };
        while (! pending.empty())
        {
            // Copied out rather than bound by reference, because pop_back destroys the entry.
            const auto [value, depth] = pending.back();
            pending.pop_back();
            if (! value->is_structured())
                continue;
            // Only objects and arrays count as levels: 512 nested arrays pass and a 513th throws.
            if (depth > kMaxJsonDepth)
                throw std::runtime_error ("Model file is nested more than " + std::to_string (kMaxJsonDepth) + " levels deep");
            // Scalars are never queued, so a long array of weights adds nothing to the pending
            // list.
            for (const auto& element : *value)
                if (element.is_structured())
                    pending.emplace_back (&element, depth + 1);
        }
    }

    // "^\d+\.\d+\.\d+$": three runs of ASCII digits separated by two dots.
    // Written out by hand: the standard library's regular expressions recurse
    // per character and overflow the stack on a long version string.
    bool matchesVersionPattern (const std::string& version)
    {
        // Counts finished digit runs. "1.2" fails because the text ends after the second run;
        // "1.2.3-rc" fails because the third run stops before the end.
        int runs = 0;
        size_t i = 0;
        while (true)
        {
            const size_t start = i;
            while (i < version.size() && version[i] >= '0' && version[i] <= '9')
                ++i;
            // An empty run means a missing number, as in "1..2", ".1.2" or an empty string.
            if (i == start)
                return false;
            ++runs;
            if (runs == 3)
                return i == version.size();
            if (i == version.size() || version[i] != '.')
                return false;
            ++i;
        }
    }

    // Compares numerically, the most significant part first, so 0.9.0 is lower than 0.10.0, which
    // a text comparison would get wrong.
    bool lowerThan (const Version& a, const Version& b)
    {
        if (a.major != b.major)
            return a.major < b.major;
        if (a.minor != b.minor)
            return a.minor < b.minor;
        return a.patch < b.patch;
    }

    // The built-in policy. If the latest version were 1.4.2, then 1.4.9 would be Partial, 1.5.0
    // Unsupported, and 1.3.9 Full as long as it is not below the earliest.
    class CoreVersionSupportChecker : public IVersionSupportChecker
    {
    public:
        VersionSupport support (const std::string& version) const override
        {
            // Tested before parsing so that malformed text gives an answer instead of an
            // exception. A component too large for int still makes ParseVersion throw
            // std::out_of_range.
            if (! matchesVersionPattern (version))
                return VersionSupport::Unsupported;

            const Version v = ParseVersion (version);
            const Version latest = ParseVersion (LATEST_FULLY_SUPPORTED_NAM_FILE_VERSION);
            const Version earliest = ParseVersion (EARLIEST_SUPPORTED_NAM_FILE_VERSION);

            if (lowerThan (v, earliest))
                return VersionSupport::Unsupported;
            if (v.major > latest.major || v.minor > latest.minor)
                return VersionSupport::Unsupported;
            if (v.major == latest.major && v.minor == latest.minor && v.patch > latest.patch)
                return VersionSupport::Partial;
            return VersionSupport::Full;
        }
    };

    // A function-local static is built on first use, so code that registers a checker during
    // static initialisation of another source file finds the mutex ready. The list below works the
    // same way.
    std::mutex& checkerMutex()
    {
        static std::mutex mutex;
        return mutex;
    }

    // Hold checkerMutex while using the returned list. It starts with the built-in checker already
    // in it.
    std::vector<std::shared_ptr<const IVersionSupportChecker>>& checkers()
    {
        static std::vector<std::shared_ptr<const IVersionSupportChecker>> list { std::make_shared<CoreVersionSupportChecker>() };
        return list;
    }

    int parseVersionComponent (const std::string& text, const std::string& whole)
    {
        try
        {
            // std::stoi skips leading spaces and ignores trailing text, so "4-rc" reads as 4. The
            // strict form is enforced by matchesVersionPattern, not here.
            return std::stoi (text, nullptr, 10);
        }
        catch (const std::invalid_argument&)
        {
            throw std::invalid_argument ("Invalid version string: " + whole);
        }
        catch (const std::out_of_range&)
        {
            throw std::out_of_range ("Version string out of range: " + whole);
        }
    }

    // A JSON number as a float. Values beyond the float range are refused:
    // converting them is undefined behaviour and no trained weight is that large.
    float weightAsFloat (const nlohmann::json& value, size_t index)
    {
        const double v = value.get<double>(); // the library's type error for non-numbers
        // Only finite values are refused, 1e39 for example. Infinities and NaN go on to the cast,
        // which is defined for them.
        if (std::isfinite (v) && std::fabs (v) > (double) std::numeric_limits<float>::max())
            throw std::runtime_error ("Model file weight " + std::to_string (index) + " is out of the single-precision range");
        return static_cast<float> (v);
    }

    // Metadata that is not an object, a missing key and a null value all read as not set. A string
    // under the key raises the library's type error instead.
    std::optional<double> metadataValue (const nlohmann::json& metadata, const char* key)
    {
        if (! metadata.is_object())
            return std::nullopt;
        const auto found = metadata.find (key);
        if (found == metadata.end() || found->is_null())
            return std::nullopt;
        return found->get<double>();
    }
} // namespace

// ---- Versions --------------------------------------------------------------

Version ParseVersion (const std::string& version)
{
    std::istringstream stream (version);
    std::string major, minor, patch;
    std::getline (stream, major, '.');
    std::getline (stream, minor, '.');
    std::getline (stream, patch);

    Version v;
    v.major = parseVersionComponent (major, version);
    v.minor = parseVersionComponent (minor, version);
    v.patch = parseVersionComponent (patch, version);
    // std::stoi accepts a minus sign, so negative parts have to be caught here.
    if (v.major < 0 || v.minor < 0 || v.patch < 0)
        throw std::invalid_argument ("Negative version component: " + version);
    return v;
}

VersionSupport is_version_supported (std::string version)
{
    // The lock is held while the checkers run, and std::mutex is not recursive, so a checker must
    // not register another one or ask for version support itself.
    std::lock_guard<std::mutex> lock (checkerMutex());
    VersionSupport best = VersionSupport::Unsupported;
    // The highest answer wins, so an added checker can widen support but not withdraw it. This
    // relies on the enumerators rising with the level of support.
    for (const auto& checker : checkers())
        best = std::max (best, checker->support (version));
    return best;
}

void verify_config_version (std::string version)
{
    const VersionSupport support = is_version_supported (version);
    if (support == VersionSupport::Partial)
    {
        std::cerr << "Model config is a partially-supported version " << version << ". Continuing with partial support." << std::endl;
    }
    else if (support == VersionSupport::Unsupported)
    {
        throw std::runtime_error ("Model config is an unsupported version " + version + ".");
    }
}

void register_version_support_checker (std::shared_ptr<const IVersionSupportChecker> checker)
{
    // Refused at registration because is_version_supported calls each checker without a null test.
    if (checker == nullptr)
        throw std::invalid_argument ("version support checker cannot be null");
    std::lock_guard<std::mutex> lock (checkerMutex());
    checkers().push_back (std::move (checker));
}

// ---- Registry --------------------------------------------------------------

ConfigParserRegistry& ConfigParserRegistry::instance()
{
    static ConfigParserRegistry registry;
    return registry;
}

void ConfigParserRegistry::registerParser (const std::string& name, ConfigParserFunction parser)
{
    // Without this test emplace would keep the first parser and silently drop the second.
    if (mParsers.count (name) != 0)
        throw std::runtime_error ("Config parser already registered for: " + name);
    mParsers.emplace (name, std::move (parser));
}

std::unique_ptr<ModelConfig> ConfigParserRegistry::parse (const std::string& name, const nlohmann::json& config, double sampleRate) const
{
    const auto found = mParsers.find (name);
    if (found == mParsers.end())
        throw std::runtime_error ("No config parser registered for architecture: " + name);
    return found->second (config, sampleRate);
}

bool ConfigParserRegistry::has (const std::string& name) const
{
    return mParsers.count (name) != 0;
}

ConfigParserHelper::ConfigParserHelper (const std::string& name, ConfigParserFunction parser)
{
    // Constructing the object is what registers the parser. For an object with static storage a
    // duplicate name therefore throws during static initialisation, where main cannot catch it.
    ConfigParserRegistry::instance().registerParser (name, std::move (parser));
}

// ---- Loading ---------------------------------------------------------------

std::vector<float> GetWeights (const nlohmann::json& modelFile)
{
    const auto found = modelFile.is_object() ? modelFile.find ("weights") : modelFile.end();
    if (! modelFile.is_object() || found == modelFile.end())
        throw std::runtime_error ("Corrupted model file is missing weights.");

    const nlohmann::json& list = *found;
    if (! list.is_array())
        return list.get<std::vector<float>>(); // raises the library's type error

    std::vector<float> weights;
    weights.reserve (list.size());
    // One value is pushed per pass, so weights.size() is the zero-based position of the value
    // being converted, and an error names that position.
    for (const auto& value : list)
        weights.push_back (weightAsFloat (value, weights.size()));
    return weights;
}

double get_sample_rate_from_nam_file (const nlohmann::json& modelFile)
{
    // A missing rate gives -1.0, but a key that is present with a null value raises the library's
    // type error.
    if (! modelFile.is_object() || ! modelFile.contains ("sample_rate"))
        return -1.0;
    return modelFile.at ("sample_rate").get<double>();
}

void populate_dsp_data (const nlohmann::json& modelFile, dspData& returnedData)
{
    // Must precede the copies below, since copying JSON recurses. Callers that hand in a document
    // directly have had no depth check until now.
    checkNestingDepth (modelFile);

    verify_config_version (modelFile.at ("version").get<std::string>());
    nlohmann::json config = modelFile.at ("config");
    // Version, config and weights are all obtained before the first write to returnedData, so a
    // failure up to here leaves it as it was.
    std::vector<float> weights = GetWeights (modelFile);

    returnedData.version = modelFile.at ("version").get<std::string>();
    returnedData.architecture = modelFile.at ("architecture").get<std::string>();
    returnedData.config = std::move (config);
    // Absent metadata becomes a null JSON value, which buildFromData tests for before reading any
    // keys.
    returnedData.metadata = modelFile.contains ("metadata") ? modelFile.at ("metadata") : nlohmann::json();
    returnedData.weights = std::move (weights);
    returnedData.expected_sample_rate = get_sample_rate_from_nam_file (modelFile);
}

std::unique_ptr<ModelConfig> parse_model_config_json (const std::string& architecture, const nlohmann::json& config, double sampleRate)
{
    return ConfigParserRegistry::instance().parse (architecture, config, sampleRate);
}

std::unique_ptr<DSP> create_dsp (std::unique_ptr<ModelConfig> config, std::vector<float> weights, const ModelMetadata& metadata)
{
    if (config == nullptr)
        throw std::runtime_error ("Architecture parser returned no configuration");

    std::unique_ptr<DSP> model = config->create (std::move (weights), metadata.sample_rate);
    if (model == nullptr)
        throw std::runtime_error ("Architecture configuration built no model");

    // Only values that are present are passed on, so the model's HasLoudness and level queries
    // stay false for the others.
    if (metadata.loudness)
        model->SetLoudness (*metadata.loudness);
    if (metadata.input_level_dbu)
        model->SetInputLevel (*metadata.input_level_dbu);
    if (metadata.output_level_dbu)
        model->SetOutputLevel (*metadata.output_level_dbu);
    return model;
}

namespace
{
    // Moves the weights out of data, so the same dspData cannot build a second model afterwards.
    std::unique_ptr<DSP> buildFromData (dspData& data)
    {
        // Covers a dspData filled in by hand. On the JSON route populate_dsp_data has already
        // checked, so a partial-support warning is printed twice.
        verify_config_version (data.version);

        ModelMetadata metadata;
        metadata.version = data.version;
        metadata.sample_rate = data.expected_sample_rate;
        if (! data.metadata.is_null())
        {
            metadata.loudness = metadataValue (data.metadata, "loudness");
            metadata.input_level_dbu = metadataValue (data.metadata, "input_level_dbu");
            metadata.output_level_dbu = metadataValue (data.metadata, "output_level_dbu");
        }

        std::unique_ptr<ModelConfig> config = parse_model_config_json (data.architecture, data.config, data.expected_sample_rate);
        return create_dsp (std::move (config), std::move (data.weights), metadata);
    }
} // namespace

std::unique_ptr<DSP> get_dsp (dspData& data, DspLoadOptions options)
{
    if (! options.prewarm_on_reset.has_value())
        return buildFromData (data);

    // Changes the thread's default, not one model's flag, so models constructed inside the parser
    // or the configuration on this thread start with it too.
    ScopedPrewarmOnResetDefault scope (*options.prewarm_on_reset);
    std::unique_ptr<DSP> model = buildFromData (data);
    // The option governs loading only. With false requested and a default of true, resets during
    // construction skip the prewarm while a later Reset performs it.
    if (model != nullptr)
        model->SetPrewarmOnReset (scope.previous());
    return model;
}

std::unique_ptr<DSP> get_dsp (const nlohmann::json& modelFile, dspData& returnedData, DspLoadOptions options)
{
    populate_dsp_data (modelFile, returnedData);
    // Building consumes the weights, so it works on a copy and the caller's returnedData stays
    // complete.
    dspData copy = returnedData;
    return get_dsp (copy, options);
}

std::unique_ptr<DSP> get_dsp (const nlohmann::json& modelFile, DspLoadOptions options)
{
    dspData data;
    return get_dsp (modelFile, data, options);
}

std::unique_ptr<DSP> get_dsp (const std::filesystem::path& modelFile, dspData& returnedData, DspLoadOptions options)
{
    if (! std::filesystem::exists (modelFile))
        throw std::runtime_error ("Config file doesn't exist!\n");

    // Read the bytes first: a file that cannot be read (a folder, a read error)
    // then reaches the parser as what could be read and fails as a parse error.
    std::string text;
    {
        std::ifstream stream (modelFile, std::ios::binary);
        std::ostringstream bytes;
        bytes << stream.rdbuf();
        text = std::move (bytes).str();
    }
    // Refuse absurd nesting while parsing, before the document is ever copied.
    const nlohmann::json::parser_callback_t limitDepth = [] (int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
        // The parser counts the outermost value as depth 0 while checkNestingDepth starts at 1, so
        // the later walk is slightly stricter.
        if (depth > kMaxJsonDepth)
            throw std::runtime_error ("Model file is nested more than " + std::to_string (kMaxJsonDepth) + " levels deep");
        // Returning true keeps the parsed element; false would make the parser discard it.
        return true;
    };
    const nlohmann::json document = nlohmann::json::parse (text, limitDepth);
    return get_dsp (document, returnedData, options);
}

std::unique_ptr<DSP> get_dsp (const std::filesystem::path& modelFile, DspLoadOptions options)
{
    dspData data;
    return get_dsp (modelFile, data, options);
}
} // namespace nam
