// kelpwire-presetgen: writes the factory preset table from readable settings.
//
//   kelpwire-presetgen SETTINGS.txt OUT.cpp
//
// Each preset in the settings file starts with a line "[Category] Name" and
// lists the parameters it changes from the "Default" preset, one "id = value"
// per line (plain values, as the window shows them); "chain = Rivuv Durod"
// fills the pedal slots in order and switches those pedals on and the others
// off. "Halvex Sound" presets carry the full parameter set; the other
// categories carry the older set (pedals 1 to 4 only, no pedal chain code), as
// presets made before the newer pedals did.
//
// The output level of every preset is then matched to the "Default" preset:
// the built-in guitar phrase is rendered through the processor and `output` is
// trimmed until the integrated loudness is within 0.2 dB of Default's, or,
// for presets with more dynamics, until their peaks are no higher than
// Default's (at most 2.5 dB quieter).
#include "PluginProcessor.h"
#include "PresetRender.h"
#include "effects/PedalChainCodes.h"

#include <juce_events/juce_events.h>

#include <iostream>
#include <map>

namespace
{
using Codes = gravik::dsp::PedalChainCodes;

const juce::StringArray kPedalNames { "Dariva", "Rivuv", "Durod", "Zired", "Grimmock", "RZ-4", "Zoroz" };

// Parameters the older preset set lacks; the full set lacks the last four.
const juce::StringArray kNewerOnly { "pedalChain", "pedalBoard", "pedalSlots", "fxStereo", "fxEchoStereo",
                                     "fxChamberStereo", "fx1Sync", "fx1PingPong", "fx2Shimmer" };
const juce::StringArray kNeverStored { "uiPage", "transpose", "transposeon" };

[[noreturn]] void fail (const juce::String& message)
{
    std::cerr << "kelpwire-presetgen: " << message << "\n";
    std::exit (1);
}

struct Preset
{
    juce::String category, name;
    std::map<juce::String, float> values; // plain values
};

bool isNewerPedalParameter (const juce::String& id)
{
    return id.startsWith ("p5") || id.startsWith ("p6") || id.startsWith ("p7");
}

bool isFullSet (const Preset& p) { return p.category == "Halvex Sound"; }

void setChain (Preset& preset, const juce::String& list)
{
    Codes::Slots slots { Codes::kEmptySlot, Codes::kEmptySlot, Codes::kEmptySlot, Codes::kEmptySlot };
    auto names = juce::StringArray::fromTokens (list, " ", "");
    names.removeEmptyStrings();
    if (names.size() > Codes::kNumSlots)
        fail (preset.name + ": more than four pedals in the chain");

    for (int s = 0; s < names.size(); ++s)
    {
        const int pedal = kPedalNames.indexOf (names[s]);
        if (pedal < 0 || (! isFullSet (preset) && pedal > 3))
            fail (preset.name + ": pedal not available here: " + names[s]);
        slots[(size_t) s] = pedal;
    }

    const int pedals = isFullSet (preset) ? Codes::kNumPedals : 4;
    for (int p = 0; p < pedals; ++p)
        preset.values["p" + juce::String (p + 1) + "On"] = std::find (slots.begin(), slots.end(), p) != slots.end();
    preset.values["pedalOrder"] = (float) Codes::legacyOrderIndexFor (slots);
    if (isFullSet (preset))
    {
        preset.values["pedalChain"] = (float) Codes::chainCodeFromSlots (slots);
        preset.values["pedalBoard"] = (float) Codes::boardCodeFromSlots (slots);
        preset.values["pedalSlots"] = (float) Codes::slotsCodeFromSlots (slots);
    }
}

std::vector<Preset> readSettings (const juce::File& file)
{
    std::vector<Preset> presets;
    juce::StringArray lines;
    file.readLines (lines);
    for (int n = 0; n < lines.size(); ++n)
    {
        const auto line = lines[n].upToFirstOccurrenceOf ("#", false, false).trim();
        if (line.isEmpty())
            continue;
        if (line.startsWithChar ('['))
        {
            presets.push_back ({ line.fromFirstOccurrenceOf ("[", false, false).upToFirstOccurrenceOf ("]", false, false),
                                 line.fromFirstOccurrenceOf ("]", false, false).trim(), {} });
            continue;
        }
        if (presets.empty() || ! line.containsChar ('='))
            fail ("line " + juce::String (n + 1) + ": expected \"[Category] Name\" or \"id = value\"");

        const auto id = line.upToFirstOccurrenceOf ("=", false, false).trim();
        const auto value = line.fromFirstOccurrenceOf ("=", false, false).trim();
        if (id == "chain")
            setChain (presets.back(), value);
        else
            presets.back().values[id] = value.getFloatValue();
    }
    return presets;
}

// The parameter set a preset row stores, in the row's order: the older
// parameters in ASCII order, then the newer ones, `pedalOrder` last.
juce::StringArray rowParameters (const KELPWIREAudioProcessor& processor, bool fullSet)
{
    juce::StringArray older, newer;
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
        {
            const auto id = ranged->getParameterID();
            if (kNeverStored.contains (id) || id == "pedalOrder")
                continue;
            if (kNewerOnly.contains (id) || isNewerPedalParameter (id))
                newer.add (id);
            else if (! (fullSet && id == "fxbypass"))
                older.add (id);
        }

    older.sort (false);
    juce::StringArray row (older);
    if (fullSet)
        row.addArray (newer);
    row.add ("pedalOrder");
    return row;
}

juce::ValueTree makeTree (const Preset& preset, const std::map<juce::String, float>& base,
                          const juce::StringArray& ids)
{
    juce::ValueTree tree ("PARAMS");
    tree.setProperty ("kelpWireCurrentPresetName", preset.name, nullptr);
    for (const auto& id : ids)
    {
        const auto found = preset.values.find (id);
        const float value = found != preset.values.end() ? found->second : base.at (id);
        juce::ValueTree param ("PARAM");
        param.setProperty ("id", id, nullptr);
        param.setProperty ("value", (double) value, nullptr);
        tree.appendChild (param, nullptr);
    }
    return tree;
}

juce::String rowText (const juce::ValueTree& tree)
{
    return tree.createXml()->toString (juce::XmlElement::TextFormat().withoutHeader().singleLine());
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
        fail ("usage: kelpwire-presetgen SETTINGS.txt OUT.cpp");
    juce::ScopedJuceInitialiser_GUI framework;

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    auto presets = readSettings (cwd.getChildFile (argv[1]));
    if (presets.size() != 29)
        fail ("expected 29 presets, found " + juce::String ((int) presets.size()));

    // The "Default" preset's plain values (a new processor starts from it).
    std::map<juce::String, float> base;
    KELPWIREAudioProcessor reference;
    for (auto* parameter : reference.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            base[ranged->getParameterID()] = ranged->convertFrom0to1 (ranged->getValue());

    for (auto& preset : presets)
        for (const auto& [id, value] : preset.values)
            if (base.count (id) == 0 || kNeverStored.contains (id)
                || (! isFullSet (preset) && (kNewerOnly.contains (id) || isNewerPedalParameter (id))))
                fail (preset.name + ": not a parameter of this preset's set: " + id);

    const auto defaultRender = kelpwire::presets::renderPhraseWithPreset (reference.apvts.copyState());
    const double target = defaultRender.loudnessLufs;
    const double peakLimitDb = juce::Decibels::gainToDecibels (defaultRender.peak);
    std::cout << "Default: " << juce::String (target, 1) << " LUFS, peak " << juce::String (peakLimitDb, 1)
              << " dBFS\n";

    juce::String rows;
    for (auto& preset : presets)
    {
        const auto ids = rowParameters (reference, isFullSet (preset));
        // Match the loudness; a preset with more dynamics than Default (the
        // clean ones) then sits lower, so that its peaks stay within Default's,
        // but never more than 2.5 dB below it.
        kelpwire::presets::RenderResult result;
        for (int pass = 0; pass < 5; ++pass)
        {
            result = kelpwire::presets::renderPhraseWithPreset (makeTree (preset, base, ids));
            const double peakDb = juce::Decibels::gainToDecibels (result.peak);
            double error = target - result.loudnessLufs;
            if (peakDb + error > peakLimitDb)
                error = std::max (peakLimitDb - peakDb, target - 2.5 - result.loudnessLufs);
            if (std::abs (error) < 0.2)
                break;
            const float output = preset.values.count ("output") ? preset.values["output"] : base.at ("output");
            preset.values["output"] = juce::jlimit (-24.0f, 24.0f, std::round ((output + (float) error) * 100.0f) / 100.0f);
        }

        const auto line = juce::String::formatted ("%-24s %-24s %6.1f LUFS  peak %6.1f dBFS  output %+6.2f dB",
                                                   preset.category.toRawUTF8(), preset.name.toRawUTF8(),
                                                   result.loudnessLufs, juce::Decibels::gainToDecibels (result.peak),
                                                   preset.values.count ("output") ? preset.values["output"] : 0.0f);
        std::cout << line << "\n";

        rows << "    // " << juce::String (result.loudnessLufs, 1) << " LUFS, peak "
             << juce::String (juce::Decibels::gainToDecibels (result.peak), 1) << " dBFS on the built-in phrase\n"
             << "    { \"" << preset.category << "\", \"" << preset.name << "\",\n      R\"xml("
             << rowText (makeTree (preset, base, ids)) << ")xml\" },\n";
    }

    juce::String source;
    source << "// Generated by tools/presetgen (kelpwire-presetgen) from factory_presets.txt.\n"
           << "// Do not edit: change the settings there and regenerate.\n"
           << "#include \"FactoryPresetData.h\"\n\n"
           << "namespace kelpwire::presetdata\n{\n"
           << "const std::array<FactoryEntry, kNumFactoryEntries> kFactoryEntries { {\n"
           << rows << "} };\n} // namespace kelpwire::presetdata\n";
    if (! cwd.getChildFile (argv[2]).replaceWithText (source))
        fail ("cannot write " + juce::String (argv[2]));
    return 0;
}
