#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>

// Renders the built-in guitar phrase through a fresh processor with a preset
// applied, and measures the result: what the preset generator matches levels
// with and what the preset tests check.
namespace kelpwire::presets
{
struct RenderResult
{
    double loudnessLufs = -200.0; // integrated loudness (ITU-R BS.1770, gated)
    float peak = 0.0f;            // largest absolute sample
    int clippedSamples = 0;       // samples above full scale
};

// Integrated loudness of a 48 kHz buffer: K-weighting, 400 ms blocks with
// 75 % overlap, the absolute gate at -70 LUFS and the relative gate 10 LU
// below the ungated level.
double integratedLoudness48k (const juce::AudioBuffer<float>& audio);

// A fresh processor loads `preset` as a saved state (so it passes through the
// same migration as a preset applied in the window), is prepared at 48 kHz and
// plays the phrase at a direct-input level (peaks near -12 dBFS) on a stereo
// bus, one second of tail included.
RenderResult renderPhraseWithPreset (const juce::ValueTree& preset);
} // namespace kelpwire::presets
