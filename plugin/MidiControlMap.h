#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "effects/PedalChainCodes.h"

#include <array>
#include <atomic>
#include <cstdint>

// MIDI learn and MIDI control of the plug-in's parameters.
//
// The table holds one target per processor parameter, in parameter order, and
// then 32 pedal-slot targets (four board slots times eight controls) whose
// parameter follows whichever pedal the pedal chain code puts in that slot.
// Each target holds one binding key:
//   bits 0-7   controller or note number + 1 (1 .. 128)
//   bits 8-11  MIDI channel - 1
//   bit 12     a note (clear for a controller)
//   bit 13     a toggle binding
//   0          unbound
//
// `relevant` and `process` run on the audio thread and neither allocates nor
// locks; the editor writes `learnTarget`, keys and `mappingsDirty` from the
// message thread, and `save`/`restore` run on host threads.
class MidiControlMap
{
public:
    static constexpr int kMaxTargets = 256;
    static constexpr int kMaxParameterTargets = 224; // leaves room for the slot targets
    static constexpr int kSlotCount = 4;
    static constexpr int kControlCount = 8; // On, Knob1 .. Knob5, Switch1, Switch2
    static constexpr int kPedalCount = gravik::dsp::PedalChainCodes::kNumPedals;
    static constexpr int kSlotTargetCount = kSlotCount * kControlCount;

    static constexpr int kNoteFlag = 0x1000;
    static constexpr int kToggleFlag = 0x2000;
    static constexpr int kMaxKey = 0x3FFF;

    struct Entry
    {
        juce::String id;
        juce::RangedAudioParameter* parameter = nullptr; // null for pedal-slot targets
        std::atomic<int> key { 0 };
    };

    std::array<Entry, kMaxTargets> entries;
    std::array<std::uint8_t, 4096> keyState {}; // last on/off state per channel, kind and number
    std::atomic<int> learnTarget { -1 };       // target index (+ kToggleFlag), -1 when no learn is pending
    std::atomic<bool> mappingsDirty { false };
    int targetCount = 0;
    int parameterCount = 0;
    std::atomic<float>* pedalChainValue = nullptr;
    juce::RangedAudioParameter* controlParameters[kPedalCount][kControlCount] {};

    MidiControlMap() = default;
    MidiControlMap (const MidiControlMap&) = delete;
    MidiControlMap& operator= (const MidiControlMap&) = delete;

    // Builds the targets from the processor's parameter list. Called once.
    void initialise (const juce::Array<juce::AudioProcessorParameter*>& parameters, std::atomic<float>* pedalChain);

    // Whether the message could change anything (a pending learn, or a bound key).
    bool relevant (const juce::MidiMessage& message) const noexcept;

    // Captures a pending learn, or drives every target bound to the message.
    void process (const juce::MidiMessage& message);

    juce::ValueTree save() const;
    void restore (const juce::ValueTree& tree);

    int targetIndex (const juce::String& name) const;
    juce::String targetName (int index) const;
    juce::String description (int index) const;
    static juce::String controlName (int control);
    bool hiddenPedal (int index) const;
    bool toggleTarget (int index) const;

    // The key of a controller, note-on or note-off message without the toggle
    // flag; -1 for any other message.
    static int messageKey (const juce::MidiMessage& message) noexcept;

    // The chain code in force for slot resolution (1 without a raw value).
    int currentChainCode() const noexcept;

    // The parameter a target drives right now (slot targets follow the chain).
    juce::RangedAudioParameter* resolve (int index) const noexcept;

private:
    bool isSlotTarget (int index) const noexcept { return index >= parameterCount && index < targetCount; }

    std::array<bool, kMaxTargets> hidden {}; // raw pedal parameters, never driven by MIDI
};
