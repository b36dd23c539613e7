#pragma once

#include "PluginEditor.h"

// MIDI-learn menus: the per-control menu and the overview, the Mono/Stereo
// pickers' wiring. MidiLearnControl and PageButton are in MidiLearnControl.h.

namespace kelpwire::editor
{
// Item IDs of the per-control MIDI menu.
enum MidiMenuItem
{
    midiLearnAbsolute = 1,
    midiLearnToggle = 2,
    midiClearAssignment = 3,
    midiCancelLearn = 4,
};

// The overview lists target i under item ID i + this.
constexpr int kOverviewFirstTargetItem = 100;

// The per-control menu of target `index`, and what choosing item `result`
// in it does to the map (0 = dismissed, nothing).
juce::PopupMenu buildMidiMenu (const MidiControlMap& map, int index);
void applyMidiMenuResult (MidiControlMap& map, int index, int result);

// The overview of every listed target, grouped into Amp / Global, the four
// blocks and FX.
juce::PopupMenu buildMidiOverview (const MidiControlMap& map);
} // namespace kelpwire::editor
