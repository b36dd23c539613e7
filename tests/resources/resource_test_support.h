#pragma once

// Helpers shared by the resource tests: the catalogue's file list, the
// processor's level tables at whole gain positions, and running a built-in
// model over a signal through the model runtime.

#include "nam/dsp.h"

#include <array>
#include <complex>
#include <memory>
#include <string>
#include <vector>

namespace kelpwire::test
{
struct ModelEntry
{
    const char* fileName; // "amp01.nam"
    bool channelB;
    int position; // 1..9; 0 for the pedal captures
};

// The 22 model files in catalogue order.
const std::vector<ModelEntry>& builtInModels();

// Loads an embedded model file (by file name) through the runtime.
std::unique_ptr<nam::DSP> loadEmbeddedModel (const std::string& fileName);

// Runs a model, reset for 48 kHz and prewarmed, over the signal in blocks.
std::vector<float> runModel (nam::DSP& model, const std::vector<float>& input, int blockSize = 512);

// The output of each amplifier model (channel A positions 1..9, then channel B)
// for the standard guitar phrase, computed once per process.
const std::array<std::vector<float>, 18>& ampPhraseOutputs();
const std::vector<float>& guitarPhrase();

// Alignment delay the processor applies to model m of a channel, samples.
int ampAlignDelay (bool channelB, int position);
// The processor's amplifier level match at a whole gain position, dB.
double levelMatchDb (bool channelB, int position);

// In-place radix-2 FFT (size a power of two), forward.
void fft (std::vector<std::complex<double>>& x);

double rmsDb (const float* x, size_t n);
inline double rmsDb (const std::vector<float>& x) { return rmsDb (x.data(), x.size()); }
} // namespace kelpwire::test
