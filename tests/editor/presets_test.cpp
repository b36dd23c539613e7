// Presets: the factory table, the combined list and stepping, saving and
// loading user files, and the Open, Save and Remove flows driven through the
// window. Every test runs with its own HOME, so the user preset folder
// (Documents/KELPWIRE/Presets) is a fresh, private one.
#include "editor_fixture.h"

#include "FactoryPresetData.h"
#include "Overlays.h"
#include "PresetFileReader.h"
#include "PresetRender.h"
#include "Presets.h"

#include <cstdlib>
#include <sys/stat.h>

namespace kelpwire::test
{
namespace
{
class PresetsTest : public EditorFixture
{
protected:
    void SetUp() override
    {
        home = juce::File::createTempFile ("kelpwire-presets-home");
        home.createDirectory();
        oldHome = juce::SystemStats::getEnvironmentVariable ("HOME", {});
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        EditorFixture::SetUp();
        openEditor();
    }

    void TearDown() override
    {
        // Notices the tests caused (failed loads and saves) are closed first.
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        EditorFixture::TearDown();
        setenv ("HOME", oldHome.toRawUTF8(), 1);
        home.deleteRecursively();
    }

    juce::File presetDir() const { return home.getChildFile ("Documents/KELPWIRE/Presets"); }

    juce::File writeUserFile (const juce::String& name, const juce::String& text)
    {
        presetDir().createDirectory();
        const auto file = presetDir().getChildFile (name + ".preset");
        EXPECT_TRUE (file.replaceWithText (text));
        return file;
    }

    // A user preset that differs from the current state in one parameter.
    juce::File writeUserPreset (const juce::String& name, const char* id, float plainValue)
    {
        auto tree = processor->apvts.copyState();
        for (auto child : tree)
            if (child.getProperty ("id").toString() == id)
                child.setProperty ("value", plainValue, nullptr);
        return writeUserFile (name, tree.createXml()->toString());
    }

    // The overlay the window shows over itself, if any.
    ModalOverlay* openOverlay() const
    {
        for (auto* child : editor->getChildren())
            if (auto* overlay = dynamic_cast<ModalOverlay*> (child))
                return overlay;
        return nullptr;
    }

    void clickButton (juce::Component& button) { clickAt (editor->getLocalPoint (&button, button.getLocalBounds().getCentre())); }

    // Answers the overlay that is open with its confirm or cancel button.
    void answerOverlay (bool confirm, const juce::String& text = {})
    {
        auto* overlay = openOverlay();
        ASSERT_NE (overlay, nullptr);
        if (text.isNotEmpty() || ! overlay->confirmMode)
            overlay->field.setText (text, true);
        clickButton (confirm ? overlay->okButton : overlay->cancelButton);
        pumpMessages (30);
    }

    // Whether a notice (the framework's message box) is open.
    static bool noticeShown()
    {
        return pumpUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; }, 2000);
    }
    static void closeNotices()
    {
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        pumpMessages (30);
    }

    juce::String liveState() const { return processor->apvts.copyState().createXml()->toString(); }

    juce::File home;
    juce::String oldHome;
};

const char* const kCategoryOrder[] = { "Halvex Sound", "Grindhollow", "Quorvane", "T.R.", "VESPERTIDE" };
} // namespace

//==============================================================================
TEST_F (PresetsTest, FactoryCategoriesAndCombinedListInOrder)
{
    const auto categories = getOrderedFactoryCategories (editor->factoryPresets);
    ASSERT_EQ (categories.size(), std::size (kCategoryOrder));
    for (size_t i = 0; i < categories.size(); ++i)
        EXPECT_EQ (categories[i], kCategoryOrder[i]);

    // "Halvex Sound" and then the reserved "Brennick Audio" come first; the
    // rest follow in code-point order.
    auto withBrennick = editor->factoryPresets;
    withBrennick["Brennick Audio"] = {};
    withBrennick["alpha"] = {};
    const auto order = getOrderedFactoryCategories (withBrennick);
    EXPECT_EQ (order[0], "Halvex Sound");
    EXPECT_EQ (order[1], "Brennick Audio");
    EXPECT_EQ (order.back(), "alpha");

    auto withoutHalvex = editor->factoryPresets;
    withoutHalvex.erase ("Halvex Sound");
    EXPECT_EQ (getOrderedFactoryCategories (withoutHalvex).front(), "Grindhollow");

    const auto list = buildCombinedPresetList (editor->factoryPresets, {});
    ASSERT_EQ (list.size(), 33u);
    EXPECT_EQ (list.front().name, "Almost Clean");
    EXPECT_EQ (list[22].name, "DIRTY BRIT");
    EXPECT_EQ (list.back().name, "pickhardpickboy3");
}

