// User impulse-response files: formats, rates and channel layouts, the
// four-second cut, the level measure, and files that must change nothing.
#include "cabinet_test_support.h"
#include "CabinetStage.h"
#include "PluginProcessor.h"

#include "layout_defaults_processor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <complex>
#include <functional>
#include <sys/stat.h>

using namespace kelpwire;
using namespace kelpwire::test;

namespace
{
struct FileCase
{
    FileFormat format;
    double rate;
    int channels;
};

class UserFile : public ::testing::TestWithParam<FileCase>
{
};

TEST_P (UserFile, KeepsFourSecondsOnBothChannelsAtTheFixedLevel)
{
    const auto& c = GetParam();
    TempFolder folder;
    const auto file = folder[(std::string ("ir") + extension (c.format)).c_str()];

    // Five seconds: an impulse on the left, a half impulse 10 samples later on
    // the right, and a marker after four seconds that must be cut away.
    const int length = static_cast<int> (5 * c.rate);
    juce::AudioBuffer<float> audio (c.channels, length);
    audio.clear();
    audio.setSample (0, 0, 0.5f);
    if (c.channels == 2)
        audio.setSample (1, 10, 0.25f);
    const int fourSeconds = static_cast<int> (std::llround (4 * c.rate));
    audio.setSample (0, fourSeconds + 5, 0.5f);
    writeAudioFile (file, audio, c.rate, c.format);

    auto response = cabinet::readUserResponse (file);
    ASSERT_TRUE (response.has_value());
    EXPECT_EQ (response->sampleRate, c.rate);
    ASSERT_EQ (response->buffer.getNumChannels(), 2);
    EXPECT_EQ (response->buffer.getNumSamples(), fourSeconds);

    // Levelled as convolved at the usual host rate: there it measures +3.9 dB.
    const auto convolved = cabinet::asConvolvedAt (response->buffer, c.rate, cabinet::kDefaultHostRate);
    EXPECT_NEAR (cabinet::measureResponseLevelDb (convolved, convolved.getNumSamples(), cabinet::kDefaultHostRate),
                 cabinet::kUserLevelDb, 0.01);
    // At the file's own rate |X|^2 is the squared impulse height at every
    // frequency; the framework's resampler moves the level by a fraction of a
    // decibel at most.
    const double meanPower = c.channels == 2 ? (0.25 + 0.0625) / 2 : 0.25;
    const double gain = std::pow (10.0, (3.9 - 10 * std::log10 (meanPower)) / 20.0);
    EXPECT_NEAR (response->buffer.getSample (0, 0) / (0.5 * gain), 1.0, 0.12);
    if (c.channels == 2)
    {
        EXPECT_NEAR (response->buffer.getSample (1, 10) / response->buffer.getSample (0, 0), 0.5, 1e-6);
        EXPECT_NEAR (response->buffer.getSample (1, 0), 0.0f, 1e-6);
    }
    else
    {
        EXPECT_EQ (response->buffer.getSample (1, 0), response->buffer.getSample (0, 0));
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, UserFile,
                          ::testing::Values (FileCase { FileFormat::wav, 44100, 1 }, FileCase { FileFormat::wav, 96000, 2 },
                                             FileCase { FileFormat::aiff, 44100, 2 }, FileCase { FileFormat::aiff, 96000, 1 },
                                             FileCase { FileFormat::flac, 44100, 1 }, FileCase { FileFormat::flac, 96000, 2 }));

TEST (UserFileLevel, UnitImpulseRaisedByThreePointNineDecibelsLoudFilesCutAndFaintOnesRaisedFortyAtMost)
{
    TempFolder folder;
    writeAudioFile (folder["unit.wav"], impulseResponse (1, 4800), 48000, FileFormat::wav, 32);
    auto unit = cabinet::readUserResponse (folder["unit.wav"]);
    ASSERT_TRUE (unit.has_value());
    EXPECT_NEAR (unit->buffer.getSample (0, 0), 1.5668f, 1e-3f);

    // A flat response measuring +40 dB is cut to +3.9 dB, by 36.1 dB: a cut
    // has no limit.
    writeAudioFile (folder["loud.wav"], impulseResponse (1, 4800, 100.0f), 48000, FileFormat::wav, 32);
    auto loud = cabinet::readUserResponse (folder["loud.wav"]);
    ASSERT_TRUE (loud.has_value());
    EXPECT_NEAR (loud->gainDb, -36.1f, 1e-3f);

    // A long dense one would keep a peak gain far above the built-in
    // cabinets' at +3.9 dB: it is cut further, until it has theirs.
    juce::AudioBuffer<float> dense (1, 48000);
    for (int i = 0; i < 48000; ++i)
        dense.setSample (0, i, 0.9f);
    writeAudioFile (folder["dense.wav"], dense, 48000, FileFormat::wav, 32);
    auto held = cabinet::readUserResponse (folder["dense.wav"]);
    ASSERT_TRUE (held.has_value());
    EXPECT_LT (held->gainDb, cabinet::kUserLevelDb - cabinet::measureResponseLevelDb (dense, 48000, 48000.0) - 10.0f);
    EXPECT_NEAR (cabinet::peakGainDb (held->buffer, 48000.0), cabinet::kMaxUserPeakGainDb, 0.01);

    // A faint response (its impulse at -54 dBFS) gets the +40 dB limit; one
    // too faint to be a cabinet is refused (see UnusableFile).
    writeAudioFile (folder["faint.wav"], impulseResponse (1, 4800, 0.002f), 48000, FileFormat::wav, 32);
    auto faint = cabinet::readUserResponse (folder["faint.wav"]);
    ASSERT_TRUE (faint.has_value());
    EXPECT_FLOAT_EQ (faint->gainDb, 40.0f);
}

// The framework's AIFF reader reads AIFF-C files of 32-bit floats, which it
// does not list under their own extension ".aifc"; both names are read.
TEST (UserFileFormat, FloatAifcIsRead)
{
    TempFolder folder;
    const auto bytes = floatAifc (impulseResponse (1, 4800, 0.5f));
    for (const char* name : { "ir.aifc", "ir.aif" })
    {
        SCOPED_TRACE (name);
        ASSERT_TRUE (folder[name].replaceWithData (bytes.getData(), bytes.getSize()));
        const auto response = cabinet::readUserResponse (folder[name]);
        ASSERT_TRUE (response.has_value());
        EXPECT_EQ (response->buffer.getNumSamples(), 4800);
        EXPECT_NEAR (response->buffer.getSample (0, 0), 1.5668f, 1e-3f); // 0.5 raised to +3.9 dB
        LayoutDefaultsProcessor p;
        EXPECT_TRUE (p.loadCustomIrFile (folder[name]));
    }
}

TEST (UserFileLevel, MeasureUsesOnlyFrequenciesBelowHalfTheRate)
{
    // At 8000 Hz only 22 of the 24 frequencies count: a response with a deep
    // notch at 4.6 kHz and 5 kHz would otherwise measure lower. Compare with
    // a direct sum over the 22 frequencies.
    juce::AudioBuffer<float> ir (2, 800);
    ir.clear();
    ir.setSample (0, 0, 1.0f);
    ir.setSample (0, 1, 0.5f);
    ir.copyFrom (1, 0, ir, 0, 0, 800);
    double sum = 0;
    int count = 0;
    for (int k = 0; k < 24; ++k)
    {
        const double f = 100 * std::pow (50.0, k / 23.0);
        if (f >= 4000)
            continue;
        const double w = 2 * 3.14159265358979 * f / 8000;
        sum += 2 * std::norm (std::complex<double> (1 + 0.5 * std::cos (w), -0.5 * std::sin (w)));
        count += 2;
    }
    EXPECT_EQ (count, 44);
    EXPECT_NEAR (cabinet::measureResponseLevelDb (ir, 800, 8000.0), 10 * std::log10 (sum / count), 1e-3);
}

TEST (UserFileRate, AbsurdHeaderRatesAreClamped)
{
    TempFolder folder;
    const auto file = folder["rate.wav"];
    writeAudioFile (file, impulseResponse (1, 1000), 48000, FileFormat::wav, 16);
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    // The WAV header's rate field (bytes 24..27) set to 4 GHz.
    auto* data = static_cast<unsigned char*> (bytes.getData());
    data[24] = data[25] = data[26] = data[27] = 0xff;
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
    if (auto response = cabinet::readUserResponse (file))
    {
        EXPECT_LE (response->sampleRate, cabinet::kMaxUserRate);
        EXPECT_EQ (response->buffer.getNumSamples(), 1000);
    }
}

struct BadFileCase
{
    const char* name;
    std::function<juce::String (const TempFolder&)> make;
};

void PrintTo (const BadFileCase& c, std::ostream* os) { *os << c.name; }

class UnusableFile : public ::testing::TestWithParam<BadFileCase>
{
};

TEST_P (UnusableFile, ChangesNothing)
{
    TempFolder folder;
    const auto path = GetParam().make (folder);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE (juce::File::isAbsolutePath (path) && cabinet::readUserResponse (juce::File (path)).has_value());
    // Refused from the header, not after seconds in the framework's reader.
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (1));

    // Through the processor: a good file first, then the bad one.
    LayoutDefaultsProcessor p;
    writeAudioFile (folder["good.wav"], impulseResponse (2, 4800), 48000);
    ASSERT_TRUE (p.loadCustomIrFile (folder["good.wav"]));
    const auto engine = p.cabinet.getCustomIr();
    if (juce::File::isAbsolutePath (path))
    {
        EXPECT_FALSE (p.loadCustomIrFile (juce::File (path)));
    }
    EXPECT_EQ (p.getCustomIrPath(), folder["good.wav"].getFullPathName());
    EXPECT_EQ (p.cabinet.getCustomIr(), engine);
}

juce::String filePrefix (const TempFolder& folder, const char* name, double fraction, FileFormat format = FileFormat::wav)
{
    // A decaying noise response: one that FLAC cannot squeeze into a few bytes.
    juce::AudioBuffer<float> audio (2, 48000);
    juce::Random random (3);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 48000; ++i)
            audio.setSample (ch, i, (random.nextFloat() - 0.5f) * std::exp (-i / 8000.0f));
    const auto bytes = encodeAudio (audio, 48000, format, 24);
    const auto file = folder[name];
    file.replaceWithData (bytes.getData(), static_cast<size_t> (bytes.getSize() * fraction));
    return file.getFullPathName();
}

