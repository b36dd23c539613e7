#pragma once

#include "PluginEditor.h"

// The tuner overlay: a dimming layer over the pages and the rack tuner display
// that slides in over it.

// Design y of the sliding rack this long after the tuner was switched on:
// from -180 (just above the window) to 520, fast at first, easing into place.
int tunerSlideDesignY (double elapsedMs);

// Smooths the detected frequency into the note, cents and in-tune light shown.
struct TunerDisplaySmoother
{
    int note = -1;
    float cents = 0.0f;
    bool inTune = false;
    int pendingNote = -1;
    float pendingMs = 0.0f;
    float invalidMs = 0.0f;

    void update (float frequencyHz, float elapsedMs);
};

// Darkens the window below the top bar; never takes the mouse.
class TunerDimmerComponent : public juce::Component
{
public:
    TunerDimmerComponent();
    void paint (juce::Graphics& g) override;
};

class RackTunerComponent : public juce::Component,
                           private juce::Timer
{
public:
    explicit RackTunerComponent (KELPWIREAudioProcessor& processor);
    ~RackTunerComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;

    juce::Font digitalFont (float height) const;

    KELPWIREAudioProcessor& processor;
    juce::Image faceplate;
    juce::Image scaledFaceplate;
    juce::Typeface::Ptr digitalTypeface;
    TunerDisplaySmoother smoother;
    double lastTickMs = 0.0;

    // One display step: reads the processor's tuner and repaints on change.
    // The component's 60 Hz timer runs it while the rack is visible.
    void tick();
    using juce::Timer::isTimerRunning;

private:
    void timerCallback() override;
};
