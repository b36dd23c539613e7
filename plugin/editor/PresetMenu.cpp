// The preset bar's Open menu and the Save and Remove flows. Every menu and
// dialog is asynchronous; each callback checks that the window still exists.
#include "Presets.h"

#include "Overlays.h"

namespace
{
const juce::String kDefaultName ("Default");

constexpr int kDefaultItem = 1;
constexpr int kFactoryEmptyItem = 2;
constexpr int kUserEmptyItem = 3;
constexpr int kFirstFactoryItem = 1000;
constexpr int kFirstUserItem = 2000;

using SafeEditor = juce::Component::SafePointer<KELPWIREAudioProcessorEditor>;

void showWarning (const juce::String& title, const juce::String& message)
{
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, message);
}

} // namespace

void applyPresetMenuChoice (KELPWIREAudioProcessorEditor& editor, int id)
{
    if (id == kDefaultItem)
    {
        editor.audioProcessor.loadDefaultPreset();
        editor.currentPresetName = kDefaultName;
        editor.currentPresetIndex = -1;
        editor.currentPresetFile = juce::File();
        editor.refreshPresetLabel();
    }
    else if (id >= kFirstFactoryItem && id < kFirstUserItem)
    {
        int k = id - kFirstFactoryItem;
        for (const auto& category : getOrderedFactoryCategories (editor.factoryPresets))
            for (const auto& [name, tree] : editor.factoryPresets.at (category))
                if (k-- == 0)
                {
                    editor.applyValueTreePreset (tree, name);
                    return;
                }
    }
    else if (id >= kFirstUserItem)
    {
        // Resolved against a fresh listing: the folder may have changed
        // while the menu was open.
        const auto files = editor.listUserPresetFiles();
        const int k = id - kFirstUserItem;
        if (k < files.size())
            editor.loadPresetFromFile (files.getReference (k));
    }
}

void KELPWIREAudioProcessorEditor::onPresetOpenClicked()
{
    juce::PopupMenu menu;
    menu.addItem (kDefaultItem, kDefaultName);

    juce::PopupMenu factory;
    int nextId = kFirstFactoryItem;
    for (const auto& category : getOrderedFactoryCategories (factoryPresets))
    {
        juce::PopupMenu sub;
        for (const auto& preset : factoryPresets.at (category))
            sub.addItem (nextId++, preset.first);
        factory.addSubMenu (category, sub);
    }
    if (factory.getNumItems() > 0)
        menu.addSubMenu ("Factory", factory);
    else
        menu.addItem (kFactoryEmptyItem, "Factory (empty)");

    const auto files = listUserPresetFiles();
    if (files.isEmpty())
    {
        menu.addItem (kUserEmptyItem, "User (empty)");
    }
    else
    {
        juce::PopupMenu user;
        for (int i = 0; i < files.size(); ++i)
            user.addItem (kFirstUserItem + i, files.getReference (i).getFileNameWithoutExtension());
        menu.addSubMenu ("User", user);
    }

    auto* anchor = presetBarButtons[presetOpen].get();
    showWindowMenu (menu, juce::PopupMenu::Options().withTargetComponent (anchor), [safe = SafeEditor (this)] (int id) {
        if (safe != nullptr && ! safe->closing)
            applyPresetMenuChoice (*safe, id);
    });
}

void KELPWIREAudioProcessorEditor::onPresetSaveClicked()
{
    ensureUserPresetDirExists();
    const auto initial = currentPresetName == kDefaultName ? juce::String() : currentPresetName;

    // The overlay owns itself and never calls back once the window is gone.
    new ModalOverlay (this, "Save Preset", initial, [this] (bool accepted, const juce::String& text) {
        if (! accepted)
            return;

        auto name = text.trim();
        if (name.isEmpty())
            name = "untitled";
        const auto file = userPresetDir.getChildFile (sanitizePresetFileName (name) + ".preset");

        if (! file.existsAsFile())
        {
            saveCurrentPresetToFile (name, file);
            return;
        }

        const auto message = "A preset named \"" + name + "\" already exists. Overwrite?";
        showConfirmDialogAsync (this, "Overwrite preset?", message, "Overwrite", "Cancel",
                                [this, name, file] (bool overwrite) {
                                    if (overwrite)
                                        saveCurrentPresetToFile (name, file);
                                });
    });
}

void KELPWIREAudioProcessorEditor::onPresetRemoveClicked()
{
    if (currentPresetName.isEmpty() || currentPresetName == kDefaultName)
    {
        showWarning ("Remove Preset", "No user preset is currently loaded.");
        return;
    }

    // The file the current preset was loaded from or saved to, exactly: two
    // files whose names differ only in letter case ("Lead", "lead") can both
    // exist. Only a preset that came from elsewhere (a factory preset, the
    // name a state carried) is looked up by name: the file of exactly that
    // name first, then one whose name differs only in letter case.
    auto file = currentPresetFile;
    if (file == juce::File())
    {
        const auto files = listUserPresetFiles();
        const auto exact = std::find_if (files.begin(), files.end(), [this] (const juce::File& f) {
            return f.getFileNameWithoutExtension() == currentPresetName;
        });
        const auto found = exact != files.end() ? exact : std::find_if (files.begin(), files.end(), [this] (const juce::File& f) {
            return f.getFileNameWithoutExtension().equalsIgnoreCase (currentPresetName);
        });
        if (found != files.end())
            file = *found;
    }
    if (file == juce::File() || ! file.existsAsFile())
    {
        showWarning ("Remove Preset", "The current preset is not a user preset and cannot be removed.");
        return;
    }

    const auto message = "Are you sure you want to remove \"" + file.getFileNameWithoutExtension() + "\"?";
    showConfirmDialogAsync (this, "Remove Preset", message, "Remove", "Cancel", [this, file] (bool remove) {
        if (! remove)
            return;

        // Only a file the listing returned, still in the preset folder, is
        // deleted; a deletion that fails is reported and changes nothing else.
        if (file.existsAsFile())
        {
            if (file.getParentDirectory() != userPresetDir || ! file.deleteFile())
            {
                showWarning ("Remove Preset", "The preset file " + file.getFullPathName() + " could not be removed.");
                return;
            }
        }

        if (currentPresetFile == file)
            currentPresetFile = juce::File();
        if (currentPresetName == file.getFileNameWithoutExtension())
        {
            currentPresetName = kDefaultName;
            currentPresetIndex = -1;
            currentPresetFile = juce::File();
            audioProcessor.loadDefaultPreset();
            refreshPresetLabel();
        }
    });
}
