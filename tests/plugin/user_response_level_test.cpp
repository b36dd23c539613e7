// The user response's loudness as it plays through the processor. The level
// is measured over the whole response as the convolution holds it at the
// host rate, so a leading gap, a quiet first second or the file's own rate
// leave the loudness where the plain response has it; the correction never
// lifts the response's peak gain past what the built-in cabinets reach; a
// new host rate levels the response again.
#include "CabinetStage.h"
#include "LevelMatch.h"
#include "guitar_phrase.h"
#include "layout_defaults_processor.h"
#include "processor_test_support.h"
#include "test_cabinets.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <ostream>

using namespace kelpwire;
using namespace kelpwire::test;

namespace
{
// A built-in cabinet's response (48 kHz, stereo), from the compiled-in file.
juce::AudioBuffer<float> builtInCabinet (int cabinet)
{
    const std::pair<const char*, int> files[] = { { BinaryData::CAB1_wav, BinaryData::CAB1_wavSize },
                                                   { BinaryData::CAB2_wav, BinaryData::CAB2_wavSize },
                                                   { BinaryData::CAB3_wav, BinaryData::CAB3_wavSize } };
    const auto& file = files[cabinet - 1];
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (new juce::MemoryInputStream (file.first, static_cast<size_t> (file.second), false), true));
    EXPECT_NE (reader, nullptr);
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> ir (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
    reader->read (&ir, 0, ir.getNumSamples(), 0, true, true);
    return ir;
}

// Cabinet 1 as a user would export it: after `gap` seconds of silence, at
// `rate`, resampled by band-limited (Hann-windowed sinc) interpolation that
// keeps the scale of the sample values, as resampling tools do.
juce::AudioBuffer<float> cabinetOneAt (double rate, double gap = 0.0)
{
    static const auto source = builtInCabinet (1);
    const double cutoff = std::min (1.0, rate / 48000.0); // of the source's band
    const int half = static_cast<int> (std::ceil (32.0 / cutoff));
    const int start = static_cast<int> (std::lround (gap * rate));
    const int length = static_cast<int> (std::ceil ((source.getNumSamples() + half) * rate / 48000.0));
    juce::AudioBuffer<float> audio (2, start + length);
    audio.clear();
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
        {
            const double t = i * 48000.0 / rate; // in source samples
            const int centre = static_cast<int> (std::floor (t));
            double sum = 0.0;
            for (int k = std::max (0, centre - half); k <= std::min (source.getNumSamples() - 1, centre + half); ++k)
            {
                const double x = (t - k) * cutoff;
                const double sinc = std::abs (x) < 1e-9 ? 1.0 : std::sin (juce::MathConstants<double>::pi * x) / (juce::MathConstants<double>::pi * x);
                const double window = 0.5 + 0.5 * std::cos (juce::MathConstants<double>::pi * (t - k) / (half + 1));
                sum += source.getSample (ch, k) * cutoff * sinc * window;
            }
            audio.setSample (ch, start + i, static_cast<float> (sum));
        }
    return audio;
}

// The plugged-in signal chain with only the cabinet stage doing anything:
// gate and amplifier bypassed, the user slot selected.
class UserResponsePlayback : public ::testing::Test
{
protected:
    ServeTestCabinets served;
    LayoutDefaultsProcessor p;
    TempFolder folder;
    juce::MidiBuffer midi;

    void SetUp() override
    {
        isolateCabinet (p, 4.0f);
        p.prepareToPlay (48000.0, 512);
    }

    juce::File write (const char* name, const juce::AudioBuffer<float>& audio, double rate)
    {
        writeAudioFile (folder[name], audio, rate, FileFormat::wav, 32);
        return folder[name];
    }

    // Runs `input` (mono, to both sides) in 512-sample chunks and passes
    // each output chunk to `take`.
    void play (const std::vector<float>& input, const std::function<void (const juce::AudioBuffer<float>&)>& take)
    {
        juce::AudioBuffer<float> chunk (2, 512);
        for (std::size_t start = 0; start < input.size(); start += 512)
        {
            const int n = static_cast<int> (std::min<std::size_t> (512, input.size() - start));
            chunk.setSize (2, n, false, false, true);
            for (int ch = 0; ch < 2; ++ch)
                std::copy_n (input.data() + start, n, chunk.getWritePointer (ch));
            p.processBlock (chunk, midi);
            take (chunk);
        }
    }

