#pragma once

#include "PluginEditor.h"

// In-window dialogs (prompt and confirmation) and the information overlay.

// The in-window prompt (text field) or confirmation (message): a dimmed cover
// over the whole window (the top-level component of `parent`) with a centred
// panel. Created with new; it owns itself. Its result callback runs exactly
// once, on OK/Save or Cancel (or Return, Space, Escape when the focus is not
// in the text field), and then the overlay removes itself and is deleted on
// the message loop. When `parent` or the window is deleted first, the overlay
// is deleted with it and its callback never runs, so the callback may safely
// capture `parent`.
class ModalOverlay : public juce::Component,
                     public juce::KeyListener,
                     private juce::ComponentListener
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

private:
    void open (juce::Component* parent, const juce::String& titleText);
    void addButtons();
    void finish (bool accepted);
    void dismiss();
    void componentBeingDeleted (juce::Component& component) override;

    juce::Component::SafePointer<juce::Component> owner, host;
    bool finished = false;
};

// Creates a confirmation overlay over parent's window and returns at once;
// result gets true for the confirm button (Return, Space), false for cancel
// (Escape). Empty button texts mean "OK" and "Cancel".
void showConfirmDialogAsync (juce::Component* parent, const juce::String& title, const juce::String& message,
                             const juce::String& confirmText, const juce::String& cancelText,
                             std::function<void (bool)> result);

// The information overlay opened by the logos: a child of the window that
// follows its size. Created with new; it owns itself and is deleted when a
// click or Escape closes it, or with the window. The editor's timer keeps its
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

private:
    void close();
    void componentBeingDeleted (juce::Component& component) override;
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
