// In-window dialogs: the prompt and the confirmation, driven by clicks and keys
// on the real window, and their lifetime when the window closes under them.
#include "editor_fixture.h"

#include "Overlays.h"

namespace kelpwire::test
{
namespace
{
// Records every result a dialog reports.
struct ResultLog
{
    // The count grows with each report, while the two fields after it keep only the latest one. A
    // log shared by two dialogs in a row therefore ends at 2 calls with the second answer.
    int calls = 0;
    bool accepted = false;
    juce::String text;

    // The returned function holds a pointer to this log, so the log must stay alive and in place
    // for as long as a dialog could still report to it.
    std::function<void (bool)> confirm()
    {
        return [this] (bool ok) { ++calls; accepted = ok; };
    }
    std::function<void (bool, const juce::String&)> prompt()
    {
        return [this] (bool ok, const juce::String& t) { ++calls; accepted = ok; text = t; };
    }
};

// The topmost dialog of a window.
ModalOverlay* findDialog (juce::Component& host)
{
    // JUCE keeps children in back-to-front order, so walking down from the last index meets the
    // frontmost dialog first. With no children the loop body never runs and the result is null.
    for (int i = host.getNumChildComponents(); --i >= 0;)
        if (auto* dialog = dynamic_cast<ModalOverlay*> (host.getChildComponent (i)))
            return dialog;
    return nullptr;
}

class DialogTest : public EditorFixture
{
protected:
    ModalOverlay* openConfirmation (ResultLog& log)
    {
        // The dialog is looked up among the editor's children afterwards, so a null result means
        // that none was opened.
        showConfirmDialogAsync (editor.get(), "Overwrite preset", "A preset named \"Crunch\" exists. Replace it?",
                                "Overwrite", {}, log.confirm());
        return findDialog (*editor);
    }
    ModalOverlay* openPrompt (ResultLog& log, const juce::String& initial = "Chugged Out plexi I")
    {
        // Nothing here deletes the dialog. It becomes a child of the editor and goes away on the
        // message loop after its answer, or together with the editor. A test that looks at the
        // pointer after either event needs a SafePointer.
        return new ModalOverlay (editor.get(), "Save preset", initial, log.prompt());
    }