    // Loads the file and returns the gain in dB with which a steady sine at
    // `hz` plays, once the response has filled with it.
    double sineGainDb (const juce::File& file, double hz)
    {
        if (! p.loadCustomIrFile (file))
        {
            ADD_FAILURE() << "refused: " << file.getFileName();
            return -200.0;
        }
        constexpr float amplitude = 0.001f;
        std::vector<float> sine (2 * 48000);
        for (std::size_t i = 0; i < sine.size(); ++i)
            sine[i] = amplitude * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * hz * static_cast<double> (i) / 48000.0));
        float peak = 0.0f;
        std::size_t done = 0;
        play (sine,
              [&] (const juce::AudioBuffer<float>& out)
              {
                  done += static_cast<std::size_t> (out.getNumSamples());
                  if (done > sine.size() - 9600) // the last 0.2 s
                      peak = std::max (peak, out.getMagnitude (0, 0, out.getNumSamples()));
              });
        return 20.0 * std::log10 (peak / amplitude);
    }

    // Loads the file as the window's chooser does and returns the energy in
    // dB of what two seconds of the guitar phrase give, the whole response's
    // ring included.
    double playedDb (const juce::File& file)
    {
        if (! p.loadCustomIrFile (file))
        {
            ADD_FAILURE() << "refused: " << file.getFileName();
            return -200.0;
        }
        play (std::vector<float> (12000, 0.0f), [] (const auto&) {}); // past the switch dip

        static const auto phrase = makeGuitarPhrase (48000.0);
        std::vector<float> input (phrase.begin(), phrase.begin() + 96000);
        input.resize (96000 + 4 * 48000 + 12000, 0.0f);
        double energy = 0.0;
        play (input,
              [&] (const juce::AudioBuffer<float>& out)
              {
                  for (int ch = 0; ch < 2; ++ch)
                      for (int i = 0; i < out.getNumSamples(); ++i)
                          energy += static_cast<double> (out.getSample (ch, i)) * out.getSample (ch, i);
              });
        return 10.0 * std::log10 (energy + 1e-30);
    }
};

struct SameResponseCase
{
    const char* name;
    double rate;
    std::function<juce::AudioBuffer<float>()> make;
};

void PrintTo (const SameResponseCase& c, std::ostream* os) { *os << c.name; }

class SameResponse : public UserResponsePlayback, public ::testing::WithParamInterface<SameResponseCase>
{
};

// Cabinet 1 as a user file at 48 kHz plays at some loudness; the same
// response later, after a quiet start or written at another rate must play
// within 1 dB of it. Measured over the first second only, the late response
// was raised by the +40 dB limit (some 60 dB too loud); written at a higher
// rate, the response is a louder filter as the engine convolves it, and the
// cut it needs went past the old -24 dB limit from 384 kHz on.
TEST_P (SameResponse, PlaysAsLoudAsThePlainResponse)
{
    const auto& c = GetParam();
    const double plain = playedDb (write ("plain.wav", cabinetOneAt (48000.0), 48000.0));
    const double level = playedDb (write ("case.wav", c.make(), c.rate));
    std::printf ("%s: %+.2f dB against the plain response\n", c.name, level - plain);
    EXPECT_NEAR (level, plain, 1.0) << c.name;
}

INSTANTIATE_TEST_SUITE_P (
    Cases, SameResponse,
    ::testing::Values (
        SameResponseCase { "late_by_1_2_seconds", 48000.0, [] { return cabinetOneAt (48000.0, 1.2); } },
        SameResponseCase { "quiet_first_second", 48000.0,
                           []
                           {
                               // A second of noise at -80 dBFS, then the response.
                               auto audio = cabinetOneAt (48000.0, 1.0);
                               juce::Random random (7);
                               for (int ch = 0; ch < 2; ++ch)
                                   for (int i = 0; i < 48000; ++i)
                                       audio.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * 1.0e-4f);
                               return audio;
                           } },
        SameResponseCase { "at_44100", 44100.0, [] { return cabinetOneAt (44100.0); } },
        SameResponseCase { "at_96000", 96000.0, [] { return cabinetOneAt (96000.0); } },
        SameResponseCase { "at_192000", 192000.0, [] { return cabinetOneAt (192000.0); } },
        SameResponseCase { "at_384000", 384000.0, [] { return cabinetOneAt (384000.0); } },
        SameResponseCase { "at_768000", 768000.0, [] { return cabinetOneAt (768000.0); } }),
    [] (const auto& info) { return std::string (info.param.name); });

