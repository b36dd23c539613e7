// Dialogs and the information overlay.
#include "Overlays.h"

#include <cmath>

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
namespace
{
struct LineDef
{
    juce::String text;
    float size;
    bool isLink;
    juce::String target; // empty: the text itself is the target
};

// The information text. The credit lines (developer, artists, web address and
// legal notice) are the product owner's to fill in; until then they stay
// empty and take their place in the column.
const LineDef kInfoLines[] = {
    { "Kelpwire", 70.0f, false, {} },
    { "By Halvex Sound and Quorvane", 40.0f, false, {} },
    { "Version 2.5", 30.0f, false, {} },
    { "", 0.0f, false, {} },
    { "", 25.0f, false, {} },
    { "", 25.0f, false, {} },
    { "", 25.0f, false, {} },
    { "", 25.0f, false, {} },
    { "", 25.0f, false, {} },
    { "", 20.0f, false, {} },
};

juce::Font infoFont (float height, bool bold)
{
    return kelpwire::editor::sansFont (height, bold ? juce::Font::bold : juce::Font::plain);
}

int roundHalfAway (float v) { return (int) std::lroundf (v); }

const juce::String kMidiIdleText ("MIDI"), kMidiLearningText ("MIDI: LEARNING");
} // namespace

InfoOverlay::InfoOverlay (KELPWIREAudioProcessorEditor& e) : editor (&e)
{
    setOpaque (false);
    editor->addAndMakeVisible (this);
    setBounds (editor->getLocalBounds());
    editor->addComponentListener (this);

    // The artwork lowest, letting clicks through to the overlay.
    background = kelpwire::editor::loadEmbeddedImage ("info_background_png");
    backgroundView.setImage (background, juce::RectanglePlacement::stretchToFit);
    backgroundView.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (backgroundView);
    if (const auto* element = editor->findElement ("info_background"))
        designBounds = { element->x, element->y, element->width, element->height };
    scaledBounds = editor->toScaled (designBounds);
    backgroundView.setBounds (scaledBounds);

    textComponents.clear();
    fontSizes.clear();
    for (const auto& line : kInfoLines)
    {
        fontSizes.add (line.size);
        juce::Label* label = nullptr;
        if (line.isLink)
        {
            label = new LinkLabel (line.text, line.target.isEmpty() ? line.text : line.target);
        }
        else
        {
            label = new juce::Label ({}, line.text);
            label->setInterceptsMouseClicks (false, false);
        }
        label->setJustificationType (juce::Justification::centred);
        // The line is as tall as its font; the label's default inset would
        // cut the descenders.
        label->setBorderSize ({});
        label->setColour (juce::Label::textColourId, textColour);
        label->setFont (infoFont (line.size * editor->scale, true));
        textComponents.add (label);
        addAndMakeVisible (label);
    }
    layoutTextComponents();

    midiButton.setColour (juce::TextButton::buttonColourId, juce::Colour (42, 44, 51));
    midiButton.setColour (juce::TextButton::textColourOffId, juce::Colour (255, 189, 104));
    midiButton.onClick = [this] {
        if (editor != nullptr)
            editor->showMidiOverview (&midiButton);
    };
    addAndMakeVisible (midiButton);
    midiButton.setButtonText (editor->audioProcessor.midiControlMap.learnTarget.load() >= 0 ? kMidiLearningText
                                                                                            : kMidiIdleText);

    hint.setJustificationType (juce::Justification::centred);
    hint.setInterceptsMouseClicks (false, false);
    hint.setText ("Click anywhere to exit", juce::dontSendNotification);
    hint.setColour (juce::Label::textColourId, textColour.withAlpha (0.7f));
    addAndMakeVisible (hint);

    layoutTextComponents();
    setWantsKeyboardFocus (true);
    addKeyListener (this);
    toFront (true);
    repaint();
}

InfoOverlay::~InfoOverlay()
{
    removeKeyListener (this);
    if (editor != nullptr)
        editor->removeComponentListener (this);
}

void InfoOverlay::close()
{
    // Runs inside this overlay's own mouse or key handling: detach now and
    // delete on the message loop.
    if (editor != nullptr)
    {
        editor->removeComponentListener (this);
        editor->removeChildComponent (this);
    }
    editor = nullptr;
    setVisible (false);
    juce::Component::SafePointer<InfoOverlay> self (this);
    juce::MessageManager::callAsync ([self] { delete self.getComponent(); });
}

