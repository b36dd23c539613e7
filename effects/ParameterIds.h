#pragma once

// Every parameter ID of the plug-in, written once. Saved states, presets and
// MIDI bindings refer to these strings, so they never change. The pedals'
// controls are also described per pedal (kPedals), which the processor's
// parameter push and the MIDI control list derive their orders from.

#include "effects/PedalChainCodes.h"

#include <array>
#include <cstddef>

namespace gravik::dsp
{
namespace ids
{
    // Input, amplifier and output.
    inline constexpr const char* input = "input";
    inline constexpr const char* pre = "pre";
    inline constexpr const char* gatebypass = "gatebypass";
    inline constexpr const char* gate = "gate";
    inline constexpr const char* tone = "tone";
    inline constexpr const char* stereo = "stereo";
    inline constexpr const char* pedalbypass = "pedalbypass";
    inline constexpr const char* ampbypass = "ampbypass";
    inline constexpr const char* ampBank = "ampBank";
    inline constexpr const char* eqLow = "eq_low";
    inline constexpr const char* eqMid = "eq_mid";
    inline constexpr const char* eqHigh = "eq_high";
    inline constexpr const char* tight = "tight";
    inline constexpr const char* tame = "tame";
    inline constexpr const char* presence = "presence";
    inline constexpr const char* depth = "depth";
    inline constexpr const char* pedalMix = "pedalMix";
    inline constexpr const char* output = "output";
    inline constexpr const char* ampProfile = "ampProfile";
    inline constexpr const char* pedalProfile = "pedalProfile";
    inline constexpr const char* irChoice = "irChoice";
    inline constexpr const char* irenable = "irenable";
    inline constexpr const char* bypass = "bypass";
    inline constexpr const char* fxbypass = "fxbypass";
    inline constexpr const char* transpose = "transpose";
    inline constexpr const char* transposeon = "transposeon";

    // Window page and pedal arrangement.
    inline constexpr const char* uiPage = "uiPage";
    inline constexpr const char* pedalOrder = "pedalOrder";
    inline constexpr const char* pedalSlots = "pedalSlots";
    inline constexpr const char* pedalBoard = "pedalBoard";
    inline constexpr const char* pedalChain = "pedalChain";

    // Pedals, board index 0 .. 6.
    inline constexpr const char* p1On = "p1On";
    inline constexpr const char* p1Drive = "p1Drive";
    inline constexpr const char* p1Tone = "p1Tone";
    inline constexpr const char* p1Level = "p1Level";
    inline constexpr const char* p1Mix = "p1Mix";
    inline constexpr const char* p1Mode = "p1Mode";

    inline constexpr const char* p2On = "p2On";
    inline constexpr const char* p2Dist = "p2Dist";
    inline constexpr const char* p2Tone = "p2Tone";
    inline constexpr const char* p2Level = "p2Level";
    inline constexpr const char* p2Mix = "p2Mix";
    inline constexpr const char* p2Mode = "p2Mode";

    inline constexpr const char* p3On = "p3On";
    inline constexpr const char* p3Fuzz = "p3Fuzz";
    inline constexpr const char* p3Tone = "p3Tone";
    inline constexpr const char* p3Burn = "p3Burn";
    inline constexpr const char* p3Mix = "p3Mix";
    inline constexpr const char* p3Mode = "p3Mode";

    inline constexpr const char* p4On = "p4On";
    inline constexpr const char* p4Dist = "p4Dist";
    inline constexpr const char* p4Low = "p4Low";
    inline constexpr const char* p4High = "p4High";
    inline constexpr const char* p4Level = "p4Level";
    inline constexpr const char* p4Mix = "p4Mix";
    inline constexpr const char* p4Mode = "p4Mode";

    inline constexpr const char* p5On = "p5On";
    inline constexpr const char* p5Drive = "p5Drive";
    inline constexpr const char* p5Tone = "p5Tone";
    inline constexpr const char* p5Level = "p5Level";

    inline constexpr const char* p6On = "p6On";
    inline constexpr const char* p6Drive = "p6Drive";
    inline constexpr const char* p6Tone = "p6Tone";
    inline constexpr const char* p6Level = "p6Level";
    inline constexpr const char* p6Bass = "p6Bass";
    inline constexpr const char* p6Push = "p6Push";

    inline constexpr const char* p7On = "p7On";
    inline constexpr const char* p7Loudness = "p7Loudness";
    inline constexpr const char* p7Filter = "p7Filter";
    inline constexpr const char* p7Sustain = "p7Sustain";
    inline constexpr const char* p7Mix = "p7Mix";
    inline constexpr const char* p7Crunch = "p7Crunch";
    inline constexpr const char* p7Scoop = "p7Scoop";

