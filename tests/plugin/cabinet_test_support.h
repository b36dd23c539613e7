#pragma once

// Audio files made at run time for the cabinet tests: user responses in the
// framework's formats, and built-in cabinet files served in place of the
// embedded ones.

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace kelpwire::test
{
enum class FileFormat
{
    wav,
    aiff,
    flac,
    ogg // Vorbis, lossy
};

inline std::unique_ptr<juce::AudioFormat> makeFormat (FileFormat format)
{
    switch (format)
    {
        case FileFormat::wav: return std::make_unique<juce::WavAudioFormat>();
        case FileFormat::aiff: return std::make_unique<juce::AiffAudioFormat>();
        case FileFormat::flac: return std::make_unique<juce::FlacAudioFormat>();
        case FileFormat::ogg: return std::make_unique<juce::OggVorbisAudioFormat>();
    }
    return nullptr;
}

inline const char* extension (FileFormat format)
{
    switch (format)
    {
        case FileFormat::wav: return ".wav";
        case FileFormat::aiff: return ".aiff";
        case FileFormat::flac: return ".flac";
        case FileFormat::ogg: return ".ogg";
    }
    return "";
}

// Encodes `audio` at `rate` into a memory block (Vorbis always at 32 bits,
// the only depth its writer takes).
inline juce::MemoryBlock encodeAudio (const juce::AudioBuffer<float>& audio, double rate, FileFormat format = FileFormat::wav,
                                      int bits = 24)
{
    juce::MemoryBlock block;
    auto stream = std::make_unique<juce::MemoryOutputStream> (block, false);
    auto fmt = makeFormat (format);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        fmt->createWriterFor (stream.get(), rate, (unsigned) audio.getNumChannels(), format == FileFormat::ogg ? 32 : bits, {}, 0));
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

// An AIFF-C file of 32-bit big-endian floats ("fl32"), one channel at 48 kHz,
// written by hand: the framework reads this form but does not write it.
inline juce::MemoryBlock floatAifc (const juce::AudioBuffer<float>& audio)
{
    const auto bigEndian = [] (juce::MemoryOutputStream& out, juce::uint32 value, int bytes)
    {
        for (int i = bytes - 1; i >= 0; --i)
            out.writeByte (static_cast<char> ((value >> (8 * i)) & 0xff));
    };
    const int frames = audio.getNumSamples();
    const juce::String compression ("32-bit floating point"); // odd length: with its count byte, even
    juce::MemoryOutputStream comm;
    bigEndian (comm, 1, 2);                                     // channels
    bigEndian (comm, static_cast<juce::uint32> (frames), 4);  // frames
    bigEndian (comm, 32, 2);                                    // bits
    const unsigned char rate48k[10] = { 0x40, 0x0e, 0xbb, 0x80, 0, 0, 0, 0, 0, 0 };
    comm.write (rate48k, 10);
    comm.write ("fl32", 4);
    comm.writeByte (static_cast<char> (compression.length()));
    comm.write (compression.toRawUTF8(), static_cast<size_t> (compression.length()));

    juce::MemoryOutputStream out;
    out.write ("FORM", 4);
    bigEndian (out, static_cast<juce::uint32> (4 + 12 + 8 + comm.getDataSize() + 16 + 4 * static_cast<size_t> (frames)), 4);
    out.write ("AIFC", 4);
    out.write ("FVER", 4);
    bigEndian (out, 4, 4);
    bigEndian (out, 0xa2805140u, 4); // the AIFF-C version stamp
    out.write ("COMM", 4);
    bigEndian (out, static_cast<juce::uint32> (comm.getDataSize()), 4);
    out.write (comm.getData(), comm.getDataSize());
    out.write ("SSND", 4);
    bigEndian (out, static_cast<juce::uint32> (8 + 4 * frames), 4);
    bigEndian (out, 0, 4); // offset
    bigEndian (out, 0, 4); // block size
    for (int i = 0; i < frames; ++i)
    {
        const float value = audio.getSample (0, i);
        juce::uint32 bits = 0;
        std::memcpy (&bits, &value, 4);
        bigEndian (out, bits, 4);
    }
    return out.getMemoryBlock();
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