// Four seconds of noise within +-6e-5, the level decoded Vorbis silence
// reaches: a response too faint to be a cabinet.
juce::String faintNoise (const TempFolder& folder, const char* name, FileFormat format)
{
    juce::AudioBuffer<float> audio (1, 4 * 48000);
    juce::Random random (5);
    for (int i = 0; i < audio.getNumSamples(); ++i)
        audio.setSample (0, i, (random.nextFloat() * 2.0f - 1.0f) * 6.0e-5f);
    writeAudioFile (folder[name], audio, 48000, format, 32);
    return folder[name].getFullPathName();
}

juce::String wavPrefix (const TempFolder& folder, const char* name, double fraction)
{
    return filePrefix (folder, name, fraction);
}

// A float WAV response with one sample replaced.
juce::String responseWith (const TempFolder& folder, const char* name, float value)
{
    auto audio = impulseResponse (1, 4800, 0.5f);
    audio.setSample (0, 100, value);
    writeAudioFile (folder[name], audio, 48000, FileFormat::wav, 32);
    return folder[name].getFullPathName();
}

// A file of the given bytes (the header fields written big- or little-endian by hand).
juce::String rawFile (const TempFolder& folder, const char* name, const juce::MemoryBlock& bytes)
{
    folder[name].replaceWithData (bytes.getData(), bytes.getSize());
    return folder[name].getFullPathName();
}

