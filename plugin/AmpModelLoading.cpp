/*
 * Turns a served file name into bytes, the bytes into JSON and the JSON into a model set up for
 * the host's block size. A name must first pass the list check; its bytes then come from the
 * source set by setEmbeddedFileSource or, with none set, from the compiled-in catalogue. The pair
 * and single loaders read through that stream, reduce a container file to one member and build
 * from it, turning exceptions from parsing and building into null models and a log line.
 */
#include "AmpModelLoading.h"

#include "nam/dsp.h"
#include "nam/get_dsp.h"
#include "nam/wavenet.h"

#include <BinaryData.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

namespace kelpwire
{
namespace
{
std::atomic<EmbeddedFileSource> fileSource { nullptr };

constexpr const char* kServedNames[] = {
    "amp01.nam",  "amp02.nam",  "amp03.nam",  "amp04.nam",  "amp05.nam",  "amp06.nam",  "amp07.nam",
    "amp08.nam",  "amp09.nam",  "bamp01.nam", "bamp02.nam", "bamp03.nam", "bamp04.nam", "bamp05.nam",
    "bamp06.nam", "bamp07.nam", "bamp08.nam", "bamp09.nam", "CAB1.wav",   "CAB2.wav",   "CAB3.wav",
};

bool isServedName (const char* name) noexcept
{
    for (const char* served : kServedNames)
        if (std::strcmp (served, name) == 0)
            return true;
    return false;
}

constexpr double kModelRate = 48000.0;
} // namespace

void setEmbeddedFileSource (EmbeddedFileSource source) noexcept { fileSource.store (source); }

EmbeddedBytes catalogueBytes (const char* fileName) noexcept
{
    // The two lists run in parallel: originalFilenames[i] is the file's own name,
    // namedResourceList[i] the identifier that getNamedResource accepts.
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        if (std::strcmp (BinaryData::originalFilenames[i], fileName) != 0)
            continue;
        int size = 0;
        const char* data = BinaryData::getNamedResource (BinaryData::namedResourceList[i], size);
        if (data != nullptr && size >= 0)
            return { data, static_cast<std::size_t> (size) };
    }
    return {};
}

