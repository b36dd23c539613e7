#pragma once

#include "PluginEditor.h"

// In-window dialogs (prompt and confirmation) and the information overlay.

// The in-window prompt (text field) or confirmation (message).
class ModalOverlay : public juce::Component,
                     public juce::KeyListener
{
public:
    // Prompt.
    ModalOverlay (juce::Component* parent, const juce::String& title, const juce::String& initialText,
                  std::function<void (bool accepted, const juce::String& text)> onTextResult);
    // Confirmation.
    ModalOverlay (juce::Component* parent, const juce::String& title, const juce::String& message,
                  const juce::String& okText, const juce::String& cancelText,
                  std::function<void (bool accepted)> onConfirmResult);
    ~ModalOverlay() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress& key, juce::Component* originatingComponent) override;

    void done (bool accepted);

    class ColoredComponent : public juce::Component
    {
    public:
        juce::Colour colour;
        void paint (juce::Graphics& g) override { g.fillAll (colour); }
    };

    ColoredComponent panel;
    juce::Label title;
    juce::Label message;
    juce::TextEditor field;
    juce::TextButton okButton { "OK" };
    juce::TextButton cancelButton { "Cancel" };
    std::function<void (bool, const juce::String&)> onTextResult;
    std::function<void (bool)> onConfirmResult;
    bool confirmMode = false;
};

// Creates a confirmation overlay over parent and returns at once.
void showConfirmDialogAsync (juce::Component* parent, const juce::String& title, const juce::String& message,
                             const juce::String& confirmText, const juce::String& cancelText,
                             std::function<void (bool)> result);

// The information overlay opened by the logos. The editor's timer keeps its
// MIDI button's text up to date ("MIDI: LEARNING" while a learn waits).
class InfoOverlay : public juce::Component,
                    public juce::KeyListener,
                    public juce::ComponentListener
{
public:
    explicit InfoOverlay (KELPWIREAudioProcessorEditor& editor);
    ~InfoOverlay() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    void componentMovedOrResized (juce::Component& component, bool wasMoved, bool wasResized) override;
    void componentVisibilityChanged (juce::Component&) override {}
    void componentChildrenChanged (juce::Component&) override {}
    bool keyPressed (const juce::KeyPress& key, juce::Component* originatingComponent) override;

    void layoutTextComponents();

    KELPWIREAudioProcessorEditor* editor = nullptr;
    juce::Image background;
    juce::ImageComponent backgroundView;
    juce::Rectangle<int> designBounds;
    juce::Rectangle<int> scaledBounds;
    juce::OwnedArray<juce::Component> textComponents;
    juce::Array<float> fontSizes;
    juce::TextButton midiButton { "MIDI" };
    juce::Label hint;
    int reservedHeight = 0;
    juce::Colour textColour { 168, 166, 161 };
};

// A label that opens its link in the system's browser when clicked.
class LinkLabel : public juce::Label
{
public:
    LinkLabel (const juce::String& text, const juce::String& target);
    ~LinkLabel() override;
    void mouseDown (const juce::MouseEvent& e) override;

    juce::String link;
};
