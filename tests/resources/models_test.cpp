// The built-in amplifier and pedal models, loaded from the catalogue through
// the model runtime: their shape and route, agreement with the fitter's own
// network, level, drive, channel character and the alignment of neighbours.
#include "resource_test_support.h"

#include "nam/a2_fast.h"
#include "nam/get_dsp.h"
#include "nam/wavenet.h"

#include <BinaryData.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <complex>
#include <fstream>
#include <numeric>

using namespace kelpwire::test;

namespace
{
nlohmann::json embeddedJson (const std::string& fileName)
{
    std::string id = fileName;
    std::replace (id.begin(), id.end(), '.', '_');
    int size = 0;
    const char* data = BinaryData::getNamedResource (id.c_str(), size);
    if (data == nullptr)
        return {};
    return nlohmann::json::parse (std::string (data, static_cast<size_t> (size)));
}

std::vector<float> readFloats (const std::string& path)
{
    std::ifstream in (path, std::ios::binary | std::ios::ate);
    if (! in)
        return {};
    std::vector<float> v (static_cast<size_t> (in.tellg()) / sizeof (float));
    in.seekg (0);
    in.read (reinterpret_cast<char*> (v.data()), static_cast<std::streamsize> (v.size() * sizeof (float)));
    return v;
}

// Output of a model for a signal delayed by d samples (zeros in front).
std::vector<float> delayed (const std::vector<float>& x, int d)
{
    std::vector<float> y (x.size(), 0.0f);
    std::copy (x.begin(), x.end() - d, y.begin() + d);
    return y;
}

double energy (const std::vector<float>& x, size_t from, size_t to)
{
    double s = 0.0;
    for (size_t i = from; i < to; ++i)
        s += static_cast<double> (x[i]) * x[i];
    return s;
}
} // namespace

TEST (BuiltInModels, EveryFileHasTheA2ShapeAndLoadsThroughTheFastPath)
{
    for (const auto& m : builtInModels())
    {
        SCOPED_TRACE (m.fileName);
        const auto json = embeddedJson (m.fileName);
        ASSERT_TRUE (json.is_object());
        EXPECT_EQ (json.at ("version"), "0.7.0");
        EXPECT_EQ (json.at ("architecture"), "WaveNet");
        EXPECT_EQ (json.at ("sample_rate"), 48000);
        EXPECT_EQ (json.at ("weights").size(), 1871u);
        const auto& meta = json.at ("metadata");
        for (const char* key : { "date", "gain", "loudness" })
            EXPECT_TRUE (meta.contains (key)) << key;
        EXPECT_EQ (meta.at ("input_level_dbu").get<double>(), 8.0);
        EXPECT_EQ (meta.at ("output_level_dbu").get<double>(), 15.0);

        int channels = 0;
        EXPECT_TRUE (nam::wavenet::a2_fast::is_a2_shape (json.at ("config"), &channels));
        EXPECT_EQ (channels, 3);
        auto config = nam::wavenet::create_config (json.at ("config"), 48000.0);
        EXPECT_NE (dynamic_cast<nam::wavenet::a2_fast::A2FastConfig*> (config.get()), nullptr);

        auto model = loadEmbeddedModel (m.fileName);
        ASSERT_NE (model, nullptr);
        EXPECT_NE (dynamic_cast<nam::wavenet::a2_fast::A2FastModel<3>*> (model.get()), nullptr);
        EXPECT_EQ (model->GetExpectedSampleRate(), 48000.0);
        EXPECT_EQ (model->GetPrewarmSamples(), 6347);
    }
}

