// Presets: the factory map, the user's ".preset" files, applying, saving,
// stepping through the combined list, and the preset bar.
#include "Presets.h"

#include "FactoryPresetData.h"
#include "PresetFileReader.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>

namespace
{
// Keeps track of which preset the editor shows and moves parameter trees between memory, disk and
// the audio processor. Factory trees are built into a map, user files are listed from the preset
// folder, and the two are joined into one ordered list whose row numbers the arrow buttons step
// through. Stepping ends in applyValueTreePreset, directly for a factory row and through
// loadPresetFromFile for a user file. The current name, row index and file are shared state:
// applying a preset clears the index and the file, so a caller that knows them sets them
// afterwards. The factory map must be built before initialisePresetState can match against it.
const juce::Identifier kPresetNameAttribute ("kelpWireCurrentPresetName");
// PresetMenu.cpp holds its own constant with the same text and compares the current name with it
// to refuse a removal, so the two must stay equal.
const juce::String kDefaultName ("Default");
// Includes the dot. The save flow in PresetMenu.cpp appends the same text as a literal; if the two
// differed, saved files would not appear in the listing.
const juce::String kPresetExtension (".preset");

// The four presets defined in code, as (parameter ID, value) lists.
struct CodedPreset
{
    const char* name;
    // A list may leave parameters out; the resulting tree then has no child for them.
    std::vector<std::pair<const char*, float>> values;
};

// The table is built on the first call and the same object is returned by reference afterwards.
const std::vector<CodedPreset>& codedPresets()
{
    // The order here is the order within the "Quorvane" category, and so decides the menu numbers
    // and the rows the arrow buttons visit. The lists differ in what they hold: "DIRTY BRIT" sets
    // p2Dist, "SONIC WRECKAGE" does not.
    static const std::vector<CodedPreset> presets {
        { "DIRTY BRIT",
          { { "ampBank", 1.0f }, { "ampProfile", 8.649f }, { "ampbypass", 0.0f }, { "bypass", 0.0f },
            { "depth", 0.5f }, { "eq_high", 0.0f }, { "eq_low", 0.0f }, { "eq_mid", 0.0f }, { "gate", -66.6f },
            { "gatebypass", 0.0f }, { "input", 0.0f }, { "irChoice", 3.0f }, { "irenable", 1.0f },
            { "output", 0.0f }, { "pedalMix", 1.0f }, { "pedalProfile", 4.0f }, { "pedalbypass", 0.0f },
            { "pre", 0.0f }, { "presence", 0.0f }, { "stereo", 0.0f }, { "tame", 0.0f }, { "tight", 0.4043f },
            { "tone", 0.6000001f }, { "p1On", 1.0f }, { "p2On", 0.0f }, { "p3On", 0.0f }, { "p4On", 0.0f },
            { "p4Mix", 1.0f }, { "p4Low", 0.8000001f }, { "p4High", 0.8000001f }, { "fx2Type", 1.0f },
            { "fx3b125", 0.0f }, { "fx3b1k", 0.0f }, { "p1Drive", 1.0f }, { "p1Level", 1.0f }, { "p1Mix", 0.66f },
            { "p1Mode", 0.0f }, { "p1Tone", 0.5f }, { "p2Dist", 0.5f }, { "p2Level", 0.75f }, { "p2Mix", 0.66f },
            { "p2Mode", 0.0f }, { "p2Tone", 0.5f }, { "p3Fuzz", 0.5f }, { "p3Mix", 0.66f }, { "p3Mode", 0.0f },
            { "p3Tone", 0.5f }, { "p4Dist", 0.5f }, { "p4Level", 0.75f } } },
        { "BRITS N GRITS",
          { { "ampBank", 1.0f }, { "ampProfile", 9.0f }, { "ampbypass", 0.0f }, { "bypass", 0.0f },
            { "depth", 0.5f }, { "eq_high", 0.0f }, { "eq_low", 1.3199998f }, { "eq_mid", 0.0f },
            { "gate", -66.6f }, { "gatebypass", 0.0f }, { "input", 0.0f }, { "irChoice", 1.0f },
            { "irenable", 1.0f }, { "output", 0.0f }, { "pedalMix", 0.7956f }, { "pedalProfile", 4.0f },
            { "pedalbypass", 0.0f }, { "pre", 0.0f }, { "presence", 0.0f }, { "stereo", 0.0f },
            { "tame", 0.6131f }, { "tight", 0.0f }, { "tone", 0.6000001f }, { "p1On", 1.0f }, { "p2On", 0.0f },
            { "p3On", 0.0f }, { "p4On", 0.0f }, { "p4Mix", 0.7956f }, { "p4Low", 0.8000001f },
            { "p4High", 0.8000001f }, { "p1Drive", 0.5f }, { "p1Level", 0.75f }, { "p1Mix", 0.66f },
            { "p1Tone", 0.5f }, { "p2Dist", 0.5f }, { "p2Level", 1.0f }, { "p2Mix", 0.66f }, { "p2Mode", 0.0f },
            { "p2Tone", 0.5f }, { "p3Fuzz", 0.5f }, { "p3Mix", 0.66f }, { "p3Mode", 0.0f }, { "p4Dist", 0.5f },
            { "p4Level", 0.75f } } },
        { "LOFI MASSACRE",
          { { "ampBank", 0.0f }, { "ampProfile", 4.972f }, { "ampbypass", 0.0f }, { "bypass", 0.0f },
            { "depth", 0.5f }, { "eq_high", 0.0f }, { "eq_low", 0.0f }, { "eq_mid", 0.0f }, { "gate", -66.6f },
            { "gatebypass", 0.0f }, { "input", 0.0f }, { "irChoice", 1.0f }, { "irenable", 1.0f },
            { "output", 0.0f }, { "pedalMix", 0.0f }, { "pedalProfile", 2.0f }, { "pedalbypass", 0.0f },
            { "pre", 0.0f }, { "presence", 0.0f }, { "stereo", 0.0f }, { "tame", 0.17909999f },
            { "tight", 0.7926f }, { "tone", 1.0f }, { "p1On", 1.0f }, { "p2On", 0.0f }, { "p3On", 0.0f },
            { "p4On", 0.0f }, { "p2Mix", 0.0f }, { "p2Tone", 1.0f }, { "fx1On", 0.0f }, { "fx2On", 0.0f },
            { "fx2Tone", 0.5f }, { "fx2Type", 4.0f }, { "fx3On", 0.0f }, { "fx3b125", 0.0f }, { "fx3b250", 0.0f },
            { "fx3b31", 0.0f }, { "fx3b62", 0.0f }, { "p1Drive", 0.19225f }, { "p1Level", 0.75f },
            { "p1Mix", 0.66f }, { "p1Mode", 0.0f }, { "p1Tone", 0.5f }, { "p2Level", 0.75f }, { "p3Fuzz", 0.5f },
            { "p3Mode", 0.0f }, { "p3Tone", 0.5f }, { "p4High", 0.5f }, { "p4Low", 0.5f }, { "p4Mix", 0.66f } } },
        { "SONIC WRECKAGE",
          { { "ampBank", 0.0f }, { "ampProfile", 6.0f }, { "ampbypass", 0.0f }, { "bypass", 0.0f },
            { "depth", 0.5f }, { "eq_high", 0.86999965f }, { "eq_low", 0.0f }, { "eq_mid", 0.0f },
            { "gate", -66.6f }, { "gatebypass", 0.0f }, { "input", 0.0f }, { "irChoice", 1.0f },
            { "irenable", 1.0f }, { "output", 0.0f }, { "pedalMix", 0.0f }, { "pedalProfile", 2.0f },
            { "pedalbypass", 0.0f }, { "pre", 0.0f }, { "presence", 0.6899997f }, { "stereo", 0.0f },
            { "tame", 0.0f }, { "tight", 0.0f }, { "tone", 1.0f }, { "p1On", 0.0f }, { "p2On", 0.0f },
            { "p3On", 1.0f }, { "p4On", 0.0f }, { "p2Mix", 0.0f }, { "p2Tone", 1.0f }, { "fx1On", 0.0f },
            { "fx2On", 0.0f }, { "fx2Tone", 0.5f }, { "fx2Type", 4.0f }, { "fx3On", 0.0f }, { "fx3b125", 0.0f },
            { "fx3b16k", 0.0f }, { "fx3b1k", 0.0f }, { "fx3b250", 0.0f }, { "fx3b31", 0.0f }, { "fx3b62", 0.0f },
            { "p1Drive", 0.0f }, { "p1Level", 1.0f }, { "p1Mix", 0.4877188f }, { "p1Mode", 1.0f },
            { "p1Tone", 0.0f }, { "p2Level", 0.75f }, { "p3Burn", 0.0f }, { "p3Fuzz", 0.22907813f },
            { "p3Mode", 1.0f }, { "p3Tone", 1.0f }, { "p4High", 0.5f }, { "p4Low", 0.5f }, { "p4Mix", 0.66f } } },
    };
    return presets;
}

// An invalid tree gives an empty string. Comparing two results is strict: the same parameters in
// another order, or a value written with other digits, give different text.
juce::String treeAsText (const juce::ValueTree& tree)
{
    if (auto xml = tree.createXml())
        return xml->toString();
    return {};
}

// A notice for something the user asked for that did not happen.
void showPresetNotice (const juce::String& title, const juce::String& message)
{
    juce::Logger::writeToLog ("KELPWIRE preset: " + message);
    // Returns at once; the message box appears later and the caller carries on without an answer.
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, message);
}
} // namespace