TEST_F (PresetsTest, FactoryTableRowsAreCompleteParameterTrees)
{
    juce::StringArray ids;
    for (auto* p : processor->getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            ids.add (ranged->getParameterID());

    for (const auto& row : kelpwire::presetdata::kFactoryEntries)
    {
        SCOPED_TRACE (row.name);
        const auto xml = juce::parseXML (row.xml);
        ASSERT_NE (xml, nullptr);
        EXPECT_TRUE (xml->hasTagName ("PARAMS"));
        EXPECT_EQ (xml->getStringAttribute ("kelpWireCurrentPresetName"), row.name);

        const bool full = juce::String (row.category) == "Halvex Sound";
        EXPECT_EQ (xml->getNumChildElements(), full ? 96 : 71);
        for (auto* param : xml->getChildIterator())
        {
            EXPECT_TRUE (ids.contains (param->getStringAttribute ("id"))) << param->getStringAttribute ("id");
            // Values are written as the framework writes a double.
            const auto text = param->getStringAttribute ("value");
            EXPECT_EQ (juce::var (text.getDoubleValue()).toString(), text);
        }
        EXPECT_EQ (xml->getChildByAttribute ("id", "fxbypass") != nullptr, ! full);
        EXPECT_EQ (xml->getChildByAttribute ("id", "pedalChain") != nullptr, full);
        EXPECT_EQ (xml->getChildByAttribute ("id", "transpose"), nullptr);
    }
}

// "Default" and every factory preset, played on a mono input bus (the usual
// guitar track) at a direct-input level on each phrase (built-in, sustained
// lead, strummed chords, held notes, legato runs, double-stops, a slow
// arpeggio). The rows of the table, whose output levels the generator sets,
// keep their float peaks at or below the generator's ceiling, well under full
// scale, so that playing the phrases never heard does not clip a fixed-point
// bounce or an audio device. "Default" and the four "Quorvane" presets are
// kept exactly as they were made, output levels included: "Default" is held
// to -1 dBFS, as a new instance always was, and the "Quorvane" presets (one of
// them 5 dB louder than Default) to full scale. Every row is also a usable
// sound at the level of "Default" on the built-in phrase: within 3 dB of its
// loudness, and a row with more dynamics than Default (a higher peak over its
// loudness: the clean ones) may sit lower by that much more, since at equal
// peaks it reads quieter. One render per preset and phrase serves every check.
TEST_F (PresetsTest, FactoryPresetsKeepPeaksUnderTheCeilingAndDefaultLoudness)
{
    using kelpwire::presets::Phrase;
    closeEditor();

    struct Checked
    {
        juce::String name;
        juce::ValueTree tree;
        double peakBoundDbfs;
        bool levelMatched;
    };
    std::vector<Checked> presets { { "Default", KELPWIREAudioProcessor().apvts.copyState(), -1.0, false } };
    for (const auto& [category, rows] : makeFactoryPresetMap())
        for (const auto& [name, tree] : rows)
        {
            const bool coded = category == "Quorvane";
            presets.push_back ({ name, tree, coded ? 0.0 : kelpwire::presets::kPeakCeilingDbfs, ! coded });
        }
    ASSERT_EQ (presets.size(), 34u);

    std::vector<juce::ValueTree> trees;
    for (const auto& p : presets)
        trees.push_back (p.tree);
    const auto results = kelpwire::presets::renderPresetsOnPhrases (trees);

    const auto dB = [] (float gain) { return (double) juce::Decibels::gainToDecibels (gain, -200.0f); };
    // How far a peak stands over the loudness on the built-in phrase.
    const auto peakOverLoudness = [&] (const kelpwire::presets::RenderResult& r) { return dB (r.peak) - r.loudnessLufs; };
    const auto& reference = results[0][(size_t) Phrase::builtIn];
    for (size_t p = 0; p < presets.size(); ++p)
    {
        SCOPED_TRACE (presets[p].name);
        for (const auto phrase : kelpwire::presets::kPhrases)
        {
            const auto& result = results[p][(size_t) phrase];
            EXPECT_LE (dB (result.peak), presets[p].peakBoundDbfs) << kelpwire::presets::phraseName (phrase);
            EXPECT_GT (dB (result.peak), -30.0) << kelpwire::presets::phraseName (phrase);
        }
        if (presets[p].levelMatched)
        {
            const auto& builtIn = results[p][(size_t) Phrase::builtIn];
            const double extraDynamics = std::max (0.0, peakOverLoudness (builtIn) - peakOverLoudness (reference));
            EXPECT_LE (builtIn.loudnessLufs, reference.loudnessLufs + 3.0);
            EXPECT_GE (builtIn.loudnessLufs, reference.loudnessLufs - 3.0 - extraDynamics)
                << "more dynamics than Default by " << extraDynamics << " dB";
        }
    }
}

// Applying keeps what a preset leaves out and adds what the migration adds.
TEST_F (PresetsTest, ApplyingACodedPresetKeepsOmittedParameters)
{
    setParamValue ("fx1On", 1.0f);
    setParamValue ("transpose", 5.0f);
    const auto& quorvane = editor->factoryPresets.at ("Quorvane");
    ASSERT_EQ (quorvane[0].first, "DIRTY BRIT");
    const auto stored = quorvane[0].second.createXml()->toString();

    editor->applyValueTreePreset (quorvane[0].second, "DIRTY BRIT");

    EXPECT_EQ (paramValue ("fx1On"), 1.0f);
    EXPECT_EQ (paramValue ("transpose"), 5.0f);
    EXPECT_NEAR (paramValue ("ampProfile"), 8.649f, 1e-3f);
    EXPECT_EQ (paramValue ("pedalChain"), 1.0f);
    EXPECT_EQ (paramValue ("fx1PingPong"), 1.0f);
    EXPECT_EQ (paramValue ("fx2Shimmer"), 0.0f);
    EXPECT_EQ (editor->presetLabel.getText(), "DIRTY BRIT");
    EXPECT_EQ (editor->currentPresetIndex, -1);
    // The factory map's own tree is never changed by applying it.
    EXPECT_EQ (quorvane[0].second.createXml()->toString(), stored);
}

//==============================================================================
TEST_F (PresetsTest, ArrowsStepThroughFactoryThenUserPresetsAndWrap)
{
    writeUserPreset ("c", "output", -3.0f);
    writeUserPreset ("B", "output", -2.0f);
    writeUserPreset ("a", "output", -1.0f);
    writeUserPreset ("Almost Clean", "output", -4.0f);
    const auto files = editor->listUserPresetFiles();
    ASSERT_EQ (files.size(), 4);
    EXPECT_EQ (files[0].getFileNameWithoutExtension(), "a");
    EXPECT_EQ (files[1].getFileNameWithoutExtension(), "Almost Clean");
    EXPECT_EQ (files[2].getFileNameWithoutExtension(), "B");
    EXPECT_EQ (files[3].getFileNameWithoutExtension(), "c");

    auto& left = *editor->presetBarButtons[KELPWIREAudioProcessorEditor::presetLeft];
    auto& right = *editor->presetBarButtons[KELPWIREAudioProcessorEditor::presetRight];

    // From "Default" (no position): right is the first row, left the last.
    ASSERT_EQ (editor->currentPresetName, "Default");
    clickButton (right);
    EXPECT_EQ (editor->currentPresetName, "Almost Clean");
    EXPECT_EQ (editor->currentPresetIndex, 0);
    clickButton (left);
    EXPECT_EQ (editor->currentPresetIndex, 36);
    EXPECT_EQ (editor->currentPresetName, "c");
    EXPECT_FLOAT_EQ (paramValue ("output"), -3.0f);
    clickButton (right);
    EXPECT_EQ (editor->currentPresetIndex, 0);

    // A name chosen without a position starts from its first row: the factory
    // row, not the user file of the same name.
    editor->applyValueTreePreset (editor->factoryPresets.at ("Halvex Sound")[0].second, "Almost Clean");
    clickButton (right);
    EXPECT_EQ (editor->currentPresetIndex, 1);
    EXPECT_EQ (editor->currentPresetName, "Doomer Dream");

    saveScreenshot (*editor, "presets_bar_1024x690");
}

TEST_F (PresetsTest, SavedFileFormatAndLoadingByFileName)
{
    setParamValue ("output", -5.5f);
    const auto file = presetDir().getChildFile ("My Tone.preset");
    editor->saveCurrentPresetToFile ("My Tone", file);
    ASSERT_TRUE (file.existsAsFile());

    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("kelpWireCurrentPresetName"), "My Tone");
    EXPECT_EQ (xml->getChildByName ("MidiMappings"), nullptr);
    EXPECT_EQ (editor->presetLabel.getText(), "My Tone");
    EXPECT_EQ (processor->apvts.state.getProperty ("kelpWireCurrentPresetName").toString(), "My Tone");

    // Loading takes the file's name, not the stored one.
    const auto renamed = presetDir().getChildFile ("Renamed.preset");
    ASSERT_TRUE (file.copyFileTo (renamed));
    setParamValue ("output", 0.0f);
    editor->loadPresetFromFile (renamed);
    EXPECT_EQ (editor->currentPresetName, "Renamed");
    EXPECT_FLOAT_EQ (paramValue ("output"), -5.5f);

    // Every factory preset survives a save and a load unchanged.
    for (const auto& category : getOrderedFactoryCategories (editor->factoryPresets))
        for (const auto& [name, tree] : editor->factoryPresets.at (category))
        {
            SCOPED_TRACE (name);
            editor->applyValueTreePreset (tree, name);
            const auto before = processor->apvts.copyState().createXml()->toString();
            const auto saved = presetDir().getChildFile ("roundtrip.preset");
            editor->saveCurrentPresetToFile (name, saved);
            setParamValue ("ampProfile", 1.0f);
            editor->loadPresetFromFile (saved);
            auto after = processor->apvts.copyState();
            after.setProperty ("kelpWireCurrentPresetName", name, nullptr);
            EXPECT_EQ (after.createXml()->toString(), before);
        }
}