// The fitter stored, per model, a short input and the output its own network
// computes for it from all-zero histories. The runtime, sized but not
// prewarmed, must reproduce it: a weight read in the wrong order or place
// changes the output far beyond rounding.
TEST (BuiltInModels, RuntimeReproducesTheFittersOwnOutput)
{
    for (const auto& m : builtInModels())
    {
        SCOPED_TRACE (m.fileName);
        std::string io = std::string (KELPWIRE_MODEL_IO_DIR) + "/" + m.fileName;
        io.replace (io.size() - 4, 4, ".io.f32");
        const auto data = readFloats (io);
        ASSERT_GE (data.size(), 2048u);
        const size_t n = data.size() / 2;
        std::vector<float> input (data.begin(), data.begin() + static_cast<long> (n));
        const std::vector<float> expected (data.begin() + static_cast<long> (n), data.end());

        auto model = loadEmbeddedModel (m.fileName);
        ASSERT_NE (model, nullptr);
        model->SetPrewarmOnReset (false);
        model->Reset (48000.0, 300);
        std::vector<float> out (n);
        for (size_t pos = 0; pos < n; pos += 300) // blocks of 300 cross every history wrap
        {
            const int len = static_cast<int> (std::min<size_t> (300, n - pos));
            float* in = input.data() + pos;
            float* o = out.data() + pos;
            model->process (&in, &o, len);
        }
        float peak = 0.0f, worst = 0.0f;
        for (size_t i = 0; i < n; ++i)
        {
            peak = std::max (peak, std::abs (expected[i]));
            worst = std::max (worst, std::abs (out[i] - expected[i]));
        }
        EXPECT_GT (peak, 1e-3f);
        EXPECT_LE (worst, 1e-5f + 1e-4f * peak) << "largest difference " << worst << " at peak " << peak;
    }
}

TEST (BuiltInModels, GuitarOutputIsFiniteBoundedAndLevelMatchedAcrossPositions)
{
    const auto& outputs = ampPhraseOutputs();
    for (int c = 0; c < 2; ++c)
    {
        double lo = 1e9, hi = -1e9;
        for (int p = 1; p <= 9; ++p)
        {
            const auto& y = outputs[static_cast<size_t> (c * 9 + p - 1)];
            SCOPED_TRACE (builtInModels()[static_cast<size_t> (c * 9 + p - 1)].fileName);
            float peak = 0.0f;
            for (float v : y)
            {
                ASSERT_TRUE (std::isfinite (v));
                peak = std::max (peak, std::abs (v));
            }
            EXPECT_LT (peak, 4.0f);
            const double level = rmsDb (y);
            EXPECT_GT (level, -40.0);
            // The processor's level match follows the model.
            const double matched = level + levelMatchDb (c == 1, p);
            lo = std::min (lo, matched);
            hi = std::max (hi, matched);
        }
        EXPECT_LE (hi - lo, 1.5) << "channel " << (c == 0 ? 'A' : 'B') << ": " << lo << " .. " << hi << " dB";
    }
}

// A guitar amplifier has no DC at its output: after prewarm, silence in gives
// silence out (a constant here would shift the whole chain after the amplifier).
TEST (BuiltInModels, SilenceInGivesSilenceOut)
{
    for (const auto& m : builtInModels())
    {
        SCOPED_TRACE (m.fileName);
        auto model = loadEmbeddedModel (m.fileName);
        const auto out = runModel (*model, std::vector<float> (4096, 0.0f));
        float peak = 0.0f;
        for (float v : out)
            peak = std::max (peak, std::abs (v));
        EXPECT_LT (peak, 1e-4f);
    }
}