void appendBigEndian (juce::MemoryOutputStream& out, std::uint32_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.writeByte (static_cast<char> ((value >> (8 * i)) & 0xff));
}

// A 49-byte AIFF: a valid sound chunk of one sample and a marker chunk that
// claims 65535 cue points in 5 bytes.
juce::MemoryBlock aiffWithMarkerCount()
{
    juce::MemoryOutputStream out;
    out.write ("FORM", 4);
    appendBigEndian (out, 41, 4);
    out.write ("AIFF", 4);
    out.write ("COMM", 4);
    appendBigEndian (out, 18, 4);
    appendBigEndian (out, 1, 2);         // channels
    appendBigEndian (out, 1, 4);         // frames
    appendBigEndian (out, 16, 2);        // bits
    const unsigned char rate48k[10] = { 0x40, 0x0e, 0xbb, 0x80, 0, 0, 0, 0, 0, 0 };
    out.write (rate48k, 10);
    out.write ("MARK", 4);
    appendBigEndian (out, 3, 4);
    appendBigEndian (out, 65535, 2);
    out.writeByte (0);
    return out.getMemoryBlock();
}

// The same marker chunk first, in a file whose form size ends inside that
// chunk's header: the framework's reader still reads the chunk.
juce::MemoryBlock aiffWithMarkerPastFormEnd()
{
    juce::MemoryOutputStream out;
    out.write ("FORM", 4);
    appendBigEndian (out, 11, 4);
    out.write ("AIFF", 4);
    out.write ("MARK", 4);
    appendBigEndian (out, 3, 4);
    appendBigEndian (out, 65535, 2);
    out.writeByte (0);
    return out.getMemoryBlock();
}