TEST_F (PresetsTest, FileNamesStayInsideThePresetFolder)
{
    struct Case
    {
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        { "  Lead  ", "Lead" },      { "", "untitled" },          { "   ", "untitled" },
        { "a/b\\c:d*e?f", "a_b_c_d_e_f" }, { "\"<x>|\"", "__x___" }, { "../../etc/passwd", "_._.._etc_passwd" },
        { "~root", "_root" },        { "line\nbreak", "line_break" },
    };
    for (const auto& c : cases)
    {
        const auto sanitised = editor->sanitizePresetFileName (c.name);
        EXPECT_EQ (sanitised, c.expected) << c.name;
        EXPECT_EQ (presetDir().getChildFile (sanitised + ".preset").getParentDirectory(), presetDir()) << c.name;
    }
}

// A user preset file is outside input: whatever is wrong with it, nothing of
// it is applied and the current name stays.
TEST_F (PresetsTest, MalformedPresetFilesChangeNothing)
{
    juce::String deep;
    for (int i = 0; i < 5000; ++i)
        deep << "<a x=\"/>\">";
    juce::MemoryBlock notUtf8;
    notUtf8.append ("<PARAMS><PARAM id=\"output\" value=\"\xff\xfe\"/></PARAMS>", 40);

    struct Case
    {
        const char* what;
        juce::String text;
    };
    const Case cases[] = {
        { "empty", "" },
        { "not XML", "hello" },
        { "truncated", "<PARAMS><PARAM id=\"output\" value=\"-9\"/><PARAM id=\"inp" },
        { "wrong root", "<STATE><PARAM id=\"output\" value=\"-9\"/></STATE>" },
        { "deep nesting", "<PARAMS>" + deep },
        { "huge", "<PARAMS>" + juce::String::repeatedString ("<PARAM id=\"output\" value=\"-9\"/>", 40000) + "</PARAMS>" },
    };

    editor->applyValueTreePreset (editor->factoryPresets.at ("Quorvane")[1].second, "BRITS N GRITS");
    const auto before = processor->apvts.copyState().createXml()->toString();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        editor->loadPresetFromFile (writeUserFile ("broken", c.text));
        EXPECT_EQ (editor->currentPresetName, "BRITS N GRITS");
        EXPECT_EQ (processor->apvts.copyState().createXml()->toString(), before);
    }

    presetDir().getChildFile ("binary.preset").replaceWithData (notUtf8.getData(), notUtf8.getSize());
    editor->loadPresetFromFile (presetDir().getChildFile ("binary.preset"));
    EXPECT_EQ (processor->apvts.copyState().createXml()->toString(), before);
}

