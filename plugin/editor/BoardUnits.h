#pragma once

#include "PluginEditor.h"

// The units of the pedal and effects pages: seven pedals and three effects,
// each a group of child components of the editor bound to the unit's
// parameters.

// The on lamp of a unit; never takes the mouse, so clicks reach the editor.
class KELPWIREAudioProcessorEditor::LedLamp : public juce::Component
{
public:
    LedLamp();
    void paint (juce::Graphics& g) override;

    juce::Image offImage;
    juce::Image litImage;
    bool lit = false;
};

struct KELPWIREAudioProcessorEditor::BoardUnit
{
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

    std::vector<std::unique_ptr<MidiLearnControl<juce::Slider>>> knobs;
    std::vector<std::unique_ptr<SliderAttachment>> knobAttachments;
    std::unique_ptr<MidiLearnControl<juce::ImageButton>> toggle1;
    std::unique_ptr<ButtonAttachment> toggle1Attachment;
    std::unique_ptr<MidiLearnControl<juce::ImageButton>> toggle2;
    std::unique_ptr<ButtonAttachment> toggle2Attachment;
    std::unique_ptr<MidiLearnControl<juce::ImageButton>> footswitch;
    std::unique_ptr<LedLamp> led;
    juce::String onId;
    int toggle1State = -1;
    int toggle2State = -1;
    juce::Rectangle<int> bounds;
    bool faderStyle = false;
    int kind = 0; // 0 drive, 1 three-knob, 2 four-knob with centre switch, 3 two switches, 6 echo, 7 chamber

    BoardUnit() = default;
    BoardUnit (BoardUnit&&) = default;
    BoardUnit& operator= (BoardUnit&&) = default;

    // Attachments go before the components they bind.
    ~BoardUnit()
    {
        toggle2Attachment.reset();
        toggle1Attachment.reset();
        knobAttachments.clear();
    }
};
