#pragma once

#include "PluginEditor.h"

// Shows one frame of a vertical film strip, optionally crossfaded into the
// next frame (level meters, the amplifier LED strip). Its owner sets the
// fields and calls repaint().
class KELPWIREAudioProcessorEditor::FilmStripImageComponent : public juce::Component
{
public:
    juce::Image image;
    int frameCount = 0;     // 0 = nothing to draw
    int frameIndex = 0;     // 0 = top frame
    float crossfade = 0.0f; // opacity of frame frameIndex + 1 drawn over it

    void paint (juce::Graphics& g) override;
};
