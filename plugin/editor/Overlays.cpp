// Dialogs and the information overlay.
#include "Overlays.h"

namespace
{
// The field of the name prompt takes letters, digits and spaces only, at most
// 23 of them: the name becomes a file name as it is.
constexpr int kPromptMaxLength = 23;
const juce::String kPromptAllowedCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ");

juce::Colour panelColour() { return juce::Colours::darkgrey.darker (0.4f); }

juce::Component* hostFor (juce::Component* parent)
{
    if (parent == nullptr)
        return nullptr;
    if (auto* top = parent->getTopLevelComponent())
        return top;
    return parent;
}
} // namespace

//==============================================================================
ModalOverlay::ModalOverlay (juce::Component* parent, const juce::String& titleText, const juce::String& initialText,
                            std::function<void (bool, const juce::String&)> textResult)
    : onTextResult (std::move (textResult))
{
    open (parent, titleText);

    field.setInputRestrictions (kPromptMaxLength, kPromptAllowedCharacters);
    field.setText (initialText.retainCharacters (kPromptAllowedCharacters).substring (0, kPromptMaxLength), true);
    field.setSelectAllWhenFocused (true);
    field.setMultiLine (false);
    field.setReturnKeyStartsNewLine (false);
    field.setScrollbarsShown (false);
    field.setCaretVisible (true);
    addAndMakeVisible (field);

    okButton.setButtonText ("Save");
    cancelButton.setButtonText ("Cancel");
    addButtons();
    resized();
    if (isShowing())
        field.grabKeyboardFocus();
}

ModalOverlay::ModalOverlay (juce::Component* parent, const juce::String& titleText, const juce::String& messageText,
                            const juce::String& okText, const juce::String& cancelText,
                            std::function<void (bool)> confirmResult)
    : onConfirmResult (std::move (confirmResult)), confirmMode (true)
{
    open (parent, titleText);

    message.setText (messageText, juce::dontSendNotification);
    message.setJustificationType (juce::Justification::centredLeft);
    message.setColour (juce::Label::textColourId, juce::Colours::white);
    addAndMakeVisible (message);

    okButton.setButtonText (okText.isEmpty() ? juce::String ("OK") : okText);
    cancelButton.setButtonText (cancelText.isEmpty() ? juce::String ("Cancel") : cancelText);
    addButtons();
    resized();
    if (isShowing())
        okButton.grabKeyboardFocus();
}

void ModalOverlay::open (juce::Component* parent, const juce::String& titleText)
{
    panel.colour = juce::Colours::darkgrey;
    setOpaque (false);

    // The overlay goes away with the component that opened it and with its
    // host: the window may be closed while a question is open, and the result
    // must then never run.
    host = hostFor (parent);
    owner = parent;
    for (auto* watched : { owner.getComponent(), host.getComponent() })
        if (watched != nullptr)
            watched->addComponentListener (this);

    if (host != nullptr)
    {
        host->addAndMakeVisible (this);
        setBounds (host->getLocalBounds());
    }

    addAndMakeVisible (panel);
    panel.colour = panelColour();
    panel.repaint();

    title.setText (titleText, juce::dontSendNotification);
    title.setJustificationType (juce::Justification::centred);
    title.setColour (juce::Label::textColourId, juce::Colours::white);
    addAndMakeVisible (title);
}

void ModalOverlay::addButtons()
{
    addAndMakeVisible (okButton);
    addAndMakeVisible (cancelButton);
    okButton.onClick = [this] { finish (true); };
    cancelButton.onClick = [this] { finish (false); };

    addKeyListener (this);
    setWantsKeyboardFocus (true);
}

ModalOverlay::~ModalOverlay()
{
    removeKeyListener (this);
    for (auto* watched : { owner.getComponent(), host.getComponent() })
        if (watched != nullptr)
            watched->removeComponentListener (this);
}

void ModalOverlay::paint (juce::Graphics& g)
{
    // Only dims: clicks on the dimmed area reach the overlay and end there.
    g.fillAll (juce::Colours::black.withAlpha (0.65f));
}

void ModalOverlay::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    const int pw = juce::jmin (w, 600) - 80;
    const int ph = confirmMode ? 160 : 110;
    const int px = (w - pw) / 2;
    const int py = (h - ph) / 2;

    panel.setBounds (px, py, pw, ph);
    panel.colour = panelColour();
    panel.repaint();

    title.setBounds (px + 12, py + 12, pw - 24, 22);

    int buttonY = 0;
    if (confirmMode)
    {
        message.setBounds (px + 12, py + 34, pw - 24, 72);
        buttonY = py + 110;
    }
    else
    {
        field.setBounds (px + 12, py + 34, pw - 24, 28);
        buttonY = py + 66;
    }

    const int half = (pw - 24) / 2;
    okButton.setBounds (px + 16, buttonY, juce::jmax (0, half - 8), 28);
    cancelButton.setBounds (px + 16 + half, buttonY, juce::jmax (0, juce::jmin (w, 600) - half - 112), 28);
}

bool ModalOverlay::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    if (key.getModifiers().isAnyModifierKeyDown())
        return false;

    const int code = key.getKeyCode();
    if (code == juce::KeyPress::returnKey || code == juce::KeyPress::spaceKey)
    {
        finish (true);
        return true;
    }
    if (code == juce::KeyPress::escapeKey)
    {
        finish (false);
        return true;
    }
    return false;
}

void ModalOverlay::done (bool accepted) { finish (accepted); }

void ModalOverlay::finish (bool accepted)
{
    // One result per overlay, however many clicks and keys were queued.
    if (finished)
        return;
    finished = true;

    // The result may open the next question or close the window; the overlay
    // checks that it still exists before it removes itself.
    juce::Component::SafePointer<ModalOverlay> self (this);
    if (confirmMode)
    {
        if (onConfirmResult)
            onConfirmResult (accepted);
    }
    else if (onTextResult)
    {
        onTextResult (accepted, field.getText());
    }

    if (self != nullptr)
        self->dismiss();
}

void ModalOverlay::dismiss()
{
    // Called from a button's click or a key press that is still running on
    // this overlay's stack: hide and detach now, delete on the message loop.
    setVisible (false);
    if (auto* parentComponent = getParentComponent())
        parentComponent->removeChildComponent (this);

    juce::Component::SafePointer<ModalOverlay> self (this);
    juce::MessageManager::callAsync ([self] { delete self.getComponent(); });
}

void ModalOverlay::componentBeingDeleted (juce::Component& component)
{
    // The window (or its host) is going: go with it, without a result.
    component.removeComponentListener (this);
    if (&component == owner.getComponent())
        owner = nullptr;
    if (&component == host.getComponent())
        host = nullptr;
    onTextResult = nullptr;
    onConfirmResult = nullptr;
    finished = true;
    delete this;
}

void showConfirmDialogAsync (juce::Component* parent, const juce::String& title, const juce::String& message,
                             const juce::String& confirmText, const juce::String& cancelText,
                             std::function<void (bool)> result)
{
    // Owned by itself from here on; deleted when answered or with the window.
    new ModalOverlay (parent, title, message, confirmText, cancelText, std::move (result));
}

//==============================================================================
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