TEST_F (PresetsTest, AFailedSaveChangesNothing)
{
    // The preset folder exists as a file, so nothing can be written into it.
    presetDir().getParentDirectory().createDirectory();
    presetDir().replaceWithText ("not a folder");
    editor->applyValueTreePreset (editor->factoryPresets.at ("Quorvane")[0].second, "DIRTY BRIT");

    editor->saveCurrentPresetToFile ("Lost", presetDir().getChildFile ("Lost.preset"));
    EXPECT_EQ (editor->currentPresetName, "DIRTY BRIT");
    EXPECT_EQ (editor->presetLabel.getText(), "DIRTY BRIT");
    EXPECT_TRUE (editor->listUserPresetFiles().isEmpty());
}

//==============================================================================
TEST_F (PresetsTest, MenuChoicesByIdentifier)
{
    writeUserPreset ("Mine", "output", -7.0f);
    applyPresetMenuChoice (*editor, 1000);
    EXPECT_EQ (editor->currentPresetName, "Almost Clean");
    applyPresetMenuChoice (*editor, 1032);
    EXPECT_EQ (editor->currentPresetName, "pickhardpickboy3");
    applyPresetMenuChoice (*editor, 1033); // beyond the last factory preset
    EXPECT_EQ (editor->currentPresetName, "pickhardpickboy3");
    applyPresetMenuChoice (*editor, 2000);
    EXPECT_EQ (editor->currentPresetName, "Mine");
    EXPECT_FLOAT_EQ (paramValue ("output"), -7.0f);
    applyPresetMenuChoice (*editor, 2001); // beyond the user files
    EXPECT_EQ (editor->currentPresetName, "Mine");
    applyPresetMenuChoice (*editor, 3); // "User (empty)"
    EXPECT_EQ (editor->currentPresetName, "Mine");
    applyPresetMenuChoice (*editor, 1);
    EXPECT_EQ (editor->currentPresetName, "Default");
    EXPECT_EQ (editor->presetLabel.getText(), "Default");
}

