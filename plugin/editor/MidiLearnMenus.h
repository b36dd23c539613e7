#pragma once

#include "PluginEditor.h"

// MIDI-learn menus: the per-control menu and the overview, the Mono/Stereo
// pickers' wiring. MidiLearnControl and PageButton are in MidiLearnControl.h.