// A sharp resonance between the measure's frequencies: its mean level is low,
// so the level correction alone would raise it by tens of dB and a note at
// the resonance would come out some 30 dB louder than any built-in cabinet
// plays it. A sine at the resonance measures the gain it plays with, against
// a unit impulse's (+3.9 dB at every frequency, the stages after the
// cabinet the same for both).
TEST_F (UserResponsePlayback, ResonanceIsHeldToTheBuiltInCabinetsPeakGain)
{
    constexpr double resonance = 1000.0;
    juce::AudioBuffer<float> ring (1, 48000);
    for (int i = 0; i < ring.getNumSamples(); ++i)
        ring.setSample (0, i, static_cast<float> (0.002 * std::exp (-i / (0.15 * 48000.0))
                                                  * std::sin (2.0 * juce::MathConstants<double>::pi * resonance * i / 48000.0)));
    const double ringDb = sineGainDb (write ("ring.wav", ring, 48000.0), resonance);
    const double unitDb = sineGainDb (write ("unit.wav", impulseResponse (1, 4800), 48000.0), resonance);
    const double peakGain = ringDb - unitDb + cabinet::kUserLevelDb;
    EXPECT_LE (peakGain, cabinet::kMaxUserPeakGainDb + 0.2);
    EXPECT_GE (peakGain, cabinet::kMaxUserPeakGainDb - 1.0); // held there, not cut further
}

// A new host rate levels the response again for that rate, from its file;
// when the file is gone the response already held keeps playing.
TEST_F (UserResponsePlayback, NewRateLevelsTheResponseAgain)
{
    const auto file = write ("plain.wav", cabinetOneAt (48000.0), 48000.0);
    ASSERT_TRUE (p.loadCustomIrFile (file));
    EXPECT_EQ (p.cabinet.userLevelledAt(), 48000.0);

    p.prepareToPlay (96000.0, 512);
    EXPECT_EQ (p.cabinet.userLevelledAt(), 96000.0);

    const auto engine = p.cabinet.getCustomIr();
    ASSERT_TRUE (file.deleteFile());
    p.prepareToPlay (44100.0, 512);
    EXPECT_EQ (p.cabinet.getCustomIr(), engine);
    EXPECT_EQ (p.cabinet.userLevelledAt(), 96000.0);
    EXPECT_EQ (p.getCustomIrPath(), file.getFullPathName());
}

// The bound on the user response is the loudest any built-in cabinet plays:
// its response's peak gain plus the largest cabinet level the tables give
// it, over both channels, every gain position and the amplifier bypass.
TEST (UserResponseBound, IsTheLoudestBuiltInCabinetAtTheCabinetStage)
{
    double loudest = -200.0;
    for (int c = 1; c <= 3; ++c)
    {
        const auto ir = builtInCabinet (c);
        double level = -200.0;
        for (bool bypassed : { false, true })
            for (bool channelB : { false, true })
                for (int step = 0; step <= 64; ++step)
                {
                    const auto l = levels::cabinetLevel (c, bypassed, channelB, 1.0f + static_cast<float> (step) / 8.0f);
                    level = std::max (level, static_cast<double> (l.db) + 20.0 * std::log10 (l.factor));
                }
        loudest = std::max (loudest, cabinet::peakGainDb (ir, 48000.0) + level);
    }
    EXPECT_NEAR (cabinet::kMaxUserPeakGainDb, loudest, 0.1);
}
} // namespace

namespace
{
// What the level is measured on is what the framework's engine convolves:
// its impulse response at 48 kHz, captured with an impulse, sample by sample.
TEST (UserResponseAsConvolved, IsTheEnginesOwnResponse)
{
    for (double rate : { 44100.0, 96000.0, 768000.0 })
    {
        SCOPED_TRACE (rate);
        const auto response = cabinetOneAt (rate);
        const auto expected = cabinet::asConvolvedAt (response, rate, 48000.0);

        juce::dsp::ConvolutionMessageQueue queue;
        juce::dsp::Convolution engine (juce::dsp::Convolution::NonUniform { cabinet::kUserHeadSamples }, queue);
        engine.loadImpulseResponse (juce::AudioBuffer<float> (response), rate, juce::dsp::Convolution::Stereo::yes,
                                    juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
        engine.prepare ({ 48000.0, 64, 2 });

        // Past the engine's fade-in after preparation, then an impulse.
        juce::AudioBuffer<float> chunk (2, 64);
        std::vector<float> captured;
        for (int k = 0; k < 100 + (expected.getNumSamples() + 63) / 64; ++k)
        {
            chunk.clear();
            if (k == 100)
                chunk.setSample (0, 0, 1.0f);
            juce::dsp::AudioBlock<float> block (chunk);
            engine.process (juce::dsp::ProcessContextReplacing<float> (block));
            if (k >= 100)
                captured.insert (captured.end(), chunk.getReadPointer (0), chunk.getReadPointer (0) + 64);
        }
        const float peak = expected.getMagnitude (0, 0, expected.getNumSamples());
        float largest = 0.0f;
        for (int i = 0; i < expected.getNumSamples(); ++i)
            largest = std::max (largest, std::abs (captured[static_cast<std::size_t> (i)] - expected.getSample (0, i)));
        EXPECT_LT (largest, 1.0e-4f * peak);
    }
}
} // namespace