TEST_F (PresetsTest, SaveAsksBeforeOverwriting)
{
    auto& save = *editor->presetBarButtons[KELPWIREAudioProcessorEditor::presetSave];

    clickButton (save);
    auto* prompt = openOverlay();
    ASSERT_NE (prompt, nullptr);
    EXPECT_TRUE (prompt->field.getText().isEmpty()); // "Default" is not offered as a name
    saveScreenshot (*editor, "presets_save_prompt_1024x690");
    answerOverlay (true, "Crunch 1");
    const auto file = presetDir().getChildFile ("Crunch 1.preset");
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (editor->currentPresetName, "Crunch 1");

    // The same name again: the question, then nothing on Cancel.
    setParamValue ("output", -6.0f);
    clickButton (save);
    answerOverlay (true, "Crunch 1");
    ASSERT_NE (openOverlay(), nullptr);
    EXPECT_TRUE (openOverlay()->confirmMode);
    saveScreenshot (*editor, "presets_overwrite_question_1024x690");
    answerOverlay (false);
    EXPECT_FALSE (file.loadFileAsString().contains ("-6.0"));

    clickButton (save);
    answerOverlay (true, "Crunch 1");
    answerOverlay (true);
    EXPECT_TRUE (file.loadFileAsString().contains ("-6.0"));

    // An empty name saves "untitled".
    clickButton (save);
    answerOverlay (true, " ");
    EXPECT_TRUE (presetDir().getChildFile ("untitled.preset").existsAsFile());
}

