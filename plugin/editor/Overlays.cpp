// Dialogs and the information overlay.
#include "Overlays.h"

ModalOverlay::ModalOverlay (juce::Component*, const juce::String&, const juce::String&,
                            std::function<void (bool, const juce::String&)> textResult)
    : onTextResult (std::move (textResult))
{
}

ModalOverlay::ModalOverlay (juce::Component*, const juce::String&, const juce::String&, const juce::String&,
                            const juce::String&, std::function<void (bool)> confirmResult)
    : onConfirmResult (std::move (confirmResult)), confirmMode (true)
{
}

ModalOverlay::~ModalOverlay() = default;
void ModalOverlay::paint (juce::Graphics&) {}
void ModalOverlay::resized() {}
bool ModalOverlay::keyPressed (const juce::KeyPress&, juce::Component*) { return false; }
void ModalOverlay::done (bool) {}

void showConfirmDialogAsync (juce::Component*, const juce::String&, const juce::String&, const juce::String&,
                             const juce::String&, std::function<void (bool)>)
{
}

InfoOverlay::InfoOverlay (KELPWIREAudioProcessorEditor& e) : editor (&e) {}
InfoOverlay::~InfoOverlay() = default;
void InfoOverlay::mouseDown (const juce::MouseEvent&) {}
void InfoOverlay::paint (juce::Graphics&) {}
void InfoOverlay::resized() {}
void InfoOverlay::componentMovedOrResized (juce::Component&, bool, bool) {}
bool InfoOverlay::keyPressed (const juce::KeyPress&, juce::Component*) { return false; }
void InfoOverlay::layoutTextComponents() {}

LinkLabel::LinkLabel (const juce::String& text, const juce::String& target) : juce::Label ({}, text), link (target) {}
LinkLabel::~LinkLabel() = default;
void LinkLabel::mouseDown (const juce::MouseEvent&) {}

void KELPWIREAudioProcessorEditor::onLogoClicked() {}
