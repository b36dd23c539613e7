#pragma once

#include <juce_core/juce_core.h>

// One named rectangle of the window layout, in design pixels of the
// 2000 x 1348 canvas. The editor holds them in file order; lookups return the
// first match.
struct HalvexGuiElement
{
    juce::String name;  // trimmed when read; the lookup key
    juce::String group; // layer group; may carry a film-strip hint ("amp knobs/knob01_129")
    juce::String type;  // "unknown", "switch", "knob" or "button"; not interpreted
    juce::String style; // "" or "pedal"; not interpreted
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    juce::Rectangle<int> bounds() const { return { x, y, width, height }; }
};