void InfoOverlay::mouseDown (const juce::MouseEvent&) { close(); }

void InfoOverlay::paint (juce::Graphics& g) { g.fillAll (juce::Colours::black.withAlpha (0.82f)); }

void InfoOverlay::resized()
{
    if (editor == nullptr)
        return;
    setBounds (editor->getLocalBounds());
    scaledBounds = editor->toScaled (designBounds);
    backgroundView.setBounds (scaledBounds);
    layoutTextComponents();
}

void InfoOverlay::componentMovedOrResized (juce::Component& component, bool, bool)
{
    if (&component == editor)
        resized();
}

void InfoOverlay::componentBeingDeleted (juce::Component& component)
{
    // The window is closing with the overlay open: it goes with the window.
    if (&component != editor)
        return;
    component.removeComponentListener (this);
    editor = nullptr;
    delete this;
}

bool InfoOverlay::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    if (key.isKeyCode (juce::KeyPress::escapeKey) && ! key.getModifiers().isAnyModifierKeyDown())
    {
        close();
        return true;
    }
    return false;
}

void InfoOverlay::layoutTextComponents()
{
    if (editor == nullptr)
        return;

    const float s = editor->scale;
    const int blockGap = juce::jmax (roundHalfAway (10.0f * s), 4);
    const int rowHeight = juce::jmax (roundHalfAway (40.0f * s), 24);
    reservedHeight = 3 * blockGap + 2 * rowHeight;

    for (int j = 0; j < textComponents.size(); ++j)
        if (auto* label = dynamic_cast<juce::Label*> (textComponents[j]))
            label->setFont (infoFont (fontSizes[j] * s, true));

    const int lineGap = juce::jmax (roundHalfAway (5.1f * s), 4);
    const int columnWidth = juce::jmax (getWidth(), 280) - 80;
    const int columnX = (getWidth() - columnWidth) / 2;

    juce::Array<int> heights;
    int total = reservedHeight;
    for (auto* c : textComponents)
    {
        const auto* label = dynamic_cast<juce::Label*> (c);
        // A label line is 1.05 font heights tall; a line with text never less
        // than its font's ascent and descent plus the label's own top and
        // bottom border, or the label cuts the descenders off.
        int h = roundHalfAway (18.0f * s);
        if (label != nullptr)
        {
            const auto& font = label->getFont();
            h = roundHalfAway (font.getHeight() * 1.05f);
            if (label->getText().isNotEmpty())
                h = juce::jmax (h, (int) std::ceil (font.getAscent() + font.getDescent())
                                       + label->getBorderSize().getTopAndBottom());
        }
        heights.add (h);
        total += h;
    }
    if (textComponents.size() > 1)
        total += (textComponents.size() - 1) * lineGap;

    int y = (getHeight() - total) / 2;
    int bottom = y;
    for (int j = 0; j < textComponents.size(); ++j)
    {
        textComponents[j]->setBounds (columnX, y, columnWidth, heights[j]);
        bottom = y + heights[j];
        y += heights[j] + lineGap;
    }

    y = bottom + blockGap;
    const int buttonWidth = juce::jmax (roundHalfAway (260.0f * s), 140);
    midiButton.setBounds (columnX + (columnWidth - buttonWidth) / 2, y, buttonWidth, rowHeight);
    y += blockGap + rowHeight;

    hint.setFont (infoFont (18.0f * s, false));
    hint.setBounds (columnX, y, columnWidth, rowHeight);
}

//==============================================================================
LinkLabel::LinkLabel (const juce::String& text, const juce::String& target) : juce::Label ({}, text), link (target)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

LinkLabel::~LinkLabel() = default;

void LinkLabel::mouseDown (const juce::MouseEvent&)
{
    // The press stops here: the overlay stays open.
    if (link.isNotEmpty())
        juce::URL (link).launchInDefaultBrowser();
}

//==============================================================================
void KELPWIREAudioProcessorEditor::onLogoClicked()
{
    if (findElement ("info_background") == nullptr)
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon, "Info",
                                                "Info background element not found in layout JSON.");
        return;
    }
    // Owned by itself; deleted when closed or with the window.
    new InfoOverlay (*this);
}