// Drive rises with the gain position. Measured two ways from the phrase at its
// own level (y) and 30 dB lower (q), q scaled by k to fit y best:
// compression = the gain for the quiet phrase relative to the loud one, and
// nonlinearity = the part of y that no scaled copy of q explains,
// |y - k q|^2 / |y|^2. Neither falls from one position to the next, each step
// raises at least one of them clearly, channel A starts nearly clean and both
// channels end heavily driven.
TEST (BuiltInModels, DriveRisesWithTheGainPosition)
{
    const auto& full = ampPhraseOutputs();
    std::vector<float> quietInput = guitarPhrase();
    for (auto& v : quietInput)
        v *= 0.0316227766f;
    for (int c = 0; c < 2; ++c)
    {
        double compression[10] = {}, nonlinearity[10] = {};
        for (int p = 1; p <= 9; ++p)
        {
            const size_t i = static_cast<size_t> (c * 9 + p - 1);
            auto model = loadEmbeddedModel (builtInModels()[i].fileName);
            const auto q = runModel (*model, quietInput);
            const auto& y = full[i];
            compression[p] = rmsDb (q) + 30.0 - rmsDb (y);
            double yq = 0.0, qq = 0.0, yy = 0.0;
            for (size_t n = 0; n < y.size(); ++n)
            {
                yq += static_cast<double> (y[n]) * q[n];
                qq += static_cast<double> (q[n]) * q[n];
                yy += static_cast<double> (y[n]) * y[n];
            }
            const double k = yq / qq;
            double residual = 0.0;
            for (size_t n = 0; n < y.size(); ++n)
                residual += (y[n] - k * q[n]) * (y[n] - k * q[n]);
            nonlinearity[p] = 10.0 * std::log10 (residual / yy);
        }
        for (int p = 2; p <= 9; ++p)
        {
            SCOPED_TRACE (std::string (c == 0 ? "A" : "B") + std::to_string (p - 1) + " to " + std::to_string (p));
            EXPECT_GT (compression[p], compression[p - 1] - 0.1);
            EXPECT_GT (nonlinearity[p], nonlinearity[p - 1] - 0.1);
            EXPECT_GT (std::max (compression[p] - compression[p - 1], nonlinearity[p] - nonlinearity[p - 1]), 0.5);
        }
        if (c == 0)
        {
            EXPECT_LT (nonlinearity[1], -18.0) << "channel A position 1 is nearly clean";
        }
        EXPECT_GT (compression[9], 6.0);
        EXPECT_GT (nonlinearity[9], -8.0);
    }
}

// Same position, other channel: a different amplifier, not a copy.
TEST (BuiltInModels, ChannelsAAndBSoundDifferent)
{
    const auto& outputs = ampPhraseOutputs();
    for (int p = 1; p <= 9; ++p)
    {
        const auto& a = outputs[static_cast<size_t> (p - 1)];
        const auto& b = outputs[static_cast<size_t> (9 + p - 1)];
        const double ga = std::pow (10.0, -rmsDb (a) / 20.0), gb = std::pow (10.0, -rmsDb (b) / 20.0);
        double err = 0.0, ref = 0.0;
        for (size_t i = 0; i < a.size(); ++i)
        {
            const double d = ga * a[i] - gb * b[i];
            err += d * d;
            ref += ga * a[i] * ga * a[i];
        }
        EXPECT_GT (err / ref, 0.1) << "position " << p;
    }
}

// The processor delays model m by its alignment delay and blends neighbours.
// Aligned that way, neighbours must line up to the sample (cross-correlation
// peak at lag 0) and their blend must keep the band energy of a coherent sum
// (a misalignment of a few samples notches the upper guitar band).
TEST (BuiltInModels, NeighboursAlignedByTheProcessorBlendWithoutComb)
{
    const auto& outputs = ampPhraseOutputs();
    const size_t n = 1 << 18; // the first 5.5 s of the phrase
    for (int c = 0; c < 2; ++c)
    {
        for (int p = 1; p < 9; ++p)
        {
            SCOPED_TRACE (std::string (c == 0 ? "A" : "B") + std::to_string (p) + "+" + std::to_string (p + 1));
            auto a = delayed (outputs[static_cast<size_t> (c * 9 + p - 1)], ampAlignDelay (c == 1, p));
            auto b = delayed (outputs[static_cast<size_t> (c * 9 + p)], ampAlignDelay (c == 1, p + 1));
            a.resize (n);
            b.resize (n);
            // Lag of the cross-correlation peak of the first differences (which
            // weight the upper band, where alignment matters).
            int bestLag = 99;
            double best = -1e300;
            for (int lag = -8; lag <= 8; ++lag)
            {
                double s = 0.0;
                for (size_t i = 16; i + 16 < n; ++i)
                    s += static_cast<double> (a[i] - a[i - 1]) * (b[i + static_cast<size_t> (lag)] - b[i + static_cast<size_t> (lag) - 1]);
                if (s > best)
                {
                    best = s;
                    bestLag = lag;
                }
            }
            EXPECT_EQ (bestLag, 0);

            // Band energies of each and of the blend, through one DFT.
            std::vector<std::complex<double>> fa (n), fb (n);
            for (size_t i = 0; i < n; ++i)
            {
                fa[i] = a[i];
                fb[i] = b[i];
            }
            fft (fa);
            fft (fb);
            for (double lo = 100.0; lo < 6000.0; lo *= std::pow (2.0, 1.0 / 3.0))
            {
                const double hi = lo * std::pow (2.0, 1.0 / 3.0);
                const auto k0 = static_cast<size_t> (lo * n / 48000.0), k1 = static_cast<size_t> (hi * n / 48000.0);
                double ea = 0.0, eb = 0.0, eblend = 0.0;
                for (size_t k = k0; k < k1; ++k)
                {
                    ea += std::norm (fa[k]);
                    eb += std::norm (fb[k]);
                    eblend += std::norm (0.5 * (fa[k] + fb[k]));
                }
                const double coherent = 0.25 * (ea + eb + 2.0 * std::sqrt (ea * eb));
                EXPECT_GT (10.0 * std::log10 (eblend / coherent), -0.75) << "band " << lo << " Hz";
            }
        }
    }
}