//==============================================================================
std::vector<juce::String> getOrderedFactoryCategories (const FactoryPresetMap& factory)
{
    // The menu numbers and the combined list both count presets in this order, so the two named
    // categories lead and the rest follow in the map's sorted order. A map holding "Brennick
    // Audio", "Halvex Sound" and "Quorvane" gives Halvex Sound, Brennick Audio, Quorvane.
    std::vector<juce::String> order;
    // A name the map lacks is left out, because callers look up each returned category with at(),
    // which throws on a missing key.
    for (const auto* first : { "Halvex Sound", "Brennick Audio" })
        if (factory.count (first) != 0)
            order.emplace_back (first);
    // The search keeps the categories placed above from being added a second time.
    for (const auto& [category, presets] : factory)
        if (std::find (order.begin(), order.end(), category) == order.end())
            order.push_back (category);
    return order;
}

// Factory rows come first, in menu order, then the files in the order given: with six factory
// presets and two files, the files are rows 6 and 7. A user row carries its file but no tree, so
// nothing is read from disk until that row is loaded.
std::vector<PresetEntry> buildCombinedPresetList (const FactoryPresetMap& factory,
                                                  const juce::Array<juce::File>& userFiles)
{
    std::vector<PresetEntry> list;
    for (const auto& category : getOrderedFactoryCategories (factory))
        for (const auto& [name, tree] : factory.at (category))
            list.push_back ({ name, true, {}, tree, category });
    for (const auto& file : userFiles)
        list.push_back ({ file.getFileNameWithoutExtension(), false, file, {}, {} });
    return list;
}

