#pragma once

// Audio files made at run time for the cabinet tests: user responses in the
// framework's formats, and built-in cabinet files served in place of the
// embedded ones.

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kelpwire::test
{
enum class FileFormat
{
    wav,
    aiff,
    flac
};

inline std::unique_ptr<juce::AudioFormat> makeFormat (FileFormat format)
{
    switch (format)
    {
        case FileFormat::wav: return std::make_unique<juce::WavAudioFormat>();
        case FileFormat::aiff: return std::make_unique<juce::AiffAudioFormat>();
        case FileFormat::flac: return std::make_unique<juce::FlacAudioFormat>();
    }
    return nullptr;
}

inline const char* extension (FileFormat format)
{
    return format == FileFormat::wav ? ".wav" : format == FileFormat::aiff ? ".aiff" : ".flac";
}

// Encodes `audio` at `rate` into a memory block.
inline juce::MemoryBlock encodeAudio (const juce::AudioBuffer<float>& audio, double rate, FileFormat format = FileFormat::wav,
                                      int bits = 24)
{
    juce::MemoryBlock block;
    auto stream = std::make_unique<juce::MemoryOutputStream> (block, false);
    auto fmt = makeFormat (format);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        fmt->createWriterFor (stream.get(), rate, (unsigned) audio.getNumChannels(), bits, {}, 0));
    EXPECT_NE (writer, nullptr);
    if (writer == nullptr)
        return block;
    stream.release(); // owned by the writer now
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    writer.reset(); // flushes the header
    return block;
}

inline void writeAudioFile (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate,
                            FileFormat format = FileFormat::wav, int bits = 24)
{
    const auto bytes = encodeAudio (audio, rate, format, bits);
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
}

// A response of `length` samples with an impulse of `gain` at `delay` on every channel.
inline juce::AudioBuffer<float> impulseResponse (int channels, int length, float gain = 1.0f, int delay = 0)
{
    juce::AudioBuffer<float> audio (channels, length);
    audio.clear();
    for (int ch = 0; ch < channels; ++ch)
        audio.setSample (ch, delay, gain);
    return audio;
}

// A folder deleted with the object.
struct TempFolder
{
    juce::File dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getChildFile ("kelpwire-cab-test-" + juce::Uuid().toDashedString()); // unique across parallel test processes
    TempFolder() { dir.createDirectory(); }
    ~TempFolder() { dir.deleteRecursively(); }
    juce::File operator[] (const char* name) const { return dir.getChildFile (name); }
};
} // namespace kelpwire::test
