#pragma once

// Helpers shared by the pedal tests: running a pedal over a signal, a table of
// every pedal voicing, and the measurement of small-signal responses.

#include "effects/PedalChaos.h"
#include "effects/PedalHyper.h"
#include "effects/PedalRz4.h"
#include "effects/PedalScream.h"
#include "effects/PedalSnarl.h"
#include "effects/PedalZoroz.h"

#include <complex>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kelpwire::test
{
using Cd = std::complex<double>;

// One pedal in one voicing: how to build, prepare and set it.
struct PedalVoicing
{
    std::string name;
    std::function<std::unique_ptr<gravik::dsp::PedalBase>()> make;
    std::function<void (gravik::dsp::PedalBase&, double, int)> prepare;
    std::function<void (gravik::dsp::PedalBase&)> apply;
};

template <typename P>
PedalVoicing makeVoicing (std::string name, std::function<void (P&)> apply)
{
    return { std::move (name),
             [] { return std::unique_ptr<gravik::dsp::PedalBase> (new P()); },
             [] (gravik::dsp::PedalBase& p, double fs, int block) { static_cast<P&> (p).prepare (fs, block); },
             [apply] (gravik::dsp::PedalBase& p) { apply (static_cast<P&> (p)); } };
}

// Every pedal with each of its voicings, fully wet and at lively settings.
std::vector<PedalVoicing> allVoicings();

// Runs a prepared pedal over a stereo signal in blocks of `blockSize`, calling
// apply before every block as the processor does. Returns both channels.
struct Stereo
{
    std::vector<float> left, right;
};
Stereo runPedal (gravik::dsp::PedalBase& pedal, const PedalVoicing& voicing, const std::vector<float>& left,
                 const std::vector<float>& right, int blockSize);

// A sum of sines at the given frequencies (each a whole number of cycles in
// `window` samples, random phases), `total` samples long.
std::vector<float> multiSine (const std::vector<double>& freqs, double fs, int total, double amplitude, unsigned seed);

// Complex amplitude of frequency f over the last `window` samples of x.
Cd toneAt (const std::vector<float>& x, double f, double fs, int window);

// 20 log-spaced test frequencies from lo to hi, each a multiple of fs / window.
std::vector<double> testFrequencies (double lo, double hi, double fs, int window, int count = 20);

inline double dB (double x) { return 20.0 * std::log10 (x); }
} // namespace kelpwire::test
