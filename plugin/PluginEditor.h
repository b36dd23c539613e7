/*
 * Declares the editor that the processor's createEditor() makes, one window bound to one
 * processor.
 */
#pragma once

#include "PluginProcessor.h"

// The plug-in window.
class KELPWIREAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit KELPWIREAudioProcessorEditor (KELPWIREAudioProcessor&);
    ~KELPWIREAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    // Not owned; the processor must outlive the editor.
    KELPWIREAudioProcessor& audioProcessor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KELPWIREAudioProcessorEditor)
};
