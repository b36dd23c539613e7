#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// A control whose secondary press (right button or Control) runs a stored
// action, the MIDI-learn menu, instead of acting as the control.
template <typename Base>
class MidiLearnControl : public Base
{
public:
    using Base::Base;
    ~MidiLearnControl() override = default;

    std::function<void()> secondaryAction;
    bool secondaryPress = false;

    void mouseDown (const juce::MouseEvent& e) override { Base::mouseDown (e); }
    void mouseDrag (const juce::MouseEvent& e) override { Base::mouseDrag (e); }
    void mouseUp (const juce::MouseEvent& e) override { Base::mouseUp (e); }
};

namespace kelpwire::editor
{
// A page tab: an image button with the same secondary action (the section
// bypass toggle on the three page tabs). Known in the editor as
// KELPWIREAudioProcessorEditor::PageButton.
class PageButton : public juce::ImageButton
{
public:
    PageButton() = default;
    ~PageButton() override = default;

    std::function<void()> secondaryAction;
    bool secondaryPress = false;

    // The look state last applied: selected + 2 x bypassed; -1 forces a refresh.
    int lookState = -1;

    void mouseDown (const juce::MouseEvent& e) override { juce::ImageButton::mouseDown (e); }
    void mouseDrag (const juce::MouseEvent& e) override { juce::ImageButton::mouseDrag (e); }
    void mouseUp (const juce::MouseEvent& e) override { juce::ImageButton::mouseUp (e); }
};
} // namespace kelpwire::editor
