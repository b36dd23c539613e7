#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>

class KELPWIREAudioProcessor;

// Renders the built-in guitar phrase through the processor and measures the
// result: what the preset generator matches levels with, and what the preset
// and output-level tests check.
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

// Prepares `processor` at 48 kHz with 512-sample blocks, lets the cabinet's
// response load (it loads off the audio thread) and plays the phrase at a
// direct-input level (peaks near -12 dBFS) on a stereo bus, both inputs
// equal, followed by one second of tail.
juce::AudioBuffer<float> renderPhrase (KELPWIREAudioProcessor& processor);

// Loudness, peak and clipped samples of a render.
RenderResult measure (const juce::AudioBuffer<float>& audio);

// A fresh processor loads `preset` as a saved state (so it passes through the
// same migration as a preset applied in the window) and plays the phrase.
RenderResult renderPhraseWithPreset (const juce::ValueTree& preset);
} // namespace kelpwire::presets
