// Tuner display: visibility and slide-in, the dimmer and the rack tuner.
#include "TunerDisplay.h"

void TunerDisplaySmoother::update (float, float) {}

TunerDimmerComponent::TunerDimmerComponent() { setInterceptsMouseClicks (false, false); }
void TunerDimmerComponent::paint (juce::Graphics&) {}

RackTunerComponent::RackTunerComponent (KELPWIREAudioProcessor& p) : processor (p) {}
RackTunerComponent::~RackTunerComponent() = default;
void RackTunerComponent::paint (juce::Graphics&) {}
void RackTunerComponent::resized() {}
void RackTunerComponent::visibilityChanged() {}
juce::Font RackTunerComponent::digitalFont (float height) const { return juce::Font (height); }
void RackTunerComponent::timerCallback() {}

// Until the tuner display exists: both tuner components stay hidden.
void KELPWIREAudioProcessorEditor::refreshTunerVisibility()
{
    if (tunerDimmer != nullptr)
        tunerDimmer->setVisible (false);
    if (rackTuner != nullptr)
        rackTuner->setVisible (false);
}