// Produces a PARAMS root with one PARAM child per pair, the root type readPresetFile also demands
// of user files.
juce::ValueTree makeFactoryPresetValueTree (const std::vector<std::pair<const char*, float>>& values)
{
    juce::ValueTree tree ("PARAMS");
    for (const auto& [id, value] : values)
    {
        juce::ValueTree param ("PARAM");
        param.setProperty ("id", juce::String (id), nullptr);
        // The float is widened to double, so 0.66f is stored as about 0.66000003 and not as 0.66.
        // The null undo manager keeps the change out of any undo history.
        param.setProperty ("value", (double) value, nullptr);
        tree.appendChild (param, nullptr);
    }
    return tree;
}

//==============================================================================
FactoryPresetMap makeFactoryPresetMap()
{
    FactoryPresetMap factory;
    // Indexing the map creates the category on first use; later presets are appended, which
    // preserves the table's order.
    for (const auto& preset : codedPresets())
        factory["Quorvane"].emplace_back (preset.name, makeFactoryPresetValueTree (preset.values));

    for (const auto& entry : kelpwire::presetdata::kFactoryEntries)
    {
        const auto xml = juce::parseXML (juce::String::fromUTF8 (entry.xml));
        // A row that does not parse is skipped before the map is touched, so it takes up no number
        // and cannot leave an empty category behind.
        if (xml == nullptr)
            continue;
        factory[juce::String::fromUTF8 (entry.category)].emplace_back (juce::String::fromUTF8 (entry.name),
                                                                     juce::ValueTree::fromXml (*xml));
    }
    return factory;
}