TEST_F (PresetsTest, RemoveAsksAndDeletesOnlyTheUserFile)
{
    auto& remove = *editor->presetBarButtons[KELPWIREAudioProcessorEditor::presetRemove];
    const auto file = writeUserPreset ("Gone Soon", "output", -8.0f);
    editor->loadPresetFromFile (file);
    ASSERT_EQ (editor->currentPresetName, "Gone Soon");

    clickButton (remove);
    saveScreenshot (*editor, "presets_remove_question_1024x690");
    answerOverlay (false);
    EXPECT_TRUE (file.existsAsFile());

    clickButton (remove);
    answerOverlay (true);
    EXPECT_FALSE (file.existsAsFile());
    EXPECT_EQ (editor->currentPresetName, "Default");
    EXPECT_FLOAT_EQ (paramValue ("output"), 0.0f);

    // A file whose name differs only in case is removed, the preset stays.
    const auto other = writeUserPreset ("lead", "output", -2.0f);
    editor->applyValueTreePreset (editor->factoryPresets.at ("Quorvane")[0].second, "LEAD");
    clickButton (remove);
    answerOverlay (true);
    EXPECT_FALSE (other.existsAsFile());
    EXPECT_EQ (editor->currentPresetName, "LEAD");

    // A factory preset with no user file of its name asks nothing.
    editor->applyValueTreePreset (editor->factoryPresets.at ("Quorvane")[0].second, "DIRTY BRIT");
    clickButton (remove);
    EXPECT_EQ (openOverlay(), nullptr);
}

TEST_F (PresetsTest, StartUpNameFromStateOrMatchingPreset)
{
    closeEditor();
    processor->apvts.state.setProperty ("kelpWireCurrentPresetName", "Somebody's Tone", nullptr);
    openEditor();
    EXPECT_EQ (editor->presetLabel.getText(), "Somebody's Tone");
    EXPECT_EQ (editor->currentPresetIndex, -1);

    // Without a name, a user file holding exactly the live parameters names it.
    closeEditor();
    processor->apvts.state.removeProperty ("kelpWireCurrentPresetName", nullptr);
    writeUserFile ("Exact", processor->apvts.copyState().createXml()->toString());
    openEditor();
    EXPECT_EQ (editor->currentPresetName, "Exact");
    EXPECT_EQ (editor->currentPresetIndex, 33);

    for (const auto& size : { std::pair { 1000, 674 }, std::pair { 2000, 1348 } })
    {
        editor->setSize (size.first, size.second);
        pumpMessages (50);
        saveScreenshot (*editor, "presets_bar_" + juce::String (size.first) + "x" + juce::String (size.second));
    }
}
} // namespace kelpwire::test

namespace kelpwire::test
{
// Special files in the preset folder: a FIFO (reading it blocked the window
// for good) and a symbolic link to /dev/zero (reading it took all memory,
// then threw). Neither is read: the window opens on a state without a name,
// which looks through the user files; the arrows step onto both and the
// loads are refused with the notice.
TEST_F (PresetsTest, SpecialFilesInTheFolderAreRefusedWithoutBlocking)
{
    closeEditor();
    presetDir().createDirectory();
    const auto fifo = presetDir().getChildFile ("x.preset");
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto zero = presetDir().getChildFile ("zero.preset");
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (zero, false));
    processor->apvts.state.removeProperty ("kelpWireCurrentPresetName", nullptr);
    openEditor();
    EXPECT_EQ (editor->currentPresetName, "Default");

    for (const auto& file : { fifo, zero })
    {
        juce::String error;
        EXPECT_FALSE (kelpwire::readPresetFile (file, error).isValid()) << file.getFileName();
        EXPECT_EQ (error, "it is not a regular file") << file.getFileName();
    }

    const auto before = liveState();
    auto& left = *editor->presetBarButtons[KELPWIREAudioProcessorEditor::presetLeft];
    clickButton (left); // from "Default" to the last row, the link
    EXPECT_EQ (editor->currentPresetIndex, 34);
    EXPECT_TRUE (noticeShown());
    closeNotices();
    clickButton (left); // the FIFO
    EXPECT_EQ (editor->currentPresetIndex, 33);
    EXPECT_TRUE (noticeShown());
    EXPECT_EQ (editor->currentPresetName, "Default");
    EXPECT_EQ (liveState(), before);
}

