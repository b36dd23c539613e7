#pragma once

#include "PluginEditor.h"

// The page-change animation: snapshots of the area before and after the
// change, the new page sliding in from its side. Takes mouse clicks, so clicks
// during a slide do not reach the page below.
class PageSlideComponent : public juce::Component
{
public:
    juce::Point<int> direction; // page 0 (-1, 0), page 1 (0, -1), page 2 (1, 0)
    float progress = 0.0f;
    double startMs = 0.0;
    juce::Image fromImage;
    juce::Image toImage;

    // Moves the slide on; hides the component when it has finished.
    void advance();
    // Ends a slide at once: hidden, both snapshots released.
    void stop();
    // How far the new page still is from its place, as a fraction of the
    // size, at a progress of 0..1: a quartic ease-out.
    static float travelFraction (float progress);
    void paint (juce::Graphics& g) override;
};