    // Echo.
    inline constexpr const char* fx1On = "fx1On";
    inline constexpr const char* fx1Time = "fx1Time";
    inline constexpr const char* fx1Feedback = "fx1Feedback";
    inline constexpr const char* fx1Tone = "fx1Tone";
    inline constexpr const char* fx1Mix = "fx1Mix";
    inline constexpr const char* fx1Sync = "fx1Sync";
    inline constexpr const char* fx1PingPong = "fx1PingPong";

    // Chamber.
    inline constexpr const char* fx2On = "fx2On";
    inline constexpr const char* fx2Decay = "fx2Decay";
    inline constexpr const char* fx2Tone = "fx2Tone";
    inline constexpr const char* fx2Blend = "fx2Blend";
    inline constexpr const char* fx2Type = "fx2Type";
    inline constexpr const char* fx2Shimmer = "fx2Shimmer";

    // Contour: on, and the band gains, band 0 (31.25 Hz) to band 9 (16 kHz).
    inline constexpr const char* fx3On = "fx3On";
    inline constexpr std::array<const char*, 10> fx3Band {
        "fx3b31", "fx3b62", "fx3b125", "fx3b250", "fx3b500",
        "fx3b1k", "fx3b2k", "fx3b4k", "fx3b8k", "fx3b16k",
    };

    // Effects channel modes.
    inline constexpr const char* fxStereo = "fxStereo";
    inline constexpr const char* fxEchoStereo = "fxEchoStereo";
    inline constexpr const char* fxChamberStereo = "fxChamberStereo";
} // namespace ids

// The controls of one pedal. `controls` is the pedal's group in a fixed
// layout, [on, knob 1, knob 2, knob 3, knob 4, mix, switch 1, switch 2], null
// where the pedal has no such control; the knobs are in the order the pedal's
// DSP takes them. `midiOrder` lists the same controls in the order of the
// MIDI control list (on, the knobs as the pedal's face shows them, then the
// switches): each entry is an index into `controls`, -1 for none.
struct PedalDescriptor
{
    enum Control
    {
        On,
        Knob1,
        Knob2,
        Knob3,
        Knob4,
        Mix,
        Switch1,
        Switch2,
        kControlCount
    };

    const char* name;
    std::array<const char*, kControlCount> controls;
    std::array<int, kControlCount> midiOrder;
};

inline constexpr std::array<PedalDescriptor, PedalChainCodes::kNumPedals> kPedals { {
    { "Dariva",
      { ids::p1On, ids::p1Drive, ids::p1Tone, ids::p1Level, nullptr, ids::p1Mix, ids::p1Mode, nullptr },
      { 0, 1, 2, 3, 5, -1, 6, -1 } },
    { "Rivuv",
      { ids::p2On, ids::p2Dist, ids::p2Tone, ids::p2Level, nullptr, ids::p2Mix, ids::p2Mode, nullptr },
      { 0, 1, 2, 3, 5, -1, 6, -1 } },
    { "Durod",
      { ids::p3On, ids::p3Fuzz, ids::p3Tone, ids::p3Burn, nullptr, ids::p3Mix, ids::p3Mode, nullptr },
      { 0, 1, 2, 3, 5, -1, 6, -1 } },
    { "Zired",
      { ids::p4On, ids::p4Dist, ids::p4Low, ids::p4High, ids::p4Level, ids::p4Mix, ids::p4Mode, nullptr },
      { 0, 1, 4, 3, 2, 5, 6, -1 } },
    { "Grimmock",
      { ids::p5On, ids::p5Drive, ids::p5Tone, ids::p5Level, nullptr, nullptr, nullptr, nullptr },
      { 0, 3, 2, 1, -1, -1, -1, -1 } },
    { "RZ-4",
      { ids::p6On, ids::p6Drive, ids::p6Tone, ids::p6Level, ids::p6Bass, nullptr, ids::p6Push, nullptr },
      { 0, 4, 2, 3, 1, -1, 6, -1 } },
    { "Zoroz",
      { ids::p7On, ids::p7Sustain, ids::p7Filter, ids::p7Loudness, nullptr, ids::p7Mix, ids::p7Crunch, ids::p7Scoop },
      { 0, 3, 2, 1, 5, -1, 6, 7 } },
} };

// The ID at a position of the MIDI control list of a pedal, or null.
constexpr const char* midiControlId (int pedal, int position) noexcept
{
    const int index = kPedals[(std::size_t) pedal].midiOrder[(std::size_t) position];
    return index >= 0 ? kPedals[(std::size_t) pedal].controls[(std::size_t) index] : nullptr;
}
} // namespace gravik::dsp