//==============================================================================
void KELPWIREAudioProcessorEditor::buildFactoryPresets()
{
    // Run this before initialisePresetState, which walks the map to find a factory preset equal to
    // the live state.
    factoryPresets = makeFactoryPresetMap();
}

// May change userPresetDir, so call it before building a path in that folder:
// saveCurrentPresetToFile refuses a file whose parent is not the current folder.
void KELPWIREAudioProcessorEditor::ensureUserPresetDirExists()
{
    if (userPresetDir.exists())
        return;
    if (userPresetDir.createDirectory().wasOk())
        return;

    // Keeps the path that failed for the notice, since the member is overwritten next.
    const auto documents = userPresetDir;
    // From here on, listing, saving and removing all work in this folder, because they read the
    // same member.
    userPresetDir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                        .getChildFile ("KELPWIRE")
                        .getChildFile ("Presets");
    userPresetDir.createDirectory();
    showPresetNotice ("Presets",
                      "The preset folder " + documents.getFullPathName()
                          + " could not be created. Presets are kept in " + userPresetDir.getFullPathName()
                          + " for now; that folder may be emptied when the computer restarts.");
}

// Reads the folder afresh on each call. The position of a file in the result is what menu numbers
// and combined rows refer to, so the order must be the same from call to call while the folder is
// unchanged.
juce::Array<juce::File> KELPWIREAudioProcessorEditor::listUserPresetFiles() const
{
    juce::Array<juce::File> files;
    if (! userPresetDir.isDirectory())
        return files;

    // Read as a plain directory listing: each entry comes with its type, so
    // only symbolic links are looked up (the framework's iterator asks for
    // every entry's details). What is listed is what that iterator lists:
    // visible entries named "*.preset" that are no folder, links followed.
    // Each name's sort key is made once: sorting on names made afresh in
    // every comparison took 50 ms for 3000 files.
    struct Entry
    {
        std::string key;  // the name in capitals: sorts without regard to case
        std::string name; // then by code point, so "Lead" and "lead" keep one order
        std::filesystem::path path;
    };
    std::vector<Entry> entries;
    const auto extension = kPresetExtension.toStdString();
    std::error_code error;
    // The error-code forms do not throw for file system errors. A folder that cannot be opened
    // gives no entries, and a failure part way ends the loop with those gathered so far.
    for (std::filesystem::directory_iterator it (userPresetDir.getFullPathName().toStdString(), error), end;
         ! error && it != end; it.increment (error))
    {
        // A copy, so that it can be moved into the entry. The braces below evaluate from left to
        // right, so the sort key is made from the name before the move empties it.
        auto name = it->path().filename().string();
        // Kept apart from the loop's error, so one entry whose type cannot be found does not end
        // the listing. Such an entry counts as no folder and stays in.
        std::error_code typeError;
        // The length test comes first, so the subtraction cannot wrap and a file named just
        // ".preset" is left out. For "a.preset", 8 characters against 7, the comparison starts at
        // position 1. It is case-sensitive: "a.PRESET" is not listed.
        if (name.size() > extension.size() && name.front() != '.'
            && name.compare (name.size() - extension.size(), extension.size(), extension) == 0
            && ! it->is_directory (typeError))
            entries.push_back ({ juce::String::fromUTF8 (name.c_str()).toUpperCase().toStdString(), std::move (name),
                                 it->path() });
    }

    // "lead.preset" and "Lead.preset" share the key "LEAD.PRESET"; the second field then puts
    // "Lead" first, as a capital L has the lower code.
    std::sort (entries.begin(), entries.end(), [] (const Entry& a, const Entry& b) {
        return std::tie (a.key, a.name) < std::tie (b.key, b.name);
    });
    files.ensureStorageAllocated (static_cast<int> (entries.size()));
    for (const auto& entry : entries)
        files.add (juce::File (juce::String::fromUTF8 (entry.path.c_str())));
    return files;
}

