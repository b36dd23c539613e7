// The built-in cabinet responses: file format and length, the shape of their
// magnitude responses (low resonance, band limit, two microphone positions),
// and their level against the processor's cabinet level tables.
#include "resource_test_support.h"

#include <BinaryData.h>
#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <complex>

using namespace kelpwire::test;

namespace
{
struct CabFile
{
    const char* id;
    const char* data;
    int size;
    int channels;
    int frames;
};

const CabFile kCabs[] = {
    { "CAB1_wav", BinaryData::CAB1_wav, BinaryData::CAB1_wavSize, 2, 3361 },
    { "CAB2_wav", BinaryData::CAB2_wav, BinaryData::CAB2_wavSize, 2, 3361 },
    { "CAB3_wav", BinaryData::CAB3_wav, BinaryData::CAB3_wavSize, 2, 1536 },
    { "IR212_wav", BinaryData::IR212_wav, BinaryData::IR212_wavSize, 1, 24050 },
};

juce::AudioBuffer<float> decode (const CabFile& cab, unsigned int* bits = nullptr, double* rate = nullptr)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (new juce::MemoryInputStream (cab.data, static_cast<size_t> (cab.size), false), true));
    if (reader == nullptr)
        return {};
    if (bits != nullptr)
        *bits = reader->bitsPerSample;
    if (rate != nullptr)
        *rate = reader->sampleRate;
    juce::AudioBuffer<float> buffer (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    return buffer;
}

// Magnitude in dB of a channel's response at a frequency (direct DFT).
double responseDb (const juce::AudioBuffer<float>& ir, int channel, double hz)
{
    std::complex<double> sum = 0.0;
    const double w = 2.0 * M_PI * hz / 48000.0;
    const float* x = ir.getReadPointer (channel);
    for (int i = 0; i < ir.getNumSamples(); ++i)
        sum += static_cast<double> (x[i]) * std::polar (1.0, -w * i);
    return 20.0 * std::log10 (std::abs (sum) + 1e-12);
}

// Mean power response in dB over log-spaced frequencies of a band.
double bandDb (const juce::AudioBuffer<float>& ir, int channel, double lo, double hi, int points = 24)
{
    double p = 0.0;
    for (int k = 0; k < points; ++k)
        p += std::pow (10.0, responseDb (ir, channel, lo * std::pow (hi / lo, k / (points - 1.0))) / 10.0);
    return 10.0 * std::log10 (p / points);
}

uint16_t le16 (const char* p) { return static_cast<uint16_t> (static_cast<uint8_t> (p[0]) | (static_cast<uint8_t> (p[1]) << 8)); }
} // namespace

TEST (Cabinets, FilesArePcm24At48kWithTheirChannelsAndLengths)
{
    for (const auto& cab : kCabs)
    {
        SCOPED_TRACE (cab.id);
        ASSERT_GT (cab.size, 44);
        EXPECT_EQ (std::string (cab.data, 4), "RIFF");
        EXPECT_EQ (std::string (cab.data + 8, 8), "WAVEfmt ");
        EXPECT_EQ (le16 (cab.data + 20), 1); // integer PCM
        unsigned int bits = 0;
        double rate = 0.0;
        const auto ir = decode (cab, &bits, &rate);
        EXPECT_EQ (bits, 24u);
        EXPECT_EQ (rate, 48000.0);
        EXPECT_EQ (ir.getNumChannels(), cab.channels);
        EXPECT_EQ (ir.getNumSamples(), cab.frames);
        // Not clipped, and dies away: the last 5 % holds a tiny part of the energy.
        float peak = 0.0f;
        double total = 0.0, tail = 0.0;
        for (int c = 0; c < ir.getNumChannels(); ++c)
            for (int i = 0; i < ir.getNumSamples(); ++i)
            {
                const float v = ir.getSample (c, i);
                peak = std::max (peak, std::abs (v));
                total += v * v;
                if (i >= ir.getNumSamples() * 95 / 100)
                    tail += v * v;
            }
        EXPECT_LT (peak, 0.999f);
        EXPECT_GT (peak, 0.05f);
        EXPECT_LT (tail / total, 1e-3);
    }
}

TEST (Cabinets, ResponsesHaveTheShapeOfAGuitarSpeakerCabinet)
{
    for (const auto& cab : kCabs)
    {
        SCOPED_TRACE (cab.id);
        const auto ir = decode (cab);
        ASSERT_EQ (ir.getNumChannels(), cab.channels);
        for (int c = 0; c < ir.getNumChannels(); ++c)
        {
            const double body = bandDb (ir, c, 200.0, 4000.0);
            // Band-limited: the fall above 6 kHz.
            EXPECT_LT (bandDb (ir, c, 8000.0, 16000.0), body - 20.0);
            EXPECT_LT (responseDb (ir, c, 10000.0), responseDb (ir, c, 5000.0) - 15.0);
            // Low resonance: a peak between 70 and 200 Hz well above the deep bass.
            double lowPeak = -1e9;
            for (double f = 70.0; f <= 200.0; f *= 1.05)
                lowPeak = std::max (lowPeak, responseDb (ir, c, f));
            EXPECT_GT (lowPeak, responseDb (ir, c, 35.0) + 8.0);
            // Speaker break-up: a peak in the upper mids standing well above the
            // cone's dip below it.
            double presence = -1e9, dip = 1e9;
            for (double f = 1000.0; f <= 4000.0; f *= 1.03)
                presence = std::max (presence, responseDb (ir, c, f));
            for (double f = 500.0; f <= 1500.0; f *= 1.03)
                dip = std::min (dip, responseDb (ir, c, f));
            EXPECT_GT (presence, dip + 4.0);
        }
        if (ir.getNumChannels() == 2)
        {
            // Two microphone positions: similar in the body, not the same.
            double largest = 0.0;
            for (double f = 100.0; f <= 6000.0; f *= 1.1)
                largest = std::max (largest, std::abs (responseDb (ir, 0, f) - responseDb (ir, 1, f)));
            EXPECT_GT (largest, 1.0);
            EXPECT_LT (std::abs (bandDb (ir, 0, 200.0, 2000.0) - bandDb (ir, 1, 200.0, 2000.0)), 4.0);
        }
    }
}

