// kelpwire-presetgen: writes the factory preset table from readable settings,
// and reports what the factory presets measurably do.
//
//   kelpwire-presetgen SETTINGS.txt OUT.cpp
//   kelpwire-presetgen --report
//
// Each preset in the settings file starts with a line "[Category] Name" and
// lists the parameters it changes from the "Default" preset, one "id = value"
// per line (plain values, as the window shows them); "chain = Rivuv Durod"
// fills the pedal slots in order and switches those pedals on and the others
// off. "Halvex Sound" presets carry the full parameter set; the other
// categories carry the older set (pedals 1 to 4 only, no pedal chain code), as
// presets made before the newer pedals did.
//
// The output level of every preset is then set from renders on a mono input
// bus (the usual guitar track): the built-in guitar phrase sets the loudness,
// within 0.2 dB of Default's, or, for presets with more dynamics, their peaks
// no higher than Default's (at most 2.5 dB quieter); and on none of the
// phrases (built-in, a sustained lead, strummed chords, and four that pile
// echo and reverb up: held notes, legato runs, double-stops, an arpeggio) may
// a sample reach above the ceiling, -4 dBFS, however much lower that puts the
// preset.
//
// --report measures the compiled table and the coded presets: loudness and
// peaks on each phrase, distortion of a held note at three levels, the echo's
// time and repeats, the reverb, and the tone against Default's.
#include "PluginProcessor.h"
#include "PresetReport.h"
#include "Presets.h"
#include "effects/PedalChainCodes.h"

#include <juce_events/juce_events.h>

#include <iostream>
#include <map>
#include <numeric>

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

double dB (float gain) { return juce::Decibels::gainToDecibels ((double) gain, -200.0); }

double highestPeakDb (const std::array<kelpwire::presets::RenderResult, kelpwire::presets::kNumPhrases>& results)
{
    double highest = -200.0;
    for (const auto& r : results)
        highest = std::max (highest, dB (r.peak));
    return highest;
}

// The change of `output` (dB) a preset needs, from its renders at its current
// output (the output stage is a plain gain at the end of the chain).
double outputChange (const std::array<kelpwire::presets::RenderResult, kelpwire::presets::kNumPhrases>& results,
                     const kelpwire::presets::RenderResult& reference)
{
    const auto& builtIn = results[(size_t) kelpwire::presets::Phrase::builtIn];
    double change = reference.loudnessLufs - builtIn.loudnessLufs;
    // A preset with more dynamics than Default (the clean ones) sits lower,
    // so that its peaks stay within Default's, but never more than 2.5 dB
    // below it.
    if (dB (builtIn.peak) + change > dB (reference.peak))
        change = std::max (dB (reference.peak) - dB (builtIn.peak), reference.loudnessLufs - 2.5 - builtIn.loudnessLufs);
    // No phrase over the ceiling, with 0.05 dB to spare.
    return std::min (change, kelpwire::presets::kPeakCeilingDbfs - 0.05 - highestPeakDb (results));
}

// The phrases' names in order, "built-in / lead / ...", as the peaks are listed.
juce::String phraseNamesText()
{
    juce::StringArray names;
    for (const auto phrase : kelpwire::presets::kPhrases)
        names.add (kelpwire::presets::phraseName (phrase));
    return names.joinIntoString (" / ");
}

juce::String peaksText (const std::array<kelpwire::presets::RenderResult, kelpwire::presets::kNumPhrases>& results)
{
    juce::String text;
    for (const auto& r : results)
        text << (text.isEmpty() ? "" : " / ") << juce::String (dB (r.peak), 1);
    return text;
}

