#pragma once

#include "PresetRender.h"

// What a preset measurably does, for checking its description: the gain
// character (distortion of a sustained note), the echo's time and repeats,
// the reverb, and the tone against "Default". Printed by
// `kelpwire-presetgen --report`.
namespace kelpwire::presets
{
struct Character
{
    // Total harmonic distortion (harmonics 2 to 20 against the fundamental,
    // in %) of a 220 Hz sine held at -24, -18 and -12 dBFS, echo and reverb
    // switched off.
    static constexpr std::array<float, 3> kThdLevelsDb { -24.0f, -18.0f, -12.0f };
    std::array<double, 3> thdPercent {};

    // The echo heard alone (amplifier, cabinet, gate, pedals, reverb and
    // contour EQ off) on an impulse: the time to its first repeat and how
    // much each repeat falls (averaged over four, so that ping-pong repeats
    // count on both sides); echoMs is 0 with the echo off.
    double echoMs = 0.0;
    double repeatFallDb = 0.0;

    // The reverb's type (and "shimmer"), empty with it off, and its decay
    // time (60 dB, from the -5 to -25 dB part of the decay) heard alone.
    juce::String reverb;
    double reverbSeconds = 0.0;

    // Octave bands of the built-in phrase (mono input) against the same
    // bands of "Default", in dB, after the loudness difference is taken out:
    // the tilt of the tone.
    static constexpr std::array<double, 5> kBandHz { 125.0, 500.0, 1000.0, 2000.0, 4000.0 };
    std::array<double, 5> bandsDb {};
};

// Measures the presets; the first one is the reference for the bands
// ("Default"), its own bands come out as zeros.
std::vector<Character> measureCharacters (const std::vector<juce::ValueTree>& presets);
} // namespace kelpwire::presets