// The common last step for factory and user presets. An invalid tree changes nothing, neither the
// sound nor the label.
void KELPWIREAudioProcessorEditor::applyValueTreePreset (const juce::ValueTree& tree, const juce::String& name)
{
    if (! tree.isValid())
        return;

    audioProcessor.applyPreset (tree, name);

    currentPresetName = name;
    // -1 means the row is unknown, and the next arrow click then searches by name. stepPreset
    // writes the real row after this returns.
    currentPresetIndex = -1;
    // Cleared because a factory preset has no file; loadPresetFromFile sets it again afterwards.
    currentPresetFile = juce::File();
    refreshPresetLabel();
}

void KELPWIREAudioProcessorEditor::loadPresetFromFile (const juce::File& file)
{
    // A file deleted since it was listed is passed over without a notice.
    if (! file.existsAsFile())
        return;

    juce::String error;
    auto tree = kelpwire::readPresetFile (file, error);
    // A tree that would change no parameter is no preset: applying it would
    // only rename the current sound.
    if (tree.isValid() && ! audioProcessor.holdsUsableParameter (tree))
    {
        error = "the file holds no parameter value";
        // Emptying the tree sends this case into the same failure branch as a file that could not
        // be read.
        tree = juce::ValueTree();
    }
    if (! tree.isValid())
    {
        showPresetNotice ("Load Preset", "The preset \"" + file.getFileNameWithoutExtension()
                                             + "\" could not be loaded: " + error);
        return;
    }
    applyValueTreePreset (tree, file.getFileNameWithoutExtension());
    // Must follow applyValueTreePreset, which clears this field. The Remove flow uses it to delete
    // exactly this file and not one with a similar name.
    currentPresetFile = file;
}

// The live state and the editor's fields take the new name only after the file has been written,
// so a failed save leaves both as they were.
void KELPWIREAudioProcessorEditor::saveCurrentPresetToFile (const juce::String& name, const juce::File& file)
{
    ensureUserPresetDirExists();

    // A separate copy, so setting the name on it does not touch the live state.
    auto snapshot = audioProcessor.apvts.copyState();
    snapshot.setProperty (kPresetNameAttribute, name, nullptr);
    const auto xml = snapshot.createXml();
    if (xml == nullptr)
        return;

    // Only a file in the preset folder is written, whatever the name held.
    // The framework's default text format: the XML declaration naming UTF-8
    // and lines wrapped at 60 columns.
    if (file.getParentDirectory() != userPresetDir || ! xml->writeTo (file, juce::XmlElement::TextFormat()))
    {
        showPresetNotice ("Save Preset", "The preset \"" + name + "\" could not be saved to "
                                             + file.getFullPathName() + ".");
        return;
    }

    // With the name in the live state, initialisePresetState can show it again when a window next
    // opens on that state.
    audioProcessor.apvts.state.setProperty (kPresetNameAttribute, name, nullptr);
    currentPresetName = name;
    currentPresetFile = file;
    refreshPresetLabel();
}

// Replaces characters one for one: "a/b:c" becomes "a_b_c". Different names can meet in one file
// name, as "a/b" and "a:b" do; the save flow then finds the file and asks before overwriting. The
// preset's shown name keeps the characters as typed.
juce::String KELPWIREAudioProcessorEditor::sanitizePresetFileName (const juce::String& name) const
{
    auto result = name.trim();
    for (const auto c : juce::String ("/\\:*?\"<>|"))
        result = result.replaceCharacter (c, '_');
    // Control characters and a leading dot or tilde could make a hidden file
    // or a name the shell expands; they become underscores too.
    juce::String cleaned;
    // Walks by character and not by byte, so text outside ASCII passes through whole.
    for (auto p = result.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        cleaned += (c < 0x20 || c == 0x7f) ? juce::juce_wchar ('_') : c;
    }
    // Just the first character is exchanged: "..x" becomes "_.x".
    if (cleaned.startsWithChar ('.') || cleaned.startsWithChar ('~'))
        cleaned = "_" + cleaned.substring (1);
    return cleaned.isEmpty() ? juce::String ("untitled") : cleaned;
}