int generate (const juce::File& settings, const juce::File& out)
{
    using namespace kelpwire::presets;
    auto presets = readSettings (settings);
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

    const auto target = renderPresetsOnPhrases ({ reference.apvts.copyState() })[0][(size_t) Phrase::builtIn];
    std::cout << "Default: " << juce::String (target.loudnessLufs, 1) << " LUFS, peak "
              << juce::String (dB (target.peak), 1) << " dBFS on the built-in phrase (mono input)\n"
              << "Peaks on " << phraseNamesText() << "; ceiling "
              << juce::String (kelpwire::presets::kPeakCeilingDbfs, 1) << " dBFS\n";

    const auto output = [&base] (Preset& preset) -> float& {
        if (preset.values.count ("output") == 0)
            preset.values["output"] = base.at ("output");
        return preset.values["output"];
    };

    // Every pass renders the presets not settled yet; the output stage is a
    // plain gain, so the second pass normally settles them all.
    std::vector<std::array<RenderResult, kNumPhrases>> results (presets.size());
    std::vector<size_t> open (presets.size());
    std::iota (open.begin(), open.end(), size_t (0));
    for (int pass = 0; pass < 4 && ! open.empty(); ++pass)
    {
        std::vector<juce::ValueTree> trees;
        for (const auto p : open)
            trees.push_back (makeTree (presets[p], base, rowParameters (reference, isFullSet (presets[p]))));
        const auto rendered = renderPresetsOnPhrases (trees);

        std::vector<size_t> still;
        for (size_t i = 0; i < open.size(); ++i)
        {
            const auto p = open[i];
            results[p] = rendered[i];
            const double change = outputChange (rendered[i], target);
            if (std::abs (change) < 0.2 && highestPeakDb (rendered[i]) <= kelpwire::presets::kPeakCeilingDbfs)
                continue;
            // Rounded down to 0.01 dB, so that a lowered peak stays under the
            // ceiling.
            auto& level = output (presets[p]);
            level = juce::jlimit (-24.0f, 24.0f, std::floor ((level + (float) change) * 100.0f) / 100.0f);
            still.push_back (p);
        }
        open = still;
    }
    if (! open.empty())
        fail ("the output levels did not settle");

    juce::String rows;
    for (size_t p = 0; p < presets.size(); ++p)
    {
        auto& preset = presets[p];
        const auto& builtIn = results[p][(size_t) Phrase::builtIn];
        std::cout << juce::String::formatted ("%-13s %-24s %6.1f LUFS  peaks %-53s dBFS  output %+6.2f dB",
                                              preset.category.toRawUTF8(), preset.name.toRawUTF8(),
                                              builtIn.loudnessLufs, peaksText (results[p]).toRawUTF8(), output (preset))
                  << "\n";

        rows << "    // " << juce::String (builtIn.loudnessLufs, 1) << " LUFS on the built-in phrase; peaks "
             << peaksText (results[p]) << " dBFS (mono input)\n"
             << "    { \"" << preset.category << "\", \"" << preset.name << "\",\n      R\"xml("
             << rowText (makeTree (preset, base, rowParameters (reference, isFullSet (preset)))) << ")xml\" },\n";
    }

    juce::String source;
    source << "// Generated by tools/presetgen (kelpwire-presetgen) from factory_presets.txt.\n"
           << "// Do not edit: change the settings there and regenerate.\n"
           << "// Each row's peaks are on the phrases " << phraseNamesText() << ".\n"
           << "#include \"FactoryPresetData.h\"\n\n"
           << "namespace kelpwire::presetdata\n{\n"
           << "const std::array<FactoryEntry, kNumFactoryEntries> kFactoryEntries { {\n"
           << rows << "} };\n} // namespace kelpwire::presetdata\n";
    if (! out.replaceWithText (source))
        fail ("cannot write " + out.getFullPathName());
    return 0;
}

int report()
{
    using namespace kelpwire::presets;
    const auto factory = makeFactoryPresetMap();
    std::vector<juce::String> names { "Default" };
    std::vector<juce::ValueTree> trees { KELPWIREAudioProcessor().apvts.copyState() };
    for (const auto& category : getOrderedFactoryCategories (factory))
        for (const auto& [name, tree] : factory.at (category))
        {
            names.push_back (name);
            trees.push_back (tree);
        }

    const auto levels = renderPresetsOnPhrases (trees);
    const auto characters = measureCharacters (trees);

    std::cout << "Mono input bus, phrases at a direct-input level. Peaks on " << phraseNamesText() << ".\n"
              << "THD of a 220 Hz sine at -24/-18/-12 dBFS (echo and reverb off). Octave bands at 125/500/1k/2k/4k Hz\n"
              << "against Default's at equal loudness. Echo and reverb each measured alone on an impulse.\n\n";
    for (size_t p = 0; p < trees.size(); ++p)
    {
        const auto& c = characters[p];
        // The output level the preset stores (Default's, 0 dB, when it has none).
        const double output = trees[p].getChildWithProperty ("id", "output").getProperty ("value", 0.0);
        juce::String line = juce::String::formatted ("%-24s out %+6.2f dB %6.1f LUFS  peaks %-53s  THD %5.1f/%5.1f/%5.1f %%  bands",
                                                     names[p].toRawUTF8(), output,
                                                     levels[p][0].loudnessLufs, peaksText (levels[p]).toRawUTF8(),
                                                     c.thdPercent[0], c.thdPercent[1], c.thdPercent[2]);
        for (const auto band : c.bandsDb)
            line << juce::String::formatted (" %+5.1f", band);
        if (c.echoMs > 0.0)
            line << juce::String::formatted ("  echo %.0f ms, repeats %+.1f dB", c.echoMs, c.repeatFallDb);
        if (c.reverb.isNotEmpty())
            line << "  reverb " << c.reverb << juce::String::formatted (" %.1f s", c.reverbSeconds);
        std::cout << line << "\n";
    }
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI framework;
    if (argc == 2 && juce::String (argv[1]) == "--report")
        return report();
    if (argc != 3)
        fail ("usage: kelpwire-presetgen SETTINGS.txt OUT.cpp, or kelpwire-presetgen --report");
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    return generate (cwd.getChildFile (argv[1]), cwd.getChildFile (argv[2]));
}