    void press (const juce::KeyPress& key)
    {
        // A fatal assertion leaves only this helper, not the calling test, which carries on with
        // its next line.
        ASSERT_NE (editor->getPeer(), nullptr);
        // Going through the window's peer makes the key follow the real keyboard focus, so the
        // tests see which component takes it.
        editor->getPeer()->handleKeyPress (key);
        pumpMessages (20);
    }
    void type (const juce::String& text)
    {
        for (auto c : text)
            press (juce::KeyPress ((int) c, {}, c));
    }
    void clickComponent (juce::Component& c)
    {
        // The centre is taken in the component's own coordinates and converted to the editor's,
        // which works however deeply the component is nested.
        clickAt (editor->getLocalPoint (&c, c.getLocalBounds().getCentre()));
    }
};

struct PanelCase
{
    int windowWidth;
    bool confirm;
    // The three sizes belong together: two margins of 16, a gap of 8 and two equal buttons fill
    // the panel. For 420 that leaves (420 - 32 - 8) / 2 = 190, for 520 it leaves 240.
    int panelWidth, panelHeight, buttonWidth;
};

TEST_F (DialogTest, PanelAndButtonsAreCentredAndEquallyWide)
{
    // The width depends on the window and stays at 520 from 1024 to 2000, while the height depends
    // only on the mode: 160 for a confirmation, 110 for a prompt.
    const PanelCase cases[] = {
        { 500, true, 420, 160, 190 },
        { 500, false, 420, 110, 190 },
        { 1024, true, 520, 160, 240 },
        { 1024, false, 520, 110, 240 },
        { 2000, true, 520, 160, 240 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.windowWidth) + (c.confirm ? " confirmation" : " prompt"));
        // Declared before the log and the dialog, so it is destroyed after them: the unique_ptr
        // must free the dialog while its parent still exists. No answer is given in this test, so
        // the dialog never starts its own deletion.
        juce::Component window; // a top-level component of its own
        window.setSize (c.windowWidth, 400);
        ResultLog log;
        std::unique_ptr<ModalOverlay> dialog;
        if (c.confirm)
            dialog = std::make_unique<ModalOverlay> (&window, "Title", "Message", "", "", log.confirm());
        else
            dialog = std::make_unique<ModalOverlay> (&window, "Title", "Name", log.prompt());

        ASSERT_EQ (dialog->getParentComponent(), &window);
        EXPECT_EQ (dialog->getBounds(), window.getLocalBounds());
        const auto panel = dialog->panel.getBounds();
        EXPECT_EQ (panel.getWidth(), c.panelWidth);
        EXPECT_EQ (panel.getHeight(), c.panelHeight);
        EXPECT_EQ (panel.getCentre(), window.getLocalBounds().getCentre());

        const auto ok = dialog->okButton.getBounds();
        const auto cancel = dialog->cancelButton.getBounds();
        EXPECT_EQ (ok.getWidth(), c.buttonWidth);
        EXPECT_EQ (cancel.getWidth(), c.buttonWidth);
        EXPECT_EQ (cancel.getX() - ok.getRight(), 8);
        EXPECT_EQ (ok.getX() - panel.getX(), 16);
        EXPECT_EQ (panel.getRight() - cancel.getRight(), 16);
        EXPECT_EQ (ok.getBottom(), cancel.getBottom());
        EXPECT_LE (ok.getBottom(), panel.getBottom());
        EXPECT_EQ (dialog->okButton.getButtonText(), c.confirm ? "OK" : "Save");
        EXPECT_EQ (dialog->cancelButton.getButtonText(), "Cancel");
        // Both the message and the field exist in either mode. Only the one in use is added to the
        // dialog, so having a parent tells which one is shown.
        EXPECT_EQ (dialog->message.getParentComponent() != nullptr, c.confirm);
        EXPECT_EQ (dialog->field.getParentComponent() != nullptr, ! c.confirm);
    }
}

TEST_F (DialogTest, PromptOffersTheNameSelectedAndRefusesOtherCharacters)
{
    openEditor (1000, 674);
    ResultLog log;
    auto* dialog = openPrompt (log);
    // Focus arrives through the message loop, so it has to run before the focus and the selection
    // are checked.
    pumpMessages (20);
    EXPECT_EQ (dialog->field.getText(), "Chugged Out plexi I");
    EXPECT_TRUE (dialog->field.hasKeyboardFocus (false));
    EXPECT_EQ (dialog->field.getHighlightedText(), "Chugged Out plexi I");
    saveScreenshot (*editor, "dialog_prompt_1000x674");

    // Typing replaces the selection; only letters, digits and spaces get in.
    type ("Lead/2 (old)!-_.");
    EXPECT_EQ (dialog->field.getText(), "Lead2 old");

    // 23 characters at most: the 24th is refused.
    type ("abcdefghijklmnopqrstuvwxyz");
    // "Lead2 old" takes 9 characters, which leaves room for 14 more: a to n get in, o to z are
    // refused.
    EXPECT_EQ (dialog->field.getText().length(), 23);
    EXPECT_EQ (dialog->field.getText(), "Lead2 oldabcdefghijklmn");
    EXPECT_EQ (log.calls, 0);

    clickComponent (dialog->okButton);
    pumpMessages (20);
    EXPECT_EQ (log.calls, 1);
    EXPECT_TRUE (log.accepted);
    EXPECT_EQ (log.text, "Lead2 oldabcdefghijklmn");
    EXPECT_EQ (findDialog (*editor), nullptr);
}

TEST_F (DialogTest, PromptCleansItsInitialText)
{
    openEditor();
    const std::pair<const char*, const char*> cases[] = {
        { "Crunch/Lead#2 (old)", "CrunchLead2 old" },
        { "An overly long preset name here", "An overly long preset n" },
        { "", "" },
    };
    for (const auto& [initial, offered] : cases)
    {
        ResultLog log;
        auto* dialog = openPrompt (log, initial);
        // The initial text passes the same rules as typed text: the slash, the hash and the
        // brackets drop out, and the long name is cut after its 23rd character, the n of "name".
        EXPECT_EQ (dialog->field.getText(), offered) << initial;
        clickComponent (dialog->cancelButton);
        // Lets the cancelled dialog be deleted before this round's log, which its callback points
        // to, goes out of scope.
        pumpMessages (10);
        EXPECT_EQ (log.calls, 1);
        EXPECT_FALSE (log.accepted);
        EXPECT_EQ (log.text, offered); // Cancel still reports the field's text
    }
}

TEST_F (DialogTest, PromptKeepsReturnAndEscapeInItsFieldUntilTabMovesTheFocus)
{
    openEditor();
    ResultLog log;
    // A SafePointer turns null when the dialog is deleted, which the last check relies on.
    juce::Component::SafePointer<ModalOverlay> dialog (openPrompt (log, "Clean"));
    pumpMessages (20);
    ASSERT_TRUE (dialog->field.hasKeyboardFocus (false));

    press (juce::KeyPress (juce::KeyPress::returnKey));
    press (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_EQ (log.calls, 0);
    ASSERT_NE (dialog, nullptr);

    // Space is typed into the field.
    press (juce::KeyPress (juce::KeyPress::spaceKey, {}, ' '));
    EXPECT_EQ (log.calls, 0);
    EXPECT_EQ (dialog->field.getText(), "Clean ");

    // Tab moves the focus to Save; Escape now cancels.
    press (juce::KeyPress (juce::KeyPress::tabKey));
    EXPECT_TRUE (dialog->okButton.hasKeyboardFocus (false));
    press (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_EQ (log.calls, 1);
    EXPECT_FALSE (log.accepted);
    pumpMessages (20);
    EXPECT_EQ (dialog, nullptr); // deleted on the message loop
}

struct KeyCase
{
    const char* name;
    bool focusOnCancel;
    juce::KeyPress key;
    bool accepted;
};

TEST_F (DialogTest, ConfirmationAnswersKeysWhereverTheFocusIs)
{
    openEditor();
    // Only Return depends on the focused button. Space accepts and Escape refuses from either one.
    const KeyCase cases[] = {
        { "Return on OK", false, juce::KeyPress (juce::KeyPress::returnKey), true },
        { "Space on OK", false, juce::KeyPress (juce::KeyPress::spaceKey, {}, ' '), true },
        { "Escape on OK", false, juce::KeyPress (juce::KeyPress::escapeKey), false },
        { "Return on Cancel", true, juce::KeyPress (juce::KeyPress::returnKey), false }, // the button clicks itself
        { "Space on Cancel", true, juce::KeyPress (juce::KeyPress::spaceKey, {}, ' '), true },
        { "Escape on Cancel", true, juce::KeyPress (juce::KeyPress::escapeKey), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ResultLog log;
        juce::Component::SafePointer<ModalOverlay> dialog (openConfirmation (log));
        ASSERT_NE (dialog, nullptr);
        pumpMessages (10);
        EXPECT_TRUE (dialog->okButton.hasKeyboardFocus (false));
        // The display grants focus asynchronously; on a busy machine a grab
        // can be lost to the window's own focus change, so it is repeated
        // until it holds.
        auto& focused = c.focusOnCancel ? dialog->cancelButton : dialog->okButton;
        // The wait is fatal on timeout, since a key sent to the wrong button would test another
        // row of the table.
        ASSERT_TRUE (pumpUntil ([&] {
            if (! focused.hasKeyboardFocus (false))
                focused.grabKeyboardFocus();
            return focused.hasKeyboardFocus (false);
        }, 3000));

        // A modified key is not an answer.
        press (juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0));
        // Checked before the real key, because an answer here would already have closed the
        // dialog.
        EXPECT_EQ (log.calls, 0);

        press (c.key);
        // The answer may arrive a few message-loop passes later on a busy machine.
        pumpUntil ([&] { return log.calls > 0 && dialog == nullptr; }, 2000);
        EXPECT_EQ (log.calls, 1);
        EXPECT_EQ (log.accepted, c.accepted);
        EXPECT_EQ (dialog, nullptr);
    }
}

TEST_F (DialogTest, ConfirmationTextsAndClicks)
{
    openEditor (2000, 1348);
    ResultLog log;
    auto* dialog = openConfirmation (log);
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->okButton.getButtonText(), "Overwrite");
    EXPECT_EQ (dialog->cancelButton.getButtonText(), "Cancel");
    pumpMessages (30);
    saveScreenshot (*editor, "dialog_confirm_2000x1348");

    // The dimmed area takes clicks and does nothing with them.
    clickAt ({ 20, 20 });
    // The panel is 520 by 160 and centred, so it spans x 740 to 1260 and y 594 to 754, and the
    // point (20, 20) lies well outside it.
    EXPECT_EQ (log.calls, 0);
    EXPECT_EQ (findDialog (*editor), dialog);

    clickComponent (dialog->cancelButton);
    EXPECT_EQ (log.calls, 1);
    EXPECT_FALSE (log.accepted);

    dialog = openConfirmation (log);
    // The log is shared with the first dialog, hence the expected count of 2. If that dialog still
    // awaits deletion, the search from the front finds the new one.
    clickComponent (dialog->okButton);
    EXPECT_EQ (log.calls, 2);
    EXPECT_TRUE (log.accepted);
}

TEST_F (DialogTest, DialogKeepsItsBoundsWhenTheWindowIsResized)
{
    openEditor (1024, 690);
    ResultLog log;
    auto* dialog = openConfirmation (log);
    // Copied before the resize, so it can be compared afterwards: the panel stays centred for 1024
    // by 690, with its corner at (252, 265).
    const auto panel = dialog->panel.getBounds();
    editor->setSize (2000, 1348);
    pumpMessages (20);
    EXPECT_EQ (dialog->getBounds(), juce::Rectangle<int> (0, 0, 1024, 690));
    EXPECT_EQ (dialog->panel.getBounds(), panel);
    EXPECT_EQ (findDialog (*editor), dialog);
}

TEST_F (DialogTest, ResultMayOpenTheNextQuestion)
{
    openEditor();
    ResultLog confirmLog;
    int prompts = 0;
    // The callback captures locals by reference and runs while the prompt is still being answered,
    // so the second dialog opens before the first is gone.
    new ModalOverlay (editor.get(), "Save preset", "Crunch", [&] (bool ok, const juce::String&) {
        ++prompts;
        if (ok)
            showConfirmDialogAsync (editor.get(), "Overwrite", "Replace it?", {}, {}, confirmLog.confirm());
    });
    pumpMessages (10);
    clickComponent (findDialog (*editor)->okButton);
    EXPECT_EQ (prompts, 1);
    auto* confirmation = findDialog (*editor);
    ASSERT_NE (confirmation, nullptr);
    // Tells the new question from the prompt, which could still be among the editor's children.
    EXPECT_TRUE (confirmation->confirmMode);
    // It is on top: a click on its panel reaches it.
    const auto panelCentre = editor->getLocalPoint (&confirmation->panel, confirmation->panel.getLocalBounds().getCentre());
    // getComponentAt returns the deepest component at the point, which may be the panel or
    // something on it, so the check asks for any descendant of the dialog.
    EXPECT_TRUE (confirmation->isParentOf (editor->getComponentAt (panelCentre)));
    press (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ (confirmLog.calls, 1);
    EXPECT_TRUE (confirmLog.accepted);
    EXPECT_EQ (findDialog (*editor), nullptr);
}

// The host may close the window while a question is open: the dialog goes
// with the window and its result (which refers to the window) never runs.
TEST_F (DialogTest, ClosingTheWindowDeletesOpenDialogsWithoutAResult)
{
    for (int round = 0; round < 50; ++round)
    {
        openEditor();
        ResultLog confirmLog, promptLog, answeredLog;
        juce::Component::SafePointer<ModalOverlay> confirmation (openConfirmation (confirmLog));
        juce::Component::SafePointer<ModalOverlay> prompt (openPrompt (promptLog));
        ASSERT_NE (confirmation, nullptr);
        ASSERT_NE (prompt, nullptr);

        // One more, answered just before the close: its deletion is still
        // queued when the window goes.
        juce::Component::SafePointer<ModalOverlay> answered (openConfirmation (answeredLog));
        // Called directly because press() also runs the message loop, which would carry out the
        // queued deletion before the window closes.
        answered->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey), answered);
        EXPECT_EQ (answeredLog.calls, 1);

        // The pointers must be null straight after this, before any message is handled: the
        // dialogs go during the editor's destruction, not later.
        editor.reset();
        EXPECT_EQ (confirmation, nullptr);
        EXPECT_EQ (prompt, nullptr);
        EXPECT_EQ (answered, nullptr);
        // Gives the deletion queued for the answered dialog its turn. It must find nothing left to
        // delete, and no further result may be reported.
        pumpMessages (5);
        EXPECT_EQ (confirmLog.calls, 0);
        EXPECT_EQ (promptLog.calls, 0);
        EXPECT_EQ (answeredLog.calls, 1);
    }
}
} // namespace
} // namespace kelpwire::test