// Level in versus level out: a 220 Hz sine stepped from -40 to +24 dBFS peak
// (4 dB steps of 0.3 s, one continuous phase, each measured over its last
// 0.1 s) against the reference amplifier's curve the fitter stored with the
// model (input levels, then output RMS and peak per step, dBFS). Over the whole
// range the input knob, the pre-amplifier and the boost pedals can feed a
// model, its RMS must follow the amplifier's within 2 dB without falling back
// (so hot input never comes out more than 2 dB above the amplifier's curve),
// and its peaks must stay within 3 dB of the amplifier's up to +12 dBFS and
// within 4 dB above (driven that hard, the peaks of a nearly square wave
// follow the phase of its harmonics more than its level): a model that leaves
// what it learned rings and spikes instead of saturating.
TEST (BuiltInModels, LevelCurveFollowsTheReferenceAmplifierWhenDrivenHard)
{
    constexpr size_t step = 14400, window = 4800;
    for (const auto& m : builtInModels())
    {
        if (m.position == 0)
            continue;
        SCOPED_TRACE (m.fileName);
        std::string path = std::string (KELPWIRE_MODEL_IO_DIR) + "/" + m.fileName;
        path.replace (path.size() - 4, 4, ".curve.f32");
        const auto stored = readFloats (path);
        ASSERT_FALSE (stored.empty()) << path;
        ASSERT_EQ (stored.size() % 3, 0u);
        const size_t steps = stored.size() / 3;
        ASSERT_EQ (steps, 17u);
        EXPECT_EQ (stored.front(), -40.0f);
        EXPECT_EQ (stored[steps - 1], 24.0f);

        std::vector<float> sine (steps * step);
        for (size_t i = 0; i < sine.size(); ++i)
            sine[i] = static_cast<float> (std::pow (10.0, stored[i / step] / 20.0) * std::sin (2.0 * M_PI * 220.0 * static_cast<double> (i) / 48000.0));
        auto model = loadEmbeddedModel (m.fileName);
        const auto out = runModel (*model, sine);

        double previous = -1e9;
        for (size_t k = 0; k < steps; ++k)
        {
            const size_t from = (k + 1) * step - window, to = (k + 1) * step;
            const double rms = 10.0 * std::log10 (energy (out, from, to) / window + 1e-30);
            float peak = 0.0f;
            for (size_t i = from; i < to; ++i)
                peak = std::max (peak, std::abs (out[i]));
            const double refRms = stored[steps + k], refPeak = stored[2 * steps + k];
            EXPECT_NEAR (rms, refRms, 2.0) << "at " << stored[k] << " dBFS in";
            EXPECT_LE (20.0 * std::log10 (peak + 1e-30), refPeak + (stored[k] <= 12.0f ? 3.0 : 4.0)) << "at " << stored[k] << " dBFS in";
            // Saturated, the amplifier's own output stays level (its supply sag
            // even takes a hundredth of a decibel back): no step may fall by
            // more than half a decibel.
            EXPECT_GT (rms, previous - 0.5) << "at " << stored[k] << " dBFS in";
            previous = rms;
        }
    }
}