namespace modelloading
{
nlohmann::json forceLiteNamModel (nlohmann::json model)
{
    if (! model.is_object())
        return model;

    const auto arch = model.find ("architecture");
    const std::string architecture = arch != model.end() ? arch->get<std::string>() : std::string();
    if (architecture != "SlimmableContainer")
        return model;

    const auto config = model.find ("config");
    if (config == model.end() || ! config->is_object())
        return model;
    const auto submodels = config->find ("submodels");
    if (submodels == config->end() || ! submodels->is_array() || submodels->empty())
        return model;

    // Points into `model`, which must stay unchanged until the chosen member has been copied into
    // `result`.
    const nlohmann::json* chosen = nullptr;
    double best = std::numeric_limits<double>::infinity();
    for (const auto& element : *submodels)
    {
        if (! element.is_object())
            continue;
        const auto maxValue = element.find ("max_value");
        const auto member = element.find ("model");
        if (maxValue == element.end() || member == element.end() || ! maxValue->is_number() || ! member->is_object())
            continue;
        const double value = maxValue->get<double>();
        // The strict comparison keeps the first of equal members: with 0.5, 0.25 and 0.25 the
        // second is taken. A NaN or infinite max_value is never chosen.
        if (value < best)
        {
            best = value;
            chosen = &*member;
        }
    }
    if (chosen == nullptr)
        return model;

    nlohmann::json result = *chosen;
    for (const char* key : { "sample_rate", "metadata" })
        if (! result.contains (key) && model.contains (key))
            result[key] = model[key];
    return result;
}

std::shared_ptr<nam::DSP> loadNamModelFromJson (const nlohmann::json& model, double hostSampleRate, int hostBlockSize)
{
    // Referring to the architectures' parsers keeps their registration in the
    // plug-in when the runtime is linked as a static library.
    static volatile auto wavenetParser = &nam::wavenet::create_config;
    juce::ignoreUnused (wavenetParser);

    nam::DspLoadOptions options;
    // Reset below then runs no prewarm; AmpStage::buildLocked calls prewarm itself once the model
    // is loaded.
    options.prewarm_on_reset = false;
    std::shared_ptr<nam::DSP> dsp (nam::get_dsp (model, options).release());
    if (dsp == nullptr)
        return nullptr;

    if (auto* slimmable = dynamic_cast<nam::SlimmableModel*> (dsp.get()))
        slimmable->SetSlimmableSize (0.0);
    dsp->SetPrewarmOnReset (false);

    if (hostSampleRate > 0.0 && hostBlockSize > 0)
    {
        // Rounded up so that a whole host block fits: 512 samples at 44100 Hz become 557.28 and so
        // 558, while 32 samples at 96000 Hz become 16, which is raised to 64 below.
        const double modelSamples = std::ceil (hostBlockSize * kModelRate / std::max (hostSampleRate, 1.0));
        // The limit is applied while the value is still a double, because converting one beyond
        // the range of int is undefined.
        const int size = static_cast<int> (std::min (modelSamples, double (std::numeric_limits<int>::max())));
        dsp->Reset (kModelRate, std::max (size, 64));
    }
    return dsp;
}

namespace
{
// Reads, parses and reduces one embedded model file; throws on any failure.
nlohmann::json readModelFile (juce::InputStream& stream)
{
    const std::string text = stream.readEntireStreamAsString().toStdString();
    // No callback, exceptions on, comments in the file treated as errors. The loaders rely on the
    // throw to get a reason for the log.
    return forceLiteNamModel (nlohmann::json::parse (text, nullptr, true, false));
}

void logLoadFailure (const juce::String& fileName, const juce::String& reason)
{
    juce::Logger::writeToLog ("KELPWIRE NAM load failed for " + fileName + ": " + reason);
}
} // namespace

void loadNamPairFromBinary (const juce::String& fileName, double hostSampleRate, int hostBlockSize,
                            std::shared_ptr<nam::DSP>& left, std::shared_ptr<nam::DSP>& right, bool wantRight)
{
    left.reset();
    right.reset();
    auto stream = createAssetInputStream (fileName);
    // An unserved name or missing bytes ends here without a log line; only exceptions are logged
    // in this function.
    if (stream == nullptr)
        return;

    try
    {
        // The file is read and parsed once, and both models are built from the same JSON.
        const auto json = readModelFile (*stream);
        left = loadNamModelFromJson (json, hostSampleRate, hostBlockSize);
        if (wantRight)
            right = loadNamModelFromJson (json, hostSampleRate, hostBlockSize);
        // A pair is whole or nothing.
        if (left == nullptr || (wantRight && right == nullptr))
        {
            left.reset();
            right.reset();
        }
    }
    catch (const std::exception& e)
    {
        logLoadFailure (fileName, juce::String::fromUTF8 (e.what()));
        left.reset();
        right.reset();
    }
    catch (...)
    {
        logLoadFailure (fileName, "unknown exception");
        left.reset();
        right.reset();
    }
}

std::shared_ptr<nam::DSP> loadNamSingleFromBinary (const juce::String& fileName, double hostSampleRate, int hostBlockSize)
{
    auto stream = createAssetInputStream (fileName);
    if (stream == nullptr)
        return nullptr;

    try
    {
        return loadNamModelFromJson (readModelFile (*stream), hostSampleRate, hostBlockSize);
    }
    catch (const std::exception& e)
    {
        logLoadFailure (fileName, juce::String::fromUTF8 (e.what()));
    }
    catch (...)
    {
        logLoadFailure (fileName, "unknown exception");
    }
    return nullptr;
}
} // namespace modelloading
} // namespace kelpwire

std::unique_ptr<juce::InputStream> createAssetInputStream (const juce::String& fileName)
{
    // Owns the characters that the c_str pointers below refer to, so it must live until the source
    // has returned.
    const auto name = fileName.toStdString();
    if (! kelpwire::isServedName (name.c_str()))
        return nullptr;

    // Loaded once, so that the null test and the call use the same source even if another thread
    // changes it in between.
    const auto source = kelpwire::fileSource.load();
    const auto bytes = source != nullptr ? source (name.c_str()) : kelpwire::catalogueBytes (name.c_str());
    if (bytes.data == nullptr)
        return nullptr;
    return std::make_unique<juce::MemoryInputStream> (bytes.data, bytes.size, false);
}