// An AIFF of 1-bit samples with no sound chunk, padded by an application
// chunk to the size its frames would take: the framework's reader takes it
// and divides by its zero-byte frames when reading.
juce::MemoryBlock aiffWithOneBitSamples()
{
    constexpr int frames = 73;
    constexpr int padding = 80;
    juce::MemoryOutputStream out;
    out.write ("FORM", 4);
    appendBigEndian (out, 4 + 26 + 8 + padding, 4);
    out.write ("AIFF", 4);
    out.write ("COMM", 4);
    appendBigEndian (out, 18, 4);
    appendBigEndian (out, 1, 2);      // channels
    appendBigEndian (out, frames, 4); // frames
    appendBigEndian (out, 1, 2);      // bits
    const unsigned char rate48k[10] = { 0x40, 0x0e, 0xbb, 0x80, 0, 0, 0, 0, 0, 0 };
    out.write (rate48k, 10);
    out.write ("APPL", 4);
    appendBigEndian (out, padding, 4);
    for (int i = 0; i < padding; ++i)
        out.writeByte (0);
    return out.getMemoryBlock();
}

// A WAV response with an iXML chunk nested far deeper than any metadata.
juce::MemoryBlock wavWithDeepMetadata()
{
    auto wav = encodeAudio (impulseResponse (1, 480), 48000, FileFormat::wav, 16);
    std::string text;
    for (int i = 0; i < 50000; ++i)
        text += "<a>";
    const juce::String xml (text);
    juce::MemoryOutputStream out;
    out.write (wav.getData(), wav.getSize());
    out.write ("iXML", 4);
    out.writeInt (xml.getNumBytesAsUTF8());
    out.write (xml.toRawUTF8(), xml.getNumBytesAsUTF8());
    auto block = out.getMemoryBlock();
    const auto riffSize = static_cast<juce::uint32> (block.getSize() - 8);
    std::memcpy (static_cast<char*> (block.getData()) + 4, &riffSize, 4);
    return block;
}

INSTANTIATE_TEST_SUITE_P (
    Files, UnusableFile,
    ::testing::Values (
        BadFileCase { "missing", [] (const TempFolder& f) { return f["none.wav"].getFullPathName(); } },
        BadFileCase { "empty",
                      [] (const TempFolder& f)
                      {
                          f["empty.wav"].create();
                          return f["empty.wav"].getFullPathName();
                      } },
        BadFileCase { "header_cut", [] (const TempFolder& f) { return wavPrefix (f, "head.wav", 0.0001); } },
        BadFileCase { "data_cut", [] (const TempFolder& f) { return wavPrefix (f, "half.wav", 0.5); } },
        BadFileCase { "flac_cut", [] (const TempFolder& f) { return filePrefix (f, "half.flac", 0.5, FileFormat::flac); } },
        BadFileCase { "nan_sample", [] (const TempFolder& f) { return responseWith (f, "nan.wav", std::nanf ("")); } },
        BadFileCase { "infinite_sample",
                      [] (const TempFolder& f) { return responseWith (f, "inf.wav", std::numeric_limits<float>::infinity()); } },
        BadFileCase { "all_zero",
                      [] (const TempFolder& f)
                      {
                          writeAudioFile (f["silent.wav"], impulseResponse (1, 4800, 0.0f), 48000);
                          return f["silent.wav"].getFullPathName();
                      } },
        BadFileCase { "faint_noise", [] (const TempFolder& f) { return faintNoise (f, "faint.wav", FileFormat::wav); } },
        BadFileCase { "vorbis_faint_noise", [] (const TempFolder& f) { return faintNoise (f, "faint.ogg", FileFormat::ogg); } },
        BadFileCase { "aiff_marker_count", [] (const TempFolder& f) { return rawFile (f, "marks.aiff", aiffWithMarkerCount()); } },
        BadFileCase { "aiff_marker_past_form_end",
                      [] (const TempFolder& f) { return rawFile (f, "marks-late.aiff", aiffWithMarkerPastFormEnd()); } },
        BadFileCase { "aiff_one_bit_samples", [] (const TempFolder& f) { return rawFile (f, "bits.aiff", aiffWithOneBitSamples()); } },
        BadFileCase { "wav_deep_metadata", [] (const TempFolder& f) { return rawFile (f, "deep.wav", wavWithDeepMetadata()); } },
        BadFileCase { "not_audio",
                      [] (const TempFolder& f)
                      {
                          f["text.wav"].replaceWithText ("this is not a sound file, only some words to read\n");
                          return f["text.wav"].getFullPathName();
                      } },
        BadFileCase { "folder", [] (const TempFolder& f) { return f.dir.getFullPathName(); } },
        BadFileCase { "relative", [] (const TempFolder&) { return juce::String ("ir/response.wav"); } },
        BadFileCase { "fifo",
                      [] (const TempFolder& f)
                      {
                          // Opening a FIFO without a writer would block forever.
                          const auto path = f["pipe.wav"].getFullPathName();
                          ::mkfifo (path.toRawUTF8(), 0600);
                          return path;
                      } }),
    [] (const auto& info) { return std::string (info.param.name); });
} // namespace