// The label does not follow currentPresetName by itself, so code that changes the name calls this
// afterwards.
void KELPWIREAudioProcessorEditor::refreshPresetLabel()
{
    presetLabel.setText (currentPresetName.isEmpty() ? kDefaultName : currentPresetName, juce::dontSendNotification);
}

//==============================================================================
namespace
{
// The remainder is taken twice because C++ keeps the sign of the left operand: from 0, step -1, n
// 5 gives -1, then 4; from 4, step 1 gives 0. n must not be zero.
int steppedIndex (int from, int step, int n) { return ((from + step) % n + n) % n; }

// The arrow buttons: one row forward or back through the combined list,
// wrapping at both ends. Without a known position the step starts from the
// first row carrying the current name.
void stepPreset (KELPWIREAudioProcessorEditor& editor, int step)
{
    // A reference, so the assignment at the end writes to the editor itself.
    auto& currentPresetIndex = editor.currentPresetIndex;
    const auto& currentPresetName = editor.currentPresetName;
    // Rebuilt on each click, so files added or removed since the last one are taken into account.
    const auto list = buildCombinedPresetList (editor.factoryPresets, editor.listUserPresetFiles());
    const int n = (int) list.size();
    if (n == 0)
        return;

    // Used when neither the index nor the name is found, as with "Default": forward starts at the
    // first row, back at the last.
    int c = step > 0 ? 0 : n - 1;
    if (currentPresetIndex >= 0)
    {
        // The list may have shrunk since the index was stored, so it is first brought into range:
        // index 7 with 5 rows becomes 2, and a step forward gives 3.
        c = steppedIndex (currentPresetIndex % n, step, n);
    }
    else
    {
        // Factory rows come first, so a factory preset is found before a user file of the same
        // name.
        const auto found = std::find_if (list.begin(), list.end(),
                                         [&] (const PresetEntry& e) { return e.name == currentPresetName; });
        if (found != list.end())
            c = steppedIndex ((int) std::distance (list.begin(), found), step, n);
    }

    const auto& row = list[(size_t) c];
    if (row.isFactory)
        editor.applyValueTreePreset (row.tree, row.name);
    else
        editor.loadPresetFromFile (row.file);
    // Set last, because applying a preset resets the index to -1. It is also set when a file
    // failed to load, so the next click moves past that file and does not stick at it.
    currentPresetIndex = c;
}
} // namespace

void KELPWIREAudioProcessorEditor::onPresetLeftClicked() { stepPreset (*this, -1); }
void KELPWIREAudioProcessorEditor::onPresetRightClicked() { stepPreset (*this, 1); }

