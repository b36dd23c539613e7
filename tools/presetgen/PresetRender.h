#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class KELPWIREAudioProcessor;

// Renders guitar phrases through the processor and measures the result: what
// the preset generator matches levels and limits peaks with, and what the
// preset and output-level tests check.
namespace kelpwire::presets
{
struct RenderResult
{
    double loudnessLufs = -200.0; // integrated loudness (ITU-R BS.1770, gated)
    float peak = 0.0f;            // largest absolute sample
    int clippedSamples = 0;       // samples above full scale
};

// The phrases presets are measured on, all played at a direct-input level
// (peaks near -12 dBFS): the built-in phrase (single notes, a chord, palm
// mutes; what loudness is matched on), a sustained single-note lead and
// strummed chords, and four that pile echo and reverb up the way playing does:
// notes held through several repeats, legato runs whose repeats land on new
// notes, ringing double-stops and a slow arpeggio left to ring.
enum class Phrase
{
    builtIn,
    lead,
    chords,
    heldNotes,
    legato,
    doubleStops,
    arpeggio
};
inline constexpr std::array<Phrase, 7> kPhrases { Phrase::builtIn,   Phrase::lead,        Phrase::chords,  Phrase::heldNotes,
                                                  Phrase::legato,    Phrase::doubleStops, Phrase::arpeggio };
inline constexpr int kNumPhrases = (int) kPhrases.size();
const char* phraseName (Phrase phrase);

// The highest sample a factory preset may reach on any of the phrases (dBFS,
// float output, mono input bus). Well under full scale: the phrases are
// synthesised, and playing they never heard (a longer held note, a denser
// run into a long reverb) piles echo and reverb up further; a recorded held
// lead took the echo and reverb presets about 2.7 dB over their peaks on the
// phrases. The ceiling leaves that and 1 dB more.
inline constexpr double kPeakCeilingDbfs = -4.0;

// The input bus the phrase arrives on: one channel, as on the usual guitar
// track (the cabinet then runs its left response on both sides), or both
// channels of a stereo bus carrying the same signal.
enum class InputBus
{
    mono,
    stereo
};

// Integrated loudness of a 48 kHz buffer: K-weighting, 400 ms blocks with
// 75 % overlap, the absolute gate at -70 LUFS and the relative gate 10 LU
// below the ungated level.
double integratedLoudness48k (const juce::AudioBuffer<float>& audio);

// Sets the processor's buses for `bus`, prepares it at 48 kHz with 512-sample
// blocks, plays silence until the cabinet's response (loaded off the audio
// thread) has taken over, then plays the phrase followed by one second of
// tail. Returns the stereo output.
juce::AudioBuffer<float> renderPhrase (KELPWIREAudioProcessor& processor, Phrase phrase = Phrase::builtIn,
                                       InputBus bus = InputBus::stereo);

// Plays `input` (one channel at 48 kHz, taken as it is) the same way, with no
// tail: for measurements with their own test signals.
juce::AudioBuffer<float> renderInput (KELPWIREAudioProcessor& processor, const juce::AudioBuffer<float>& input,
                                      InputBus bus);

// Loudness, peak and clipped samples of a render.
RenderResult measure (const juce::AudioBuffer<float>& audio);

// A fresh processor, as a newly loaded plug-in holding the "Default" preset,
// loads `preset` as a saved state (so it passes through the same migration as
// a preset applied in the window; parameters the preset leaves out keep
// Default's values).
std::unique_ptr<KELPWIREAudioProcessor> makeProcessorWithPreset (const juce::ValueTree& preset);

// Runs `jobs` jobs, each on its own processor, a few at a time on worker
// threads (up to four, one per core): `make` makes and loads a job's
// processor on the calling thread (the message thread, as a host does) and
// `play` prepares and plays it on a worker thread, as a host's audio thread
// would. The processors are released and deleted after each round.
void runOnProcessors (size_t jobs, const std::function<std::unique_ptr<KELPWIREAudioProcessor> (size_t)>& make,
                      const std::function<void (size_t, KELPWIREAudioProcessor&)>& play);

// Every preset on every phrase, on a mono input bus: result[p][phrase], one
// render per preset and phrase (through runOnProcessors).
std::vector<std::array<RenderResult, kNumPhrases>> renderPresetsOnPhrases (const std::vector<juce::ValueTree>& presets);
} // namespace kelpwire::presets
