/*
 * Builds the parameter set that the processor's constructor hands to its value tree state before
 * the constructor body runs. Small helpers turn an id, name, range and default into an owned
 * parameter object. The first group is collected in a vector and moved into the layout, then the
 * board, transpose, pedal and stereo entries are appended in turn. That sequence becomes the order
 * of getParameters(), and the audio code reads live values through the same ids.
 */
#include "PluginProcessor.h"

#include "effects/BoardParameters.h"
#include "effects/PedalChainCodes.h"

namespace
{
namespace ids = gravik::dsp::ids;
using Params = std::vector<std::unique_ptr<juce::RangedAudioParameter>>;

juce::ParameterID pid (const char* id) { return { id, 1 }; }

std::unique_ptr<juce::RangedAudioParameter> floatParam (const char* id, const char* name, float start, float end,
                                                        float interval, float defaultValue, float skew = 1.0f)
{
    // The skew bends the travel from the start of the range, since the last argument, false, turns
    // off mirroring around the centre. A skew of 1 is linear: half travel of -24 to 24 gives -24 +
    // 0.5 * 48 = 0. Defaults are in plain units, not normalised.
    return std::make_unique<juce::AudioParameterFloat> (
        pid (id), name, juce::NormalisableRange<float> (start, end, interval, skew, false), defaultValue);
}

std::unique_ptr<juce::RangedAudioParameter> boolParam (const char* id, const char* name, bool defaultValue)
{
    return std::make_unique<juce::AudioParameterBool> (pid (id), name, defaultValue);
}

std::unique_ptr<juce::RangedAudioParameter> intParam (const char* id, const char* name, int low, int high,
                                                      int defaultValue,
                                                      juce::AudioParameterIntAttributes attributes = {})
{
    return std::make_unique<juce::AudioParameterInt> (pid (id), name, low, high, defaultValue, attributes);
}

// Only positive values need a sign added: 3 gives "+3 st", 0 gives "0 st" and -5 gives "-5 st".
// The second argument, the host's maximum length, is ignored.
juce::String transposeText (int semitones, int)
{
    return (semitones > 0 ? "+" : "") + juce::String (semitones) + " st";
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout KELPWIREAudioProcessor::createParameterLayout()
{
    // With this skew 0 dB of `pre` lies at the middle of the control's travel:
    // (24 / 36)^1.7095115 = 0.5.
    constexpr float preSkew = 1.7095115f;

    Params first;
    first.push_back (floatParam (ids::input, "Input", -24.0f, 24.0f, 0.01f, 0.0f));
    first.push_back (floatParam (ids::pre, "Pre", -24.0f, 12.0f, 0.01f, 0.0f, preSkew));
    first.push_back (boolParam (ids::gatebypass, "Gate Bypass", false));
    first.push_back (floatParam (ids::gate, "Gate", -100.0f, 0.0f, 0.01f, -66.6f));
    first.push_back (floatParam (ids::tone, "Tone", -1.0f, 1.0f, 0.001f, 0.0f));
    first.push_back (boolParam (ids::stereo, "Stereo", false));
    first.push_back (boolParam (ids::pedalbypass, "Pedal Bypass", false));
    first.push_back (boolParam (ids::ampbypass, "Amp Bypass", false));
    first.push_back (boolParam (ids::ampBank, "Channel", true));
    first.push_back (floatParam (ids::eqLow, "Low", -12.0f, 12.0f, 0.01f, 0.0f));
    first.push_back (floatParam (ids::eqMid, "Mid", -12.0f, 12.0f, 0.01f, 0.0f));
    first.push_back (floatParam (ids::eqHigh, "High", -12.0f, 12.0f, 0.01f, 0.0f));
    first.push_back (floatParam (ids::tight, "Tight", 0.0f, 1.0f, 0.0001f, 0.0f));
    first.push_back (floatParam (ids::tame, "Tame", 0.0f, 1.0f, 0.0001f, 0.0f));
    first.push_back (floatParam (ids::presence, "Presence", -12.0f, 12.0f, 0.01f, 0.0f));
    first.push_back (floatParam (ids::depth, "Depth", 0.0f, 1.0f, 0.0001f, 0.5f));
    first.push_back (floatParam (ids::pedalMix, "Pedal Mix", 0.0f, 1.0f, 0.0001f, 0.3f));
    first.push_back (floatParam (ids::output, "Output", -24.0f, 24.0f, 0.01f, 0.0f));
    // prepareToPlay clamps this value to the same 1 to 9 before it picks a cabinet level, so a
    // wider range here needs that clamp changed too.
    first.push_back (floatParam (ids::ampProfile, "Gain", 1.0f, 9.0f, 0.001f, 6.0f));
    first.push_back (intParam (ids::pedalProfile, "Pedal Profile", 1, 4, 1));
    first.push_back (intParam (ids::irChoice, "IR Choice", 1, 4, 1));
    first.push_back (boolParam (ids::irenable, "IR Enable", true));
    first.push_back (boolParam (ids::bypass, "Bypass", false));
    first.push_back (boolParam (ids::fxbypass, "FX Bypass", false));

    // The parameters are held by unique_ptr and cannot be copied, hence the move iterators;
    // afterwards the vector holds only null pointers.
    juce::AudioProcessorValueTreeState::ParameterLayout layout { std::make_move_iterator (first.begin()),
                                                                 std::make_move_iterator (first.end()) };

    gravik::dsp::addBoardParameters (layout);

    // Whole semitones, one octave either way; the text function supplies the signed display.
    layout.add (intParam (ids::transpose, "Transpose", -12, 12, 0,
                          juce::AudioParameterIntAttributes().withLabel ("st").withStringFromValueFunction (transposeText)));
    layout.add (boolParam (ids::transposeon, "Transpose On", false));
    layout.add (intParam (ids::pedalSlots, "Pedal Slots", 0, gravik::dsp::PedalChainCodes::kMaxSlotsCode,
                          gravik::dsp::PedalChainCodes::kDefaultSlotsCode));

    gravik::dsp::addZelPedalParameters (layout);
    gravik::dsp::addZorozParameters (layout);

    // The constructor also sets this switch and the next two to 1 before it loads the default
    // preset, so a different default here alone would be overwritten.
    layout.add (boolParam (ids::fxStereo, "Stereo FX", true));
    layout.add (boolParam (ids::fxEchoStereo, "Echo Stereo", true));
    layout.add (boolParam (ids::fxChamberStereo, "Chamber Stereo", true));
    layout.add (boolParam (ids::fx1Sync, "Echo Sync", false));
    layout.add (boolParam (ids::fx1PingPong, "Echo Ping Pong", true));
    layout.add (boolParam (ids::fx2Shimmer, "Chamber Shimmer", false));
    return layout;
}