//==============================================================================
void KELPWIREAudioProcessorEditor::initialisePresetState()
{
    ensureUserPresetDirExists();

    // A name carried by the state is taken as it stands, without checking that such a preset
    // exists. No file is recorded, so the Remove flow has to look one up by name.
    const auto stateName = audioProcessor.apvts.state.getProperty (kPresetNameAttribute).toString();
    if (stateName.isNotEmpty())
    {
        currentPresetName = stateName;
        currentPresetIndex = -1;
        refreshPresetLabel();
        return;
    }

    // A state without a name: find a preset whose parameters are exactly the
    // live ones.
    const auto snapshot = treeAsText (audioProcessor.apvts.state);
    // The row in the combined list, counted across both loops: after six factory presets, the
    // third user file is row 8.
    int counter = 0;
    // An empty snapshot matches nothing; otherwise it would equal the empty text of an invalid
    // factory tree.
    auto matches = [&snapshot] (const juce::String& text) { return snapshot.isNotEmpty() && text == snapshot; };

    // The empty file list limits this pass to factory rows; user files are compared by their bytes
    // below.
    for (const auto& row : buildCombinedPresetList (factoryPresets, {}))
    {
        if (matches (treeAsText (row.tree)))
        {
            currentPresetName = row.name;
            currentPresetIndex = counter;
            refreshPresetLabel();
            return;
        }
        ++counter;
    }

    // User files: a file names the state when its text is the snapshot's text
    // exactly, as the plug-in writes it. Only files of the snapshot's length
    // are read, and they are compared byte for byte, not parsed, so the window
    // opens as fast with thousands of presets in the folder as with a few (a
    // file the plug-in saved carries a preset name, and so is never the text
    // of a state without one).
    const auto snapshotBytes = snapshot.getNumBytesAsUTF8();
    for (const auto& file : listUserPresetFiles())
    {
        juce::MemoryBlock bytes;
        // Needed by the call but not shown: a file that cannot be read simply does not match.
        juce::String error;
        // The cheap size test comes before any reading. The length is tested again after the read
        // because the file may have changed in between, and memcmp needs that many bytes on both
        // sides.
        if (snapshotBytes > 0 && file.getSize() == static_cast<juce::int64> (snapshotBytes)
            && kelpwire::readPresetFileBytes (file, bytes, error) && bytes.getSize() == snapshotBytes
            && std::memcmp (bytes.getData(), snapshot.toRawUTF8(), snapshotBytes) == 0)
        {
            currentPresetName = file.getFileNameWithoutExtension();
            currentPresetIndex = counter;
            currentPresetFile = file;
            refreshPresetLabel();
            return;
        }
        // Files skipped by size are counted too; otherwise the stored index would point at the
        // wrong row.
        ++counter;
    }

    // Nothing matched, so just the shown name falls back to "Default"; the live parameters are
    // left alone.
    currentPresetName = kDefaultName;
    currentPresetIndex = -1;
    refreshPresetLabel();
}

//==============================================================================
void KELPWIREAudioProcessorEditor::createPresetBar()
{
    using Action = void (KELPWIREAudioProcessorEditor::*)();
    // The position in this table is the button's index, so its order must match that of the
    // buttons and their images. The null entry gets no handler in the loop.
    static constexpr Action actions[numPresetBarButtons] = {
        &KELPWIREAudioProcessorEditor::onPresetOpenClicked, &KELPWIREAudioProcessorEditor::onPresetLeftClicked,
        &KELPWIREAudioProcessorEditor::onPresetRightClicked, &KELPWIREAudioProcessorEditor::onPresetSaveClicked,
        &KELPWIREAudioProcessorEditor::onPresetRemoveClicked, nullptr
    };

    for (size_t b = 0; b < presetBarButtons.size(); ++b)
    {
        auto& button = presetBarButtons[b];
        button = std::make_unique<juce::ImageButton> (juce::String());
        addAndMakeVisible (*button);

        const auto& images = presetBarImages[b];
        const auto& normal = images[imageNormal];
        // A button without a normal image gets no pictures but is still added, with its click
        // action.
        if (normal.isValid())
        {
            // A missing hover or pressed image falls back to the normal one.
            const auto& over = images[imageOver].isValid() ? images[imageOver] : normal;
            const auto& down = images[imageDown].isValid() ? images[imageDown] : normal;
            // The images stretch with the button without keeping their proportions, and the final
            // 0.0f lets clicks on transparent pixels count.
            button->setImages (false, true, false, normal, 1.0f, juce::Colours::transparentBlack, over, 1.0f,
                               juce::Colours::transparentBlack, down, 1.0f, juce::Colours::transparentBlack, 0.0f);
        }

        // The action is copied into the handler, since the loop index is gone by the time of a
        // click.
        if (actions[b] != nullptr)
            button->onClick = [this, action = actions[b]] { (this->*action)(); };
    }

    // The settings button opens the standalone application's audio settings;
    // inside a plug-in host there is no such dialog and the button is hidden.
    auto& settings = *presetBarButtons[presetSettings];
    settings.onClick = [] {
        if (auto* holder = juce::StandalonePluginHolder::getInstance())
            holder->showAudioSettingsDialog();
    };
    // Must come after the loop, where addAndMakeVisible made this button visible.
    settings.setVisible (juce::JUCEApplicationBase::getInstance() != nullptr);

    presetLabel.setJustificationType (juce::Justification::centredRight);
    presetLabel.setColour (juce::Label::textColourId, juce::Colours::grey);
    addAndMakeVisible (presetLabel);
}
