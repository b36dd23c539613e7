#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace kelpwire::editor
{
// A secondary press: the right button, or any press with Control held.
inline bool isSecondaryPress (const juce::MouseEvent& e)
{
    return e.mods.isRightButtonDown() || e.mods.isCtrlDown();
}
} // namespace kelpwire::editor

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

    // A secondary press runs the action and goes no further: the knob does
    // not move and the button does not click, also when dragged.
    void mouseDown (const juce::MouseEvent& e) override
    {
        secondaryPress = kelpwire::editor::isSecondaryPress (e);
        if (! secondaryPress)
            Base::mouseDown (e);
        else if (secondaryAction)
            secondaryAction();
    }
    void mouseDrag (const juce::MouseEvent& e) override
    {
        if (! secondaryPress)
            Base::mouseDrag (e);
    }
    void mouseUp (const juce::MouseEvent& e) override
    {
        if (! secondaryPress)
            Base::mouseUp (e);
        secondaryPress = false;
    }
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

    void mouseDown (const juce::MouseEvent& e) override
    {
        secondaryPress = isSecondaryPress (e);
        if (! secondaryPress)
            juce::ImageButton::mouseDown (e);
        else if (secondaryAction)
            secondaryAction();
    }
    void mouseDrag (const juce::MouseEvent& e) override
    {
        if (! secondaryPress)
            juce::ImageButton::mouseDrag (e);
    }
    void mouseUp (const juce::MouseEvent& e) override
    {
        if (! secondaryPress)
            juce::ImageButton::mouseUp (e);
        secondaryPress = false;
    }
};
} // namespace kelpwire::editor