// With the amplifier running, the processor follows the cabinet by a level that
// depends on cabinet, channel and gain position, and uses another one when the
// cabinet is off. Through the built-in models, switching any built-in cabinet
// on or off keeps the guitar phrase's level within 2 dB at every position.
TEST (Cabinets, LevelsFitTheProcessorsCabinetLevelTables)
{
    // Cabinet level (dB, linear factor included) at the whole gain positions:
    // final path transfer + active match + cabinet-on match + factor.
    static const double finalPath[3][2][9] = {
        { { -11.92842, -11.686019, -11.388486, -11.838837, -11.648745, -11.405585, -11.990581, -11.900184, -12.080126 },
          { -10.053398, -9.809228, -9.694152, -9.724003, -10.055658, -9.329974, -9.651305, -9.401305, -9.578154 } },
        { { -11.686844, -11.254364, -10.972505, -11.42543, -11.213613, -11.014784, -11.740715, -11.722151, -11.94547 },
          { -9.228211, -8.953008, -8.810772, -8.864141, -9.10357, -8.409374, -8.84897, -8.620641, -8.778 } },
        { { -11.561387, -11.245412, -11.01758, -11.41654, -11.228742, -11.039662, -11.679183, -11.625979, -11.811642 },
          { -9.385775, -9.1341, -9.006097, -9.052573, -9.339278, -8.63501, -9.010173, -8.7741995, -8.943128 } }
    };
    static const double activeMatch[4] = { 1.78, 1.95, 1.57, 1.53 };
    static const double factor[2][4] = { { 1.855026, 1.1619836, 1.1621174, 1.0333561 },
                                         { 1.6017694, 1.0, 0.9284318, 0.84013677 } };
    static const double cabOn[2][11] = { { 1.66, 1.87, 2.08, 2.14, 2.26, 1.89, 1.79, 2.11, 2.41, 2.38, 2.68 },
                                         { 0.13, 0.23, 0.34, -0.24, -0.14, 0.03, -0.4, 0.06, 0.66, 0.06, 0.08 } };
    auto cabOnDb = [] (int ch, int g) {
        const double p = (g - 1) * 1.25;
        const int i = static_cast<int> (std::floor (p));
        const int j = std::min (i, 9) + 1;
        return cabOn[ch][i] + (cabOn[ch][j] - cabOn[ch][i]) * (p - i);
    };

    // Spectra of the two microphones of each cabinet; a linear convolution of
    // the phrase with a response fits the FFT size.
    const size_t size = 1 << 18;
    const size_t n = 200000;
    std::vector<std::complex<double>> cabSpectra[3][2];
    for (int cabIndex = 1; cabIndex <= 3; ++cabIndex)
    {
        const auto ir = decode (kCabs[cabIndex - 1]);
        ASSERT_EQ (ir.getNumChannels(), 2);
        for (int side = 0; side < 2; ++side)
        {
            auto& fh = cabSpectra[cabIndex - 1][side];
            fh.assign (size, 0.0);
            for (int i = 0; i < ir.getNumSamples(); ++i)
                fh[static_cast<size_t> (i)] = ir.getSample (side, i);
            fft (fh);
        }
    }

    const auto& outputs = ampPhraseOutputs();
    for (int ch = 0; ch < 2; ++ch)
        for (int g = 1; g <= 9; ++g)
        {
            const auto& y = outputs[static_cast<size_t> (ch * 9 + g - 1)];
            ASSERT_GE (y.size(), n);
            std::vector<std::complex<double>> fy (size);
            for (size_t i = 0; i < n; ++i)
                fy[i] = y[i];
            fft (fy);
            const double dryDb = rmsDb (y.data(), n);
            for (int cabIndex = 1; cabIndex <= 3; ++cabIndex)
            {
                SCOPED_TRACE ("cabinet " + std::to_string (cabIndex) + (ch == 0 ? " A" : " B") + std::to_string (g));
                double wetPower = 0.0; // both microphones, by Parseval
                for (int side = 0; side < 2; ++side)
                    for (size_t k = 0; k < size; ++k)
                        wetPower += std::norm (fy[k] * cabSpectra[cabIndex - 1][side][k]) / static_cast<double> (size);
                const double wetDb = 10.0 * std::log10 (wetPower / (2.0 * static_cast<double> (n)));
                const double onDb = finalPath[cabIndex - 1][ch][g - 1] + activeMatch[cabIndex] + cabOnDb (ch, g)
                                    + 20.0 * std::log10 (factor[ch][cabIndex]);
                const double offDb = activeMatch[0] + 20.0 * std::log10 (factor[ch][0]);
                EXPECT_NEAR (wetDb + onDb, dryDb + offDb, 2.0);
            }
        }
}
