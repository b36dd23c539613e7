/*
 * Gives the resource tests their models, signals and measurements. A file name from the model list
 * is turned into a catalogue identifier, loaded, and run over the guitar phrase. The list, the
 * phrase and the eighteen amplifier outputs are built on first use and shared for the rest of the
 * process. List and outputs use one order, so channel c (0 or 1) at position p is at index c * 9 +
 * p - 1 in both.
 */
#include "resource_test_support.h"

#include "guitar_phrase.h"
#include "nam/get_dsp.h"

#include <BinaryData.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kelpwire::test
{
const std::vector<ModelEntry>& builtInModels()
{
    static const std::vector<ModelEntry> models = [] {
        std::vector<ModelEntry> m;
        static const char* names[] = { "amp01.nam", "amp02.nam", "amp03.nam", "amp04.nam", "amp05.nam", "amp06.nam",
                                       "amp07.nam", "amp08.nam", "amp09.nam", "bamp01.nam", "bamp02.nam", "bamp03.nam",
                                       "bamp04.nam", "bamp05.nam", "bamp06.nam", "bamp07.nam", "bamp08.nam", "bamp09.nam",
                                       "pedal1.nam", "pedal2.nam", "pedal3.nam", "pedal4.nam" };
        // Indices 0 to 8 are channel A, 9 to 17 channel B, and the last four are pedals with
        // position 0. Index 12, for example, is bamp04.nam, with position 12 % 9 + 1 = 4.
        for (int i = 0; i < 22; ++i)
            m.push_back ({ names[i], i >= 9 && i < 18, i < 18 ? i % 9 + 1 : 0 });
        return m;
    }();
    return models;
}

std::unique_ptr<nam::DSP> loadEmbeddedModel (const std::string& fileName)
{
    std::string id = fileName;
    std::replace (id.begin(), id.end(), '.', '_');
    int size = 0;
    const char* data = BinaryData::getNamedResource (id.c_str(), size);
    if (data == nullptr)
        throw std::runtime_error ("no embedded file " + fileName);
    const auto json = nlohmann::json::parse (std::string (data, static_cast<size_t> (size)));
    nam::DspLoadOptions options;
    // runModel prewarms explicitly after its Reset, and one test needs histories that are still
    // zero, so loading leaves prewarm off.
    options.prewarm_on_reset = false;
    return nam::get_dsp (json, options);
}

std::vector<float> runModel (nam::DSP& model, const std::vector<float>& input, int blockSize)
{
    // Reset comes first, as prewarm has to act on the state it leaves. blockSize must be positive,
    // or the loop below would never advance.
    model.Reset (48000.0, blockSize);
    model.prewarm();
    std::vector<float> out (input.size());
    for (size_t pos = 0; pos < input.size(); pos += static_cast<size_t> (blockSize))
    {
        // The last block may be short: 1000 samples in blocks of 512 run as 512 and then 488.
        const int n = static_cast<int> (std::min (static_cast<size_t> (blockSize), input.size() - pos));
        float* in = const_cast<float*> (input.data() + pos);
        float* o = out.data() + pos;
        model.process (&in, &o, n);
    }
    return out;
}

const std::vector<float>& guitarPhrase()
{
    static const std::vector<float> phrase = kelpwire::makeGuitarPhrase (48000.0);
    return phrase;
}

const std::array<std::vector<float>, 18>& ampPhraseOutputs()
{
    static const std::array<std::vector<float>, 18> outputs = [] {
        std::array<std::vector<float>, 18> o;
        for (int i = 0; i < 18; ++i)
        {
            auto model = loadEmbeddedModel (builtInModels()[static_cast<size_t> (i)].fileName);
            o[static_cast<size_t> (i)] = runModel (*model, guitarPhrase());
        }
        return o;
    }();
    return outputs;
}

int ampAlignDelay (bool channelB, int position)
{
    // Column 0 is only filler, so the position indexes the row directly and must not exceed 9.
    static const int table[2][10] = { { 0, 3, 1, 2, 0, 2, 2, 2, 1, 1 }, { 0, 2, 0, 1, 1, 2, 2, 2, 0, 1 } };
    return table[channelB ? 1 : 0][position];
}

double levelMatchDb (bool channelB, int position)
{
    // The processor's reference match at the whole gain values and its
    // 11-point gain law (entries 0.8 of a gain step apart).
    static const double reference[2][9] = {
        { 4.7902684, 7.6436872, 7.95631, 9.282487, 7.7863474, 10.629834, 10.225842, 10.705176, 11.062931 },
        { -7.164786, -8.411247, -6.4733806, -5.320581, -3.8935213, -3.9430096, -2.9331584, -2.7093003, -1.6580873 }
    };
    static const double gainLaw[2][11] = {
        { -8.92, -7.78, -6.64, -6.49, -6.58, -6.07, -6.42, -6.48, -6.57, -6.57, -5.91 },
        { 5.52, 5.64, 5.76, 5.05, 3.05, -0.49, -1.44, -2.17, -3.85, -2.86, -2.84 }
    };
    const int c = channelB ? 1 : 0;
    // Nine positions are spread over eleven law entries. Position 3 gives p = 2.5, so channel A
    // takes the midpoint of -6.64 and -6.49, which is -6.565.
    const double p = (position - 1) * 1.25;
    const int i = static_cast<int> (std::floor (p));
    // At position 9, p is 10 and j stays at 10, so the last entry is used without reading past it.
    const int j = std::min (i, 9) + 1;
    const double law = gainLaw[c][i] + (gainLaw[c][j] - gainLaw[c][i]) * (p - i);
    return (channelB ? -9.64 : -5.64) + 0.6 * (reference[c][position - 1] + (channelB ? 0.5 : 0.0)) + law;
}

void fft (std::vector<std::complex<double>>& x)
{
    const size_t len = x.size();
    // Puts the samples in bit-reversed order, with j counting up from the top bit. For length 8,
    // index 1 pairs with 4 and 3 with 6. Testing i < j swaps each pair once, as a second swap
    // would undo it.
    for (size_t i = 1, j = 0; i < len; ++i)
    {
        size_t bit = len >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (x[i], x[j]);
    }
    std::vector<std::complex<double>> twiddle (len / 2);
    for (size_t k = 0; k < len / 2; ++k)
        twiddle[k] = std::polar (1.0, -2.0 * M_PI * static_cast<double> (k) / static_cast<double> (len));
    for (size_t step = 2; step <= len; step <<= 1)
    {
        // One table for the full length serves every stage, with shorter stages stepping through
        // it in larger strides.
        const size_t stride = len / step;
        for (size_t i = 0; i < len; i += step)
            for (size_t k = 0; k < step / 2; ++k)
            {
                const auto u = x[i + k], v = x[i + k + step / 2] * twiddle[k * stride];
                x[i + k] = u + v;
                x[i + k + step / 2] = u - v;
            }
    }
}

double rmsDb (const float* x, size_t n)
{
    double s = 0.0;
    for (size_t i = 0; i < n; ++i)
        s += static_cast<double> (x[i]) * x[i];
    // The small constant makes silence read -300 dB instead of minus infinity, and the lower limit
    // on n avoids dividing by zero for an empty signal.
    return 10.0 * std::log10 (s / static_cast<double> (std::max<size_t> (n, 1)) + 1e-30);
}
} // namespace kelpwire::test