// A file that would change no parameter is refused like any bad file, with
// the notice, and the name stays. A file with one usable value among
// unknown content loads that value, and the unknown content is not kept.
TEST_F (PresetsTest, PresetsWithoutAUsableParameterAreRefused)
{
    struct Case
    {
        const char* what;
        juce::String text;
    };
    const Case cases[] = {
        { "only output nan", R"(<PARAMS><PARAM id="output" value="nan"/></PARAMS>)" },
        { "thousands of unknown elements",
          "<PARAMS>" + juce::String::repeatedString (R"(<Thing a="1"/>)", 4000) + "</PARAMS>" },
        { "no parameter of that id", R"(<PARAMS><PARAM id="volume" value="1"/></PARAMS>)" },
        { "a parameter's id on another element", R"(<PARAMS><Thing id="output" value="-4"/></PARAMS>)" },
        { "no value", R"(<PARAMS><PARAM id="output"/></PARAMS>)" },
        { "nothing at all", "<PARAMS/>" },
    };

    editor->applyValueTreePreset (editor->factoryPresets.at ("Quorvane")[1].second, "BRITS N GRITS");
    const auto before = liveState();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        editor->loadPresetFromFile (writeUserFile ("nothing", c.text));
        EXPECT_TRUE (noticeShown());
        closeNotices();
        EXPECT_EQ (editor->currentPresetName, "BRITS N GRITS");
        EXPECT_EQ (liveState(), before);
    }

    editor->loadPresetFromFile (writeUserFile (
        "mixed", R"(<PARAMS><Thing a="1"/><PARAM id="volume" value="1"/><PARAM id="output" value="-4" junk="1">text<Child/></PARAM></PARAMS>)"));
    EXPECT_EQ (editor->currentPresetName, "mixed");
    EXPECT_FLOAT_EQ (paramValue ("output"), -4.0f);
    const auto live = processor->apvts.copyState();
    EXPECT_FALSE (live.getChildWithName ("Thing").isValid());
    EXPECT_FALSE (live.getChildWithProperty ("id", "volume").isValid());
    EXPECT_FALSE (live.getChildWithProperty ("id", "output").hasProperty ("junk"));
}

// "Lead.preset" and "lead.preset" can both exist. Remove deletes the file
// that was loaded, whichever it is; a name that came from elsewhere (a
// factory preset, the state) removes the file of exactly that name first.
TEST_F (PresetsTest, RemoveDeletesTheFileThatWasLoaded)
{
    auto& remove = *editor->presetBarButtons[KELPWIREAudioProcessorEditor::presetRemove];
    const auto upper = writeUserPreset ("Lead", "output", -1.0f);
    const auto lower = writeUserPreset ("lead", "output", -2.0f);
    const auto files = editor->listUserPresetFiles();
    ASSERT_EQ (files.size(), 2) << "the file system does not tell letter case apart";
    EXPECT_EQ (files[0], upper); // one order for names that differ only in case
    EXPECT_EQ (files[1], lower);

    for (const auto& [file, other] : { std::pair { upper, lower }, std::pair { lower, upper } })
    {
        SCOPED_TRACE (file.getFileName());
        writeUserPreset ("Lead", "output", -1.0f);
        writeUserPreset ("lead", "output", -2.0f);
        editor->loadPresetFromFile (file);
        clickButton (remove);
        answerOverlay (true);
        EXPECT_FALSE (file.existsAsFile());
        EXPECT_TRUE (other.existsAsFile());
        EXPECT_EQ (editor->currentPresetName, "Default");
    }

    writeUserPreset ("Lead", "output", -1.0f);
    writeUserPreset ("lead", "output", -2.0f);
    editor->applyValueTreePreset (editor->factoryPresets.at ("Quorvane")[0].second, "lead");
    clickButton (remove);
    answerOverlay (true);
    EXPECT_FALSE (presetDir().getChildFile ("lead.preset").existsAsFile());
    EXPECT_TRUE (presetDir().getChildFile ("Lead.preset").existsAsFile());
}
} // namespace kelpwire::test
