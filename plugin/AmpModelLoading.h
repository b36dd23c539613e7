#pragma once

// Turning an embedded model file into a running neural model. Everything here
// runs on the thread that asks for the model (the message thread or a host
// thread), never on the audio thread: it parses JSON and allocates freely.

#include <juce_core/juce_core.h>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <memory>

namespace nam
{
class DSP;
}

// A stream over the compiled-in bytes of one of the 21 served files
// ("amp01.nam" .. "amp09.nam", "bamp01.nam" .. "bamp09.nam", "CAB1.wav" ..
// "CAB3.wav"), reading them in place. Any other name (the comparison is
// case-sensitive) gives null.
std::unique_ptr<juce::InputStream> createAssetInputStream (const juce::String& fileName);

namespace kelpwire
{
// The bytes of one embedded file; data is null when there is no such file.
struct EmbeddedBytes
{
    const void* data = nullptr;
    std::size_t size = 0;
};

// Where createAssetInputStream takes the bytes of a served name from: the
// compiled-in catalogue unless a source has been set. Tests set one to serve
// model files they make themselves; the bytes must outlive every stream.
// Passing null goes back to the catalogue.
using EmbeddedFileSource = EmbeddedBytes (*) (const char* fileName);
void setEmbeddedFileSource (EmbeddedFileSource source) noexcept;

// The bytes of a served name in the compiled-in catalogue (null when the
// catalogue does not hold it).
EmbeddedBytes catalogueBytes (const char* fileName) noexcept;

namespace modelloading
{
// A "SlimmableContainer" model file reduced to its smallest member (the first
// of equal ones), which inherits the container's "sample_rate" and "metadata"
// where it has none of its own; any other file is returned unchanged. Throws
// when "architecture" is present but not a string.
nlohmann::json forceLiteNamModel (nlohmann::json model);

// Builds a model that does not prewarm on reset, set to its narrowest width
// when it can change width, and, when both are positive, reset to run at
// 48000 Hz with the number of model-rate samples one host block becomes (at
// least 64). Null when the runtime gives no model; the runtime's exceptions
// pass through.
std::shared_ptr<nam::DSP> loadNamModelFromJson (const nlohmann::json& model, double hostSampleRate, int hostBlockSize);

// One model, or with wantRight two independent models from the same file.
// Both references are emptied first and end empty on any failure; a failure
// that threw is logged as "KELPWIRE NAM load failed for <name>: <reason>".
// Never throws.
void loadNamPairFromBinary (const juce::String& fileName, double hostSampleRate, int hostBlockSize,
                            std::shared_ptr<nam::DSP>& left, std::shared_ptr<nam::DSP>& right, bool wantRight);

// One model from the file, or null on any failure (logged as above).
std::shared_ptr<nam::DSP> loadNamSingleFromBinary (const juce::String& fileName, double hostSampleRate, int hostBlockSize);
} // namespace modelloading
} // namespace kelpwire
