/*
 * Opens a plain window that shows the product name centred on a dark background.
 */
#include "PluginEditor.h"

KELPWIREAudioProcessorEditor::KELPWIREAudioProcessorEditor (KELPWIREAudioProcessor& p)
    : juce::AudioProcessorEditor (&p), audioProcessor (p)
{
    // Calls resized() at once, so anything laid out there must exist before this line.
    setSize (1000, 674);
}

KELPWIREAudioProcessorEditor::~KELPWIREAudioProcessorEditor() = default;

void KELPWIREAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff1b2326));
    g.setColour (juce::Colour (0xffd8e0e3));
    g.setFont (28.0f);
    g.drawText ("Kelpwire", getLocalBounds(), juce::Justification::centred);
}

void KELPWIREAudioProcessorEditor::resized() {}
