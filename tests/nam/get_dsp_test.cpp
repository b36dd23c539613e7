/*
 * Loads models from JSON documents, filled records and paths, and checks the resulting model or
 * the exception text. Much of this goes through a small architecture registered here as
 * KelpwireProbe: get_dsp finds its parser by name, the parser yields a ProbeConfig, and create
 * turns that into a ProbeModel that keeps what the tests want to inspect. Tests typically take a
 * fresh probeFile document, alter a key and load it. The parser registry and version checkers are
 * shared by the whole process and the prewarm default by the thread, so tests that change the
 * default use a scoped guard or confirm that it was restored.
 */
#include "nam/dsp.h"
#include "nam/get_dsp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <unistd.h>
#include <fstream>
#include <limits>
#include <memory>
#include <string>

namespace
{
using nlohmann::json;

// ---- A probe architecture ------------------------------------------------------
// Records the prewarm-on-reset flag it was constructed with, optionally loads a
// nested model file through get_dsp (as containers do) and passes the flag on.

class ProbeModel : public nam::DSP
{
public:
    // The base class is constructed first, so GetPrewarmOnReset() already returns the flag the
    // base took when the flag member is initialised. nestedModel may be null.
    ProbeModel (double sampleRate, std::unique_ptr<nam::DSP> nestedModel, size_t weights)
        : nam::DSP (1, 1, sampleRate), constructedWithPrewarm (GetPrewarmOnReset()), nested (std::move (nestedModel)), weightCount (weights)
    {
    }
    // Forwards the flag to the nested model, so one call on the outer model after a load reaches
    // both.
    void SetPrewarmOnReset (bool value) override
    {
        // The qualified name sets this object's own flag; an unqualified call would recurse into
        // this override.
        nam::DSP::SetPrewarmOnReset (value);
        if (nested)
            nested->SetPrewarmOnReset (value);
    }
    // A constant copy, untouched by later SetPrewarmOnReset calls. Comparing it with
    // GetPrewarmOnReset() separates the value in force during the load from the one left
    // afterwards.
    const bool constructedWithPrewarm;
    // Owned by the outer model; null when the configuration names no nested document.
    std::unique_ptr<nam::DSP> nested;
    // The count is enough to show whether the weights reached create, so the values themselves are
    // dropped.
    const size_t weightCount;
};

// Holds the configuration between parsing and building. Nothing is validated until create runs, so
// a refusal surfaces from there.
class ProbeConfig : public nam::ModelConfig
{
public:
    // Parentheses matter here: brace initialisation of a json from another json can wrap it in a
    // one-element array.
    explicit ProbeConfig (json c) : config (std::move (c)) {}
    // Loads the nested document first, then looks at the fail switch, then builds the model. The
    // outer model is therefore constructed after its nested one, and a thrown refusal releases a
    // nested model that was already loaded.
    std::unique_ptr<nam::DSP> create (std::vector<float> weights, double sampleRate) override
    {
        std::unique_ptr<nam::DSP> nested;
        if (config.is_object() && config.contains ("nested"))
            nested = nam::get_dsp (config.at ("nested")); // empty options, as nested loads are
        // value() throws a type error on anything but an object, so the is_object() test has to
        // come first.
        if (config.is_object() && config.value ("fail", false))
            throw std::runtime_error ("probe refused its configuration");
        return std::make_unique<ProbeModel> (sampleRate, std::move (nested), weights.size());
    }
    json config;
};

// A namespace-scope object, so its constructor registers the parser during static initialisation,
// before main starts the tests. The lambda ignores the sample rate because create receives it
// again.
const nam::ConfigParserHelper registerProbe ("KelpwireProbe", [] (const json& config, double) {
    return std::make_unique<ProbeConfig> (config);
});

// A minimal loadable document: sample_rate and metadata are left out, so tests can add them and
// compare with the absent case.
json probeFile (const std::string& version = "0.7.0")
{
    // Braced pairs that start with a string become a JSON object, while the plain list of numbers
    // becomes an array of three weights.
    return { { "version", version }, { "architecture", "KelpwireProbe" }, { "config", json::object() }, { "weights", { 1.0, 2.0, 3.0 } } };
}

// The reference is valid only while the owning pointer lives. Used on a temporary, it must be read
// within the same full expression.
ProbeModel& asProbe (const std::unique_ptr<nam::DSP>& model)
{
    // The cast also gives null for a null model, so both a failed load and a foreign type end in
    // the exception below instead of a null dereference.
    auto* probe = dynamic_cast<ProbeModel*> (model.get());
    if (probe == nullptr)
        throw std::logic_error ("not a probe model");
    return *probe;
}

// The thread's current prewarm-on-reset default, read through a new model.
bool threadDefault()
{
    return nam::DSP (1, 1, 48000.0).GetPrewarmOnReset();
}

// Turns the outcome of an action into a string, so one EXPECT_EQ checks type and text together.
// Classes derived from Exception count as a match. Another std::exception comes back with a prefix
// that cannot equal the expected text, and a type outside that hierarchy propagates to the test.
template <class Exception>
std::string messageOf (const std::function<void()>& action)
{
    try
    {
        action();
    }
    catch (const Exception& e)
    {
        return e.what();
    }
    catch (const std::exception& e)
    {
        return std::string ("wrong exception type: ") + e.what();
    }
    return "no exception";
}

::testing::AssertionResult contains (const std::string& text, const std::string& part)
{
    if (text.find (part) != std::string::npos)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << text << "\" does not contain \"" << part << "\"";
}

// ---- Versions ------------------------------------------------------------------

TEST (ModelVersions, SupportLevels)
{
    using S = nam::VersionSupport;
    // Releases 0.5.0 to 0.7.0 count as full whatever the patch number within 0.5 and 0.6. A later
    // patch of 0.7 is partial, and everything else is unsupported. The format is strict: exactly
    // three groups of ASCII digits, with no blanks, sign, suffix or newline, though leading zeros
    // are fine.
    const std::pair<std::string, S> cases[] = {
        { "0.7.0", S::Full },         { "0.5.0", S::Full },        { "0.6.12", S::Full },      { "00.07.00", S::Full },
        { "0.5.99", S::Full },        { "0.7.1", S::Partial },     { "0.7.3", S::Partial },    { "0.7.123", S::Partial },
        { "0.8.0", S::Unsupported },  { "1.0.0", S::Unsupported }, { "1.7.0", S::Unsupported }, { "0.4.9", S::Unsupported },
        { "0.4.99", S::Unsupported }, { "0.7", S::Unsupported },   { "a0.7.0", S::Unsupported }, { "0.7.0 ", S::Unsupported },
        { " 0.7.0", S::Unsupported }, { "0.7.0\n", S::Unsupported }, { "", S::Unsupported },    { "-0.7.0", S::Unsupported },
        { "0.7.0.1", S::Unsupported }, { "0..7", S::Unsupported }, { "0.7.x", S::Unsupported }, { "0.\xd9\xa7.0", S::Unsupported },
    };
    for (const auto& [version, expected] : cases)
        EXPECT_EQ (nam::is_version_supported (version), expected) << "\"" << version << "\"";
}

// ParseVersion is more lenient than is_version_supported, which rejects surrounding blanks and
// trailing text. A string that parses here is therefore not necessarily a supported version.
TEST (ModelVersions, ParseVersionValuesAndErrors)
{
    const auto v = nam::ParseVersion ("1.2.3");
    EXPECT_EQ (v.major, 1);
    EXPECT_EQ (v.minor, 2);
    EXPECT_EQ (v.patch, 3);
    const auto loose = nam::ParseVersion (" 4. +5.6abc"); // blanks, a sign and trailing text are accepted
    EXPECT_EQ (loose.major, 4);
    EXPECT_EQ (loose.minor, 5);
    EXPECT_EQ (loose.patch, 6);

    // Too few parts and parts without digits share one message, while a negative number has its
    // own. All of them are invalid_argument.
    EXPECT_EQ (messageOf<std::invalid_argument> ([] { nam::ParseVersion ("1.2"); }), "Invalid version string: 1.2");
    EXPECT_EQ (messageOf<std::invalid_argument> ([] { nam::ParseVersion ("a.b.c"); }), "Invalid version string: a.b.c");
    EXPECT_EQ (messageOf<std::invalid_argument> ([] { nam::ParseVersion ("1.-2.3"); }), "Negative version component: 1.-2.3");
    // 99999999999 is well formed but exceeds a 32-bit int, whose maximum is 2147483647, so the
    // type changes to out_of_range.
    EXPECT_EQ (messageOf<std::out_of_range> ([] { nam::ParseVersion ("1.2.99999999999"); }), "Version string out of range: 1.2.99999999999");
}

TEST (ModelVersions, VerifyThrowsForUnsupportedAndWarnsForPartial)
{
    EXPECT_EQ (messageOf<std::runtime_error> ([] { nam::verify_config_version ("0.8.0"); }), "Model config is an unsupported version 0.8.0.");
    // An oversized patch number passes the format check and then fails on conversion, so the
    // caller sees out_of_range and not the unsupported-version error.
    EXPECT_EQ (messageOf<std::out_of_range> ([] { nam::verify_config_version ("0.7.99999999999"); }),
               "Version string out of range: 0.7.99999999999");

    ::testing::internal::CaptureStderr();
    // Googletest permits one stderr capture at a time, so each capture is read, and thereby ended,
    // before the next begins.
    nam::verify_config_version ("0.7.0");
    EXPECT_EQ (::testing::internal::GetCapturedStderr(), "");

    ::testing::internal::CaptureStderr();
    nam::verify_config_version ("0.7.3");
    EXPECT_EQ (::testing::internal::GetCapturedStderr(), "Model config is a partially-supported version 0.7.3. Continuing with partial support.\n");
}

// A version string of any length is checked without exhausting the stack (a
// regular-expression engine that recurses per character would crash here).
TEST (ModelVersions, VeryLongVersionStringsAreJudgedNotCrashedOn)
{
    const std::string zeros (300000, '0');
    EXPECT_EQ (nam::is_version_supported ("0.7." + zeros), nam::VersionSupport::Full); // leading zeros: 0.7.0
    EXPECT_EQ (nam::is_version_supported ("0.7." + zeros + "x"), nam::VersionSupport::Unsupported);
    // A 1 followed by 300000 zeros is a real overflow, unlike the zeros alone. The check throws in
    // that case and does not return Unsupported.
    EXPECT_THROW (nam::is_version_supported ("0.7.1" + zeros), std::out_of_range);
}

TEST (ModelVersions, PartialVersionWarnsOncePerCheck)
{
    // Counts occurrences by resuming the search one character past the last hit; find returns npos
    // once none remain.
    const auto countWarnings = [] (const std::string& text) {
        size_t count = 0;
        for (size_t at = text.find ("partially-supported"); at != std::string::npos; at = text.find ("partially-supported", at + 1))
            ++count;
        return count;
    };

    ::testing::internal::CaptureStderr();
    // Loading from a document checks the version twice, so the warning appears twice. Loading from
    // a filled record, below, checks it once.
    EXPECT_NE (nam::get_dsp (probeFile ("0.7.3")), nullptr);
    EXPECT_EQ (countWarnings (::testing::internal::GetCapturedStderr()), 2u);

    nam::dspData data;
    // Filled before the capture starts, so anything printed while filling the record stays out of
    // the count.
    nam::populate_dsp_data (probeFile ("0.7.3"), data);
    ::testing::internal::CaptureStderr();
    EXPECT_NE (nam::get_dsp (data), nullptr);
    EXPECT_EQ (countWarnings (::testing::internal::GetCapturedStderr()), 1u);
}

// Nothing here removes the checker again, so it stays in force for the tests that follow. It
// accepts just 0.9.0, which no other test uses.
TEST (ModelVersions, RegisteredCheckerCanRaiseSupport)
{
    class Accepts090 : public nam::IVersionSupportChecker
    {
    public:
        nam::VersionSupport support (const std::string& version) const override
        {
            return version == "0.9.0" ? nam::VersionSupport::Full : nam::VersionSupport::Unsupported;
        }
    };

    EXPECT_EQ (messageOf<std::invalid_argument> ([] { nam::register_version_support_checker (nullptr); }),
               "version support checker cannot be null");

    // Must come before the registration: it shows that the core rules alone refuse 0.9.0.
    EXPECT_THROW (nam::get_dsp (probeFile ("0.9.0")), std::runtime_error);
    nam::register_version_support_checker (std::make_shared<Accepts090>());
    ::testing::internal::CaptureStderr();
    EXPECT_NE (nam::get_dsp (probeFile ("0.9.0")), nullptr);
    EXPECT_EQ (::testing::internal::GetCapturedStderr(), "");
    // Neither checker accepts 0.9.1, so adding one does not loosen other versions.
    EXPECT_EQ (nam::is_version_supported ("0.9.1"), nam::VersionSupport::Unsupported);
    EXPECT_EQ (nam::is_version_supported ("0.7.3"), nam::VersionSupport::Partial); // highest level wins, the core one still counts
}

// ---- Top-level keys -------------------------------------------------------------

TEST (ModelLoading, MissingOrMalformedTopLevelKeys)
{
    struct Case
    {
        const char* what;
        // Edits a fresh copy of the valid document, so each case differs from a loadable file by
        // this change alone.
        std::function<void (json&)> change;
        // A substring, since messages from the JSON library carry extra text around the part that
        // matters.
        std::string messagePart;
    };
    // 1e300 is a valid double but far above the float maximum of about 3.4e38, so it must be
    // refused, not stored as infinity. The last case shows that an exception thrown by an
    // architecture's create reaches the caller with its text intact.
    const Case cases[] = {
        { "no version", [] (json& f) { f.erase ("version"); }, "version" },
        { "no config", [] (json& f) { f.erase ("config"); }, "config" },
        { "no architecture", [] (json& f) { f.erase ("architecture"); }, "architecture" },
        { "no weights", [] (json& f) { f.erase ("weights"); }, "Corrupted model file is missing weights." },
        { "unsupported version", [] (json& f) { f["version"] = "0.8.0"; }, "Model config is an unsupported version 0.8.0." },
        { "two-part version", [] (json& f) { f["version"] = "0.7"; }, "Model config is an unsupported version 0.7." },
        { "unknown architecture", [] (json& f) { f["architecture"] = "Foo"; }, "No config parser registered for architecture: Foo" },
        { "version a number", [] (json& f) { f["version"] = 7; }, "type must be string" },
        { "architecture a number", [] (json& f) { f["architecture"] = 1; }, "type must be string" },
        { "weights a string", [] (json& f) { f["weights"] = "1,2"; }, "type must be array" },
        { "weight a string", [] (json& f) { f["weights"] = { 1.0, "2" }; }, "type must be number" },
        { "weight beyond float range", [] (json& f) { f["weights"] = { 1.0, 1e300 }; }, "out of the single-precision range" },
        { "sample rate a string", [] (json& f) { f["sample_rate"] = "48k"; }, "type must be number" },
        { "loudness a string", [] (json& f) { f["metadata"] = { { "loudness", "loud" } }; }, "type must be number" },
        { "architecture refuses", [] (json& f) { f["config"] = { { "fail", true } }; }, "probe refused its configuration" },
    };
    for (const auto& c : cases)
    {
        json file = probeFile();
        c.change (file);
        // The cases throw different exception types, so the text is collected through
        // std::exception and not through messageOf, which expects one type.
        std::string message = "no exception";
        try
        {
            nam::get_dsp (file);
        }
        catch (const std::exception& e)
        {
            message = e.what();
        }
        EXPECT_TRUE (contains (message, c.messagePart)) << c.what;
    }

    EXPECT_THROW (nam::get_dsp (json::array ({ 1, 2 })), std::exception);
    EXPECT_THROW (nam::get_dsp (json ("a string")), std::exception);
}

TEST (ModelLoading, EmptyWeightsAreAcceptedAtThisLevel)
{
    json file = probeFile();
    file["weights"] = json::array();
    // The loader passes an empty weight list on, and the probe accepts any count. The temporary
    // model lives until the end of this statement, long enough to read the member.
    EXPECT_EQ (asProbe (nam::get_dsp (file)).weightCount, 0u);
}

TEST (ModelLoading, SampleRate)
{
    json file = probeFile();
    // Without the key the model reports -1.0. Integer and fractional rates are both accepted below
    // and arrive as doubles.
    EXPECT_DOUBLE_EQ (nam::get_dsp (file)->GetExpectedSampleRate(), -1.0);
    file["sample_rate"] = 48000;
    EXPECT_DOUBLE_EQ (nam::get_dsp (file)->GetExpectedSampleRate(), 48000.0);
    file["sample_rate"] = 44100.5;
    EXPECT_DOUBLE_EQ (nam::get_dsp (file)->GetExpectedSampleRate(), 44100.5);
}

TEST (ModelLoading, MetadataSetsOnlyWhatItHolds)
{
    struct Case
    {
        const char* what;
        json metadata; // discarded value: key absent
        // Needed because the first two cases both hold null: one omits the key, the other writes
        // an explicit null.
        bool absent;
        // An empty optional means the matching Has function must return false.
        std::optional<double> loudness, input, output;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Loudness keeps double precision but the levels do not: 12.1 has no exact float, so the
    // expected value is rounded through 12.1f before the exact comparison. Integers count as
    // numbers, and the unrelated gain key sets none of the three values.
    const Case cases[] = {
        { "absent", nullptr, true, {}, {}, {} },
        { "null", nullptr, false, {}, {}, {} },
        { "array", json::array ({ 1, 2 }), false, {}, {}, {} },
        { "loudness null", { { "loudness", nullptr } }, false, {}, {}, {} },
        { "loudness only", { { "loudness", -20.4 } }, false, -20.4, {}, {} },
        { "levels", { { "input_level_dbu", 3 }, { "output_level_dbu", -2.5 }, { "gain", 9 } }, false, {}, 3.0, -2.5 },
        { "all", { { "loudness", -18 }, { "input_level_dbu", 12.1 }, { "output_level_dbu", 0 } }, false, -18.0, (double) 12.1f, 0.0 },
        // Levels are stored in single precision: beyond its range they become infinities.
        { "huge level", { { "input_level_dbu", 1e300 }, { "output_level_dbu", -1e300 } }, false, {}, inf, -inf },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        json file = probeFile();
        if (! c.absent)
            file["metadata"] = c.metadata;
        const auto model = nam::get_dsp (file);
        EXPECT_EQ (model->HasLoudness(), c.loudness.has_value());
        // The getter is read only where a value is expected; otherwise the Has result is the whole
        // check.
        if (c.loudness)
        {
            EXPECT_DOUBLE_EQ (model->GetLoudness(), *c.loudness);
        }
        EXPECT_EQ (model->HasInputLevel(), c.input.has_value());
        if (c.input)
        {
            EXPECT_EQ (model->GetInputLevel(), *c.input);
        }
        EXPECT_EQ (model->HasOutputLevel(), c.output.has_value());
        if (c.output)
        {
            EXPECT_EQ (model->GetOutputLevel(), *c.output);
        }
    }
}

// ---- Registry ---------------------------------------------------------------------

TEST (ModelLoading, RegistryRefusesASecondParserForAName)
{
    auto& registry = nam::ConfigParserRegistry::instance();
    EXPECT_TRUE (registry.has ("KelpwireProbe"));
    EXPECT_TRUE (registry.has ("WaveNet"));
    // The name is found to be taken before the null parser matters, so the message is about the
    // duplicate.
    EXPECT_EQ (messageOf<std::runtime_error> ([&] { registry.registerParser ("KelpwireProbe", nullptr); }),
               "Config parser already registered for: KelpwireProbe");
    EXPECT_EQ (messageOf<std::runtime_error> ([] { nam::parse_model_config_json ("Foo", json::object(), 48000.0); }),
               "No config parser registered for architecture: Foo");
}

// ---- Load options and the prewarm default ----------------------------------------

json nestedProbeFile()
{
    // The inner document sits whole inside the outer configuration, so ProbeConfig::create calls
    // get_dsp a second time while the outer load is still running.
    json file = probeFile();
    file["config"] = { { "nested", probeFile() } };
    return file;
}

TEST (ModelLoading, OptionPrewarmAppliesDuringTheLoadAndTheEarlierDefaultAfter)
{
    // The expectations below assume a default of true, so the test stops here if that does not
    // hold.
    ASSERT_TRUE (threadDefault());
    // With the option false, both probes are constructed under false. When the load ends, the
    // default returns to true and the outer model receives true, which its override forwards to
    // the nested one.
    const auto model = nam::get_dsp (nestedProbeFile(), nam::DspLoadOptions { false });
    const auto& probe = asProbe (model);
    EXPECT_FALSE (probe.constructedWithPrewarm);
    EXPECT_FALSE (asProbe (probe.nested).constructedWithPrewarm); // nested load inherits the override
    EXPECT_TRUE (probe.GetPrewarmOnReset());                      // then both get the earlier default
    EXPECT_TRUE (probe.nested->GetPrewarmOnReset());
    EXPECT_TRUE (threadDefault());

    // The other way round.
    nam::ScopedPrewarmOnResetDefault off (false);
    const auto on = nam::get_dsp (nestedProbeFile(), nam::DspLoadOptions { true });
    EXPECT_TRUE (asProbe (on).constructedWithPrewarm);
    EXPECT_FALSE (on->GetPrewarmOnReset());
    EXPECT_FALSE (threadDefault());
}

TEST (ModelLoading, NoOptionUsesTheThreadDefaultAndChangesNothing)
{
    nam::ScopedPrewarmOnResetDefault off (false);
    const auto model = nam::get_dsp (nestedProbeFile());
    // Both probes take the guard's false at construction, and the finished model keeps it.
    EXPECT_FALSE (asProbe (model).constructedWithPrewarm);
    EXPECT_FALSE (model->GetPrewarmOnReset());
    EXPECT_FALSE (asProbe (asProbe (model).nested).constructedWithPrewarm);
}

TEST (ModelLoading, FailedLoadRestoresTheThreadDefault)
{
    json file = probeFile();
    file["config"] = { { "fail", true } };
    // The exception leaves create while the override is active, so restoring the default must also
    // work during stack unwinding.
    EXPECT_THROW (nam::get_dsp (file, nam::DspLoadOptions { false }), std::runtime_error);
    EXPECT_TRUE (threadDefault());
}

// ---- Records ------------------------------------------------------------------------

TEST (ModelLoading, RecordFromDocumentKeepsWeightsLoadFromRecordTakesThem)
{
    json file = probeFile();
    file["metadata"] = { { "loudness", -3 } };
    file["sample_rate"] = 44100;

    nam::dspData data;
    // Fills the record and builds the model in one call. The model gets its three weights while
    // the record keeps its own, so the same record can be loaded below.
    const auto model = nam::get_dsp (file, data);
    EXPECT_EQ (data.version, "0.7.0");
    EXPECT_EQ (data.architecture, "KelpwireProbe");
    EXPECT_EQ (data.config, json::object());
    EXPECT_EQ (data.metadata, file["metadata"]);
    EXPECT_EQ (data.weights, (std::vector<float> { 1.0f, 2.0f, 3.0f }));
    EXPECT_DOUBLE_EQ (data.expected_sample_rate, 44100.0);
    EXPECT_EQ (asProbe (model).weightCount, 3u);

    const auto again = nam::get_dsp (data);
    EXPECT_EQ (asProbe (again).weightCount, 3u);
    // Loading from a record moves the weights out of it; another load would need them filled in
    // again. The metadata stays usable, as the loudness of -3 shows.
    EXPECT_TRUE (data.weights.empty());
    EXPECT_DOUBLE_EQ (again->GetLoudness(), -3.0);
}

// ---- Loading from a path -----------------------------------------------------------

class ModelFiles : public ::testing::Test
{
protected:
    std::filesystem::path write (const std::string& name, const std::string& text)
    {
        const auto path = dir / name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is returned. Binary mode keeps the bytes as given.
        std::ofstream (path, std::ios::binary) << text;
        return path;
    }
    void SetUp() override
    {
        // The process id keeps test programs running at the same time out of each other's folder,
        // which TearDown deletes.
        dir = std::filesystem::temp_directory_path() / ("kelpwire_nam_" + std::to_string (::getpid()));
        std::filesystem::create_directories (dir);
    }
    void TearDown() override { std::filesystem::remove_all (dir); }
    std::filesystem::path dir;
};

TEST_F (ModelFiles, MissingFileUnreadableJsonAndGoodFile)
{
    EXPECT_EQ (messageOf<std::runtime_error> ([&] { nam::get_dsp (dir / "absent.nam"); }), "Config file doesn't exist!\n");
    // Cut off after a comma: syntax errors reach the caller as the JSON library's own exception
    // type.
    EXPECT_THROW (nam::get_dsp (write ("bad.nam", "{\"version\": \"0.7.0\", ")), json::parse_error);
    EXPECT_THROW (nam::get_dsp (write ("empty.nam", "")), json::parse_error);
    EXPECT_THROW (nam::get_dsp (dir), json::parse_error); // a folder reads as nothing

    nam::dspData data;
    const auto model = nam::get_dsp (write ("good.nam", probeFile().dump()), data, nam::DspLoadOptions { false });
    EXPECT_EQ (data.weights.size(), 3u);
    EXPECT_FALSE (asProbe (model).constructedWithPrewarm);
}

// Absurdly deep nesting is refused instead of overflowing the stack when the
// document is copied.
TEST_F (ModelFiles, DeeplyNestedFilesAreRefused)
{
    const int depth = 200000;
    // Built as text, since 200000 levels are too deep to create by copying or dumping a document
    // recursively.
    const std::string deep = std::string ((size_t) depth, '[') + std::string ((size_t) depth, ']');
    const std::string text = R"({"version":"0.7.0","architecture":"KelpwireProbe","weights":[],"config":)" + deep + "}";
    EXPECT_TRUE (contains (messageOf<std::runtime_error> ([&] { nam::get_dsp (write ("deep.nam", text)); }), "nested"));

    const json document = json::parse (text);
    // The lambda captures the document by reference, so no copy is made before get_dsp can judge
    // its depth.
    EXPECT_TRUE (contains (messageOf<std::runtime_error> ([&] { nam::get_dsp (document); }), "nested"));

    // Ordinary nesting loads.
    json file = probeFile();
    file["config"] = { { "extra", json::parse (std::string (100, '[') + std::string (100, ']')) } };
    EXPECT_NE (nam::get_dsp (file), nullptr);
}
} // namespace
