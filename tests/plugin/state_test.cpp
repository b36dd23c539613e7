#include "PluginProcessor.h"
#include "XmlGate.h"
#include "processor_test_support.h"
#include "juce_assertions.h"
#include "xml_chunk.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <random>
#include <thread>

using kelpwire::test::xmlChunkFromText;

namespace
{
float plain (KELPWIREAudioProcessor& p, const char* id)
{
    auto* value = p.apvts.getRawParameterValue (id);
    EXPECT_NE (value, nullptr) << id;
    return value != nullptr ? value->load() : 0.0f;
}

void setPlain (KELPWIREAudioProcessor& p, const char* id, float value) { kelpwire::test::setPlainValue (p, id, value); }

juce::MemoryBlock chunkFromXml (const juce::String& xmlText)
{
    juce::MemoryBlock block;
    auto xml = juce::parseXML (xmlText);
    EXPECT_NE (xml, nullptr) << xmlText;
    if (xml != nullptr)
        juce::AudioProcessor::copyXmlToBinary (*xml, block);
    return block;
}

// A state of `attributes` attributes in all: PARAM elements setting `input`
// to -10, each carrying up to 254 more attributes of distinct names.
juce::MemoryBlock attributeFlood (int attributes)
{
    return xmlChunkFromText (juce::String (kelpwire::test::attributeFloodText (attributes)));
}

void load (KELPWIREAudioProcessor& p, const juce::MemoryBlock& chunk)
{
    p.setStateInformation (chunk.getData(), static_cast<int> (chunk.getSize()));
}

std::unique_ptr<juce::XmlElement> savedXml (KELPWIREAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
}

// Every parameter's plain value, by ID.
std::map<juce::String, float> snapshot (KELPWIREAudioProcessor& p)
{
    std::map<juce::String, float> values;
    for (auto* parameter : p.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            values[ranged->getParameterID()] = ranged->convertFrom0to1 (ranged->getValue());
    return values;
}

TEST (State, ThreeRoundTripsKeepParametersBindingsPathAndName)
{
    KELPWIREAudioProcessor source;
    setPlain (source, "input", 7.5f);
    setPlain (source, "ampProfile", 3.25f);
    setPlain (source, "fx2Type", 3.0f);
    setPlain (source, "p6On", 1.0f);
    setPlain (source, "pedalChain", 0x4321);
    source.apvts.state.setProperty ("kelpWireCurrentPresetName", "Crunch Lead", nullptr);
    source.setCustomIrPath ("/nowhere/cabinet.wav");

    juce::ValueTree bindings ("MidiMappings");
    juce::ValueTree binding ("Binding");
    binding.setProperty ("parameter", "input", nullptr);
    binding.setProperty ("key", 8, nullptr); // controller 7 on channel 1
    bindings.appendChild (binding, nullptr);
    source.midiControlMap.restore (bindings);

    const auto expected = snapshot (source);
    juce::MemoryBlock chunk;
    source.getStateInformation (chunk);

    for (int round = 0; round < 3; ++round)
    {
        KELPWIREAudioProcessor restored;
        load (restored, chunk);
        EXPECT_EQ (snapshot (restored), expected) << "round " << round;
        EXPECT_EQ (restored.getCustomIrPath(), "/nowhere/cabinet.wav");
        EXPECT_EQ (restored.apvts.state.getProperty ("kelpWireCurrentPresetName").toString(), "Crunch Lead");

        const auto xml = savedXml (restored);
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getStringAttribute ("boardMigrated"), "1");
        EXPECT_EQ (xml->getStringAttribute ("customIrPath"), "/nowhere/cabinet.wav");
        int mappings = 0;
        for (auto* child : xml->getChildWithTagNameIterator ("MidiMappings"))
        {
            ++mappings;
            ASSERT_EQ (child->getNumChildElements(), 1);
            EXPECT_EQ (child->getChildElement (0)->getStringAttribute ("parameter"), "input");
            EXPECT_EQ (child->getChildElement (0)->getIntAttribute ("key"), 8);
        }
        EXPECT_EQ (mappings, 1) << "round " << round;

        chunk.reset();
        restored.getStateInformation (chunk);
    }
}

TEST (State, DefaultPresetAfterConstruction)
{
    KELPWIREAudioProcessor p;
    EXPECT_EQ (p.apvts.state.getProperty ("kelpWireCurrentPresetName").toString(), "Default");

    struct Expect
    {
        const char* id;
        float value;
    };
    const Expect table[] = {
        { "ampBank", 0.0f },      { "ampProfile", 5.004f }, { "p1On", 1.0f },         { "p1Drive", 0.096f },
        { "fx2On", 1.0f },        { "fx2Blend", 0.144f },   { "fxStereo", 1.0f },     { "fxEchoStereo", 1.0f },
        { "fxChamberStereo", 1.0f }, { "fx1PingPong", 1.0f }, { "fx1Sync", 0.0f },    { "fx2Shimmer", 0.0f },
        { "pedalChain", 1.0f },   { "input", 0.0f },        { "p2On", 0.0f },
    };
    for (const auto& e : table)
        EXPECT_NEAR (plain (p, e.id), e.value, 1.0e-4f) << e.id;
}

TEST (State, DefaultPresetKeepsPageAndBindings)
{
    KELPWIREAudioProcessor p;
    setPlain (p, "uiPage", 2.0f);
    setPlain (p, "p1Drive", 0.9f);
    juce::ValueTree bindings ("MidiMappings");
    juce::ValueTree binding ("Binding");
    binding.setProperty ("parameter", "output", nullptr);
    binding.setProperty ("key", 21, nullptr);
    bindings.appendChild (binding, nullptr);
    p.midiControlMap.restore (bindings);

    p.loadDefaultPreset();

    EXPECT_EQ (plain (p, "uiPage"), 2.0f);
    EXPECT_NEAR (plain (p, "p1Drive"), 0.096f, 1.0e-4f);
    const auto saved = p.midiControlMap.save();
    ASSERT_EQ (saved.getNumChildren(), 1);
    EXPECT_EQ (saved.getChild (0).getProperty ("parameter").toString(), "output");
}

// Older states and presets, as they were written, and what they load as.
struct LegacyCase
{
    const char* name;
    const char* params; // PARAM children of the saved tree
    std::vector<std::pair<const char*, float>> expected;
};

class LegacyStates : public ::testing::TestWithParam<LegacyCase>
{
};

TEST_P (LegacyStates, MigrateOnLoad)
{
    const auto& c = GetParam();
    KELPWIREAudioProcessor p;
    load (p, chunkFromXml (juce::String ("<PARAMS>") + c.params + "</PARAMS>"));
    for (const auto& [id, value] : c.expected)
        EXPECT_NEAR (plain (p, id), value, 1.0e-5f) << c.name << ": " << id;
}

INSTANTIATE_TEST_SUITE_P (
    Fixtures, LegacyStates,
    ::testing::Values (
        LegacyCase { "single_pedal_profile3",
                     R"(<PARAM id="pedalProfile" value="3"/><PARAM id="pedalMix" value="0.4"/><PARAM id="tone" value="-0.5"/>)",
                     { { "p1On", 0 }, { "p2On", 0 }, { "p3On", 1 }, { "p4On", 0 }, { "p3Mix", 0.4f }, { "p3Tone", 0.25f } } },
        LegacyCase { "single_pedal_tone_only",
                     R"(<PARAM id="tone" value="1.0"/>)",
                     { { "p1On", 1 }, { "p2On", 0 }, { "p1Mix", 0 }, { "p1Tone", 1 } } },
        LegacyCase { "single_pedal_profile7",
                     R"(<PARAM id="pedalProfile" value="7"/><PARAM id="tone" value="0.2"/>)",
                     { { "p4On", 1 }, { "p1On", 0 }, { "p4Low", 0.6f }, { "p4High", 0.6f }, { "p4Mix", 0 } } },
        LegacyCase { "single_pedal_profile0",
                     R"(<PARAM id="pedalProfile" value="0"/>)",
                     { { "p1On", 1 }, { "p1Tone", 0.5f }, { "p1Mix", 0 } } },
        LegacyCase { "has_p1On_not_upgraded",
                     R"(<PARAM id="p1On" value="0"/><PARAM id="p2On" value="0"/><PARAM id="pedalProfile" value="3"/><PARAM id="pedalMix" value="0.9"/>)",
                     { { "p1On", 0 }, { "p3On", 0 }, { "p3Mix", 0.66f } } },
        LegacyCase { "board_code_2400",
                     R"(<PARAM id="pedalBoard" value="2400"/>)",
                     { { "pedalChain", 6 }, { "pedalBoard", 6 }, { "pedalSlots", 0 } } },
        LegacyCase { "slots_code",
                     R"(<PARAM id="pedalSlots" value="57"/>)", // digits 2, 1, 2: Rivuv, Dariva, (Rivuv again: empty)
                     { { "pedalChain", 2 + (1 << 4) }, { "pedalSlots", 2 + 1 * 5 }, { "pedalBoard", 2 + 1 * 7 } } },
        LegacyCase { "order_index_with_switches",
                     R"(<PARAM id="p1On" value="0"/><PARAM id="p2On" value="1"/><PARAM id="p3On" value="0"/><PARAM id="p4On" value="1"/><PARAM id="pedalOrder" value="0"/>)",
                     { { "pedalChain", 66 }, { "pedalBoard", 30 }, { "pedalSlots", 22 } } },
        LegacyCase { "order_index_reversed",
                     R"(<PARAM id="p1On" value="1"/><PARAM id="p2On" value="1"/><PARAM id="p3On" value="1"/><PARAM id="p4On" value="1"/><PARAM id="pedalOrder" value="23"/>)",
                     { { "pedalChain", 4 + (3 << 4) + (2 << 8) + (1 << 12) } } },
        LegacyCase { "no_pedal_switched_on",
                     R"(<PARAM id="p1On" value="0"/><PARAM id="pedalOrder" value="5"/>)",
                     { { "pedalChain", 1 }, { "pedalBoard", 1 }, { "pedalSlots", 1 } } },
        LegacyCase { "fifth_chamber_type",
                     R"(<PARAM id="p1On" value="0"/><PARAM id="fx2Type" value="4"/>)",
                     { { "fx2Type", 2 }, { "fx2Shimmer", 1 } } },
        LegacyCase { "fifth_chamber_type_with_shimmer_off",
                     R"(<PARAM id="p1On" value="0"/><PARAM id="fx2Type" value="4"/><PARAM id="fx2Shimmer" value="0"/>)",
                     { { "fx2Type", 2 }, { "fx2Shimmer", 0 } } },
        LegacyCase { "no_effects_mode_values",
                     R"(<PARAM id="p1On" value="0"/>)",
                     { { "fxStereo", 0 }, { "fxEchoStereo", 0 }, { "fxChamberStereo", 0 }, { "fx1Sync", 0 }, { "fx1PingPong", 1 } } }),
    [] (const auto& info) { return std::string (info.param.name); });

// A state without some parameters leaves those parameters as they were.
TEST (State, MissingParametersKeepTheirCurrentValues)
{
    KELPWIREAudioProcessor p;
    setPlain (p, "input", 5.0f);
    setPlain (p, "fx3b1k", -4.0f);
    load (p, chunkFromXml (R"(<PARAMS><PARAM id="output" value="-3"/><PARAM id="p1On" value="1"/></PARAMS>)"));
    EXPECT_NEAR (plain (p, "output"), -3.0f, 1.0e-5f);
    EXPECT_NEAR (plain (p, "input"), 5.0f, 1.0e-5f);
    EXPECT_NEAR (plain (p, "fx3b1k"), -4.0f, 1.0e-5f);
}

// Values that are no numbers keep the current value; out-of-range numbers are
// limited by their parameters; of duplicated children the first counts.
TEST (State, BadValuesInAnAcceptedState)
{
    KELPWIREAudioProcessor p;
    setPlain (p, "input", 2.0f);
    setPlain (p, "output", 1.0f);
    setPlain (p, "pre", -1.0f);
    load (p, chunkFromXml (R"(<PARAMS>
        <PARAM id="p1On" value="1"/>
        <PARAM id="input" value="nan"/>
        <PARAM id="output" value="banana"/>
        <PARAM id="pre" value="inf"/>
        <PARAM id="gate" value="1e30"/>
        <PARAM id="eq_low" value="-1e30"/>
        <PARAM id="eq_mid" value="3"/>
        <PARAM id="eq_mid" value="-9"/>
        <PARAM id="pedalChain" value="999999"/>
        </PARAMS>)"));
    EXPECT_NEAR (plain (p, "input"), 2.0f, 1.0e-5f);
    EXPECT_NEAR (plain (p, "output"), 1.0f, 1.0e-5f);
    EXPECT_NEAR (plain (p, "pre"), -1.0f, 1.0e-5f);
    EXPECT_NEAR (plain (p, "gate"), 0.0f, 1.0e-5f);
    EXPECT_NEAR (plain (p, "eq_low"), -12.0f, 1.0e-5f);
    EXPECT_NEAR (plain (p, "eq_mid"), 3.0f, 1.0e-5f);
    EXPECT_NEAR (plain (p, "pedalChain"), 65535.0f, 1.0e-5f);
    for (const auto& [id, value] : snapshot (p))
        EXPECT_TRUE (std::isfinite (value)) << id;
}

// Chunks that are no state of ours change nothing at all.
TEST (State, RejectedChunksChangeNothing)
{
    KELPWIREAudioProcessor p;
    setPlain (p, "input", 4.0f);
    const auto before = snapshot (p);

    std::vector<juce::MemoryBlock> chunks;
    chunks.emplace_back(); // empty
    {
        juce::MemoryBlock random (4096);
        std::mt19937 rng (5);
        for (size_t i = 0; i < random.getSize(); ++i)
            random[i] = static_cast<char> (rng());
        chunks.push_back (random);
    }
    chunks.push_back (chunkFromXml (R"(<OTHER><PARAM id="input" value="-10"/></OTHER>)")); // wrong root
    {
        auto truncated = chunkFromXml (R"(<PARAMS><PARAM id="input" value="-10"/><PARAM id="output" value="5"/></PARAMS>)");
        truncated.setSize (truncated.getSize() - 20);
        chunks.push_back (truncated);
    }
    {
        // (Long texts are built in a std::string: appending to a juce::String
        // copies it every time.)
        std::string deep = "<PARAMS>";
        for (int i = 0; i < 100000; ++i)
            deep += "<a>";
        chunks.push_back (xmlChunkFromText (juce::String (deep)));
    }
    // Markup that used to hide nesting from the depth check: "/>" inside
    // attribute values, close tags inside CDATA and comments (the first of
    // these, at 485 KB, overflowed the parser's stack).
    for (const char* open : { "<a v=\"/>\">", "<a><![CDATA[</a>]]>", "<a><!-- </a> -->" })
    {
        std::string deep = "<PARAMS>";
        for (int i = 0; i < 40000; ++i)
            deep += open;
        chunks.push_back (xmlChunkFromText (juce::String (deep)));
    }
    {
        // Far more elements than any state holds.
        std::string many = "<PARAMS>";
        for (int i = 0; i < 200000; ++i)
            many += "<PARAM id=\"input\" value=\"-10\"/>";
        chunks.push_back (xmlChunkFromText (juce::String (many + "</PARAMS>")));
    }
    {
        juce::MemoryBlock lying;
        const juce::uint32 header[2] = { 0x21324356, 0x7fffffff }; // claims two gigabytes
        lying.append (header, sizeof (header));
        lying.append ("<PARAMS><PARAM id=\"input\" va", 29);
        chunks.push_back (lying);
    }

    for (size_t i = 0; i < chunks.size(); ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        load (p, chunks[i]);
        EXPECT_EQ (snapshot (p), before) << "chunk " << i;
        // Refused before parsing: far below the seconds the parser took.
        EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (2)) << "chunk " << i;
    }
}

// The largest state accepted, every PARAM repeated: the first of each id
// counts, and the load takes one pass over the children.
TEST (State, ManyRepeatedParamsLoadOnceEach)
{
    KELPWIREAudioProcessor p;
    std::string text = "<PARAMS>";
    const int count = kelpwire::xml::kStateLimits.maxElements - 1;
    for (int i = 0; i < count; ++i)
        text += std::string ("<PARAM id=\"") + (i % 2 == 0 ? "input" : "output") + "\" value=\"" + (i < 2 ? "5" : "-7") + "\"/>";
    const auto chunk = xmlChunkFromText (juce::String (text + "</PARAMS>"));

    const auto start = std::chrono::steady_clock::now();
    load (p, chunk);
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (2));
    EXPECT_FLOAT_EQ (plain (p, "input"), 5.0f);
    EXPECT_FLOAT_EQ (plain (p, "output"), 5.0f);
    const auto saved = savedXml (p);
    ASSERT_NE (saved, nullptr);
    int inputs = 0;
    for (auto* child : saved->getChildWithTagNameIterator ("PARAM"))
        inputs += child->getStringAttribute ("id") == "input" ? 1 : 0;
    EXPECT_EQ (inputs, 1);
}

// Every distinct attribute name the parser meets goes into the framework's
// shared string pool, whose insert shifts the whole pool: 262,144 names took
// 23 s to load. A chunk of more attributes, or more text, than a state can
// hold is refused before the parser sees it, and changes nothing.
TEST (State, AttributeFloodsAndOversizeChunksAreRefused)
{
    KELPWIREAudioProcessor p;
    setPlain (p, "input", 4.0f);
    p.apvts.state.setProperty ("kelpWireCurrentPresetName", "Before", nullptr);
    const auto before = snapshot (p);

    const auto& limits = kelpwire::xml::kStateLimits;

    struct Case
    {
        const char* what;
        juce::MemoryBlock chunk;
    };
    const Case cases[] = {
        { "262,144 distinct names", attributeFlood (262'144) },
        { "one attribute past the limit", attributeFlood (limits.maxAttributes + 1) },
        { "a preset name of ten million characters",
          xmlChunkFromText ("<PARAMS kelpWireCurrentPresetName=\"" + juce::String::repeatedString ("x", 10'000'000)
                         + "\"><PARAM id=\"input\" value=\"-10\"/></PARAMS>") },
        { "one byte past the size limit",
          xmlChunkFromText ("<PARAMS><PARAM id=\"input\" value=\"-10\"/><!--"
                         + juce::String::repeatedString (" ", static_cast<int> (limits.maxBytes)) + "--></PARAMS>") },
    };
    for (const auto& c : cases)
    {
        load (p, c.chunk);
        EXPECT_EQ (snapshot (p), before) << c.what;
        EXPECT_EQ (p.apvts.state.getProperty ("kelpWireCurrentPresetName").toString(), "Before") << c.what;
    }
}

// What a state may bring into the live tree, and so into every later save:
// the preset name, the custom path, PARAM children of known parameters with
// their id and value, and the bindings. Nothing else survives a load.
TEST (State, OnlyKnownContentIsKeptAndSavedAgain)
{
    KELPWIREAudioProcessor p;
    setPlain (p, "output", 2.0f);
    load (p, chunkFromXml (R"(<PARAMS kelpWireCurrentPresetName="Kept" extra="1">
        <Junk a="1"><PARAM id="input" value="-3"/></Junk>
        <PARAM id="input" value="-6" stray="x"><Child b="2"/></PARAM>
        <PARAM id="noSuchParameter" value="1"/>
        <SOMETHING id="output" value="-5"/>
        <MidiMappings><Binding parameter="input" key="8"/></MidiMappings>
        </PARAMS>)"));
    EXPECT_FLOAT_EQ (plain (p, "input"), -6.0f);
    EXPECT_FLOAT_EQ (plain (p, "output"), 2.0f); // another element with a parameter's id is no PARAM
    ASSERT_EQ (p.midiControlMap.save().getNumChildren(), 1);

    const auto saved = savedXml (p);
    ASSERT_NE (saved, nullptr);
    juce::StringArray rootAttributes;
    for (int i = 0; i < saved->getNumAttributes(); ++i)
        rootAttributes.add (saved->getAttributeName (i));
    rootAttributes.sort (false);
    EXPECT_EQ (rootAttributes.joinIntoString (" "), "boardMigrated customIrPath kelpWireCurrentPresetName");

    int params = 0;
    for (auto* child : saved->getChildIterator())
    {
        if (child->hasTagName ("MidiMappings"))
        {
            EXPECT_EQ (child, saved->getChildElement (saved->getNumChildElements() - 1)) << "written last";
            continue;
        }
        ++params;
        EXPECT_TRUE (child->hasTagName ("PARAM")) << child->getTagName();
        EXPECT_NE (p.apvts.getParameter (child->getStringAttribute ("id")), nullptr) << child->getStringAttribute ("id");
        EXPECT_EQ (child->getNumAttributes(), 2) << child->getStringAttribute ("id");
        EXPECT_EQ (child->getNumChildElements(), 0) << child->getStringAttribute ("id");
    }
    EXPECT_EQ (params, p.getParameters().size());

    // The largest flood a chunk may hold loads, and none of it is kept.
    load (p, attributeFlood (kelpwire::xml::kStateLimits.maxAttributes));
    EXPECT_FLOAT_EQ (plain (p, "input"), -10.0f);
    const auto afterFlood = savedXml (p);
    ASSERT_NE (afterFlood, nullptr);
    EXPECT_EQ (afterFlood->getNumChildElements(), saved->getNumChildElements());
    for (auto* child : afterFlood->getChildWithTagNameIterator ("PARAM"))
        EXPECT_EQ (child->getNumAttributes(), 2) << child->getStringAttribute ("id");
}

// A name or path longer than any real one is bounded where the state is
// read (a ten-million-character name took 10.7 s and 1.6 GB to show): the
// name is cut to 255 characters, a path longer than 4096 is dropped. Quotes
// in single-quoted values grow sixfold when written again, so unbounded,
// an accepted chunk could save one too large to load.
TEST (State, LongNamesAndPathsAreBounded)
{
    KELPWIREAudioProcessor p;
    const auto quotes = juce::String::repeatedString ("\"", 100'000);
    load (p, xmlChunkFromText ("<PARAMS kelpWireCurrentPresetName='" + quotes + "' customIrPath='/"
                            + juce::String::repeatedString ("d", 5000) + "'><PARAM id=\"input\" value=\"-6\"/></PARAMS>"));
    EXPECT_FLOAT_EQ (plain (p, "input"), -6.0f);
    EXPECT_EQ (p.apvts.state.getProperty ("kelpWireCurrentPresetName").toString(), quotes.substring (0, 255));
    EXPECT_EQ (p.getCustomIrPath(), "");

    juce::MemoryBlock chunk;
    p.getStateInformation (chunk);
    KELPWIREAudioProcessor reloaded;
    load (reloaded, chunk);
    EXPECT_FLOAT_EQ (plain (reloaded, "input"), -6.0f);
    EXPECT_EQ (reloaded.apvts.state.getProperty ("kelpWireCurrentPresetName").toString(), quotes.substring (0, 255));
}

// The largest state the plug-in writes (every MIDI target bound, the longest
// name and path, all of quotes and ampersands that grow when escaped) stays
// far within the chunk limits, so every saved state loads again.
TEST (State, TheLargestSavedStateIsFarWithinTheLimits)
{
    KELPWIREAudioProcessor p;
    setPlain (p, "pedalChain", 0x4321); // four pedals: every slot target can be bound
    juce::ValueTree bindings ("MidiMappings");
    for (int i = 0; i < p.midiControlMap.targetCount; ++i)
    {
        juce::ValueTree binding ("Binding");
        binding.setProperty ("parameter", p.midiControlMap.entries[static_cast<size_t> (i)].id, nullptr);
        binding.setProperty ("key", 0x3F00 + 1 + i % 128, nullptr); // the longest keys
        bindings.appendChild (binding, nullptr);
    }
    p.midiControlMap.restore (bindings);
    ASSERT_GE (p.midiControlMap.save().getNumChildren(), 100);
    p.apvts.state.setProperty ("kelpWireCurrentPresetName", juce::String::repeatedString ("\"", 255), nullptr);
    p.setCustomIrPath ("/" + juce::String::repeatedString ("&", 4095));

    const auto saved = savedXml (p);
    ASSERT_NE (saved, nullptr);
    const auto text = saved->toString();
    int elements = 0, attributes = 0;
    std::vector<const juce::XmlElement*> pending { saved.get() };
    while (! pending.empty())
    {
        const auto* element = pending.back();
        pending.pop_back();
        ++elements;
        attributes += element->getNumAttributes();
        for (auto* child : element->getChildIterator())
            pending.push_back (child);
    }
    const auto& limits = kelpwire::xml::kStateLimits;
    EXPECT_LT (text.getNumBytesAsUTF8(), limits.maxBytes / 8);
    EXPECT_LT (elements, limits.maxElements / 8);
    EXPECT_LT (attributes, limits.maxAttributes / 8);
    EXPECT_TRUE (kelpwire::xml::isPlainXmlWithin (text));
}

// Arbitrary damage to real states: every load either applies or is refused,
// never crashes and never leaves a parameter out of range or non-finite.
TEST (State, MutatedStatesNeverBreakTheProcessor)
{
    KELPWIREAudioProcessor source;
    setPlain (source, "p6On", 1.0f);
    juce::MemoryBlock seed;
    source.getStateInformation (seed);
    const auto legacy = chunkFromXml (R"(<PARAMS><PARAM id="pedalProfile" value="3"/><PARAM id="fx2Type" value="4"/><PARAM id="pedalBoard" value="100"/></PARAMS>)");

    KELPWIREAudioProcessor target;
    std::mt19937 rng (42);
    // The framework's XML parser asserts on names it cannot represent, then copes.
    kelpwire::test::ScopedToleratedAssertions parserNotices { "juce_XmlElement.cpp" };
    for (int iteration = 0; iteration < 300; ++iteration)
    {
        auto chunk = (iteration % 2 == 0) ? seed : legacy;
        const int edits = 1 + static_cast<int> (rng() % 8);
        for (int e = 0; e < edits && chunk.getSize() > 0; ++e)
        {
            const auto at = rng() % chunk.getSize();
            switch (rng() % 3)
            {
                case 0: chunk[at] = static_cast<char> (rng()); break;
                case 1: chunk.setSize (at); break;
                default: chunk[at] = "<>\"=/ 09.-e"[rng() % 11]; break;
            }
        }
        load (target, chunk);
    }
    for (auto* parameter : target.getParameters())
    {
        const float v = parameter->getValue();
        EXPECT_TRUE (std::isfinite (v) && v >= 0.0f && v <= 1.0f) << parameter->getName (64);
    }
}
} // namespace

namespace
{
// A processor the way a host plays it while it loads a state from its message
// thread (this one): an audio thread processes 128-sample blocks of a held
// note as fast as it can, and notes whether it ever saw a preset dip asked
// for. The audio thread can be paused, as a host stops calling it.
struct Playing
{
    KELPWIREAudioProcessor p;
    std::atomic<bool> stop { false }, pause { false }, paused { false }, sawDip { false };
    std::atomic<int> blocks { 0 };
    std::function<void()> betweenBlocks; // audio thread, set before start()
    std::thread audio;

    Playing()
    {
        // This audio thread is no real-time one: on a busy machine it may
        // pause longer than a host's would, which the processor would take
        // for the audio stopping.
        p.audioStoppedMs = p.stateLoadWaitMs = p.stateLoadStallMs = 10000.0;
        p.prepareToPlay (48000.0, 128);
    }

    void start()
    {
        audio = std::thread ([this]
        {
            juce::AudioBuffer<float> buffer (2, 128);
            juce::MidiBuffer midi;
            long long t = 0;
            while (! stop.load())
            {
                if (pause.load())
                {
                    paused = true;
                    std::this_thread::yield();
                    continue;
                }
                for (int i = 0; i < 128; ++i, ++t)
                    for (int ch = 0; ch < 2; ++ch)
                        buffer.setSample (ch, i, 0.125f * std::sin (0.0144f * static_cast<float> (t)));
                p.processBlock (buffer, midi);
                if (p.presetStep.load() != KELPWIREAudioProcessor::presetNone)
                    sawDip = true;
                ++blocks;
                if (betweenBlocks)
                    betweenBlocks();
            }
        });
        waitForBlocks (16);
    }

    void waitForBlocks (int count)
    {
        const int target = blocks.load() + count;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (10);
        while (blocks.load() < target && std::chrono::steady_clock::now() < end)
            std::this_thread::yield();
        ASSERT_GE (blocks.load(), target) << "the audio thread stopped";
    }

    ~Playing()
    {
        stop = true;
        if (audio.joinable())
            audio.join();
        p.releaseResources();
    }
};

juce::MemoryBlock inputState (float inputDb)
{
    return chunkFromXml ("<PARAMS><PARAM id=\"input\" value=\"" + juce::String (inputDb) + "\"/></PARAMS>");
}
} // namespace

// While the audio runs, a loaded state waits for the preset dip's silence and
// is applied there, all of it before the call returns.
TEST (StateWhilePlaying, AppliedAtTheBottomOfTheDipBeforeReturning)
{
    Playing s;
    s.start();
    load (s.p, inputState (-7.0f));
    EXPECT_EQ (plain (s.p, "input"), -7.0f);
    EXPECT_TRUE (s.sawDip.load());
    // The audio thread takes the state up and fades in.
    s.waitForBlocks (64);
    EXPECT_EQ (s.p.presetStep.load(), KELPWIREAudioProcessor::presetNone);
}

// A chunk the processor refuses changes nothing and asks for no dip.
TEST (StateWhilePlaying, ARefusedChunkAsksForNoDip)
{
    Playing s;
    s.start();
    const auto before = snapshot (s.p);
    load (s.p, chunkFromXml (R"(<OTHER><PARAM id="input" value="-10"/></OTHER>)"));
    s.waitForBlocks (32); // longer than a dip's fade would take to be seen
    EXPECT_EQ (snapshot (s.p), before);
    EXPECT_FALSE (s.sawDip.load());
}

// A window preset still waiting for its dip is superseded by the state: it is
// never applied, whatever the change-flag timer does afterwards.
TEST (StateWhilePlaying, SupersedesAWaitingWindowPreset)
{
    Playing s;
    s.start();
    auto preset = juce::ValueTree::fromXml (*juce::parseXML (R"(<PARAMS><PARAM id="input" value="-3"/></PARAMS>)"));
    s.p.applyPreset (preset, "Waiting");
    EXPECT_NE (s.p.presetStep.load(), KELPWIREAudioProcessor::presetNone);
    load (s.p, inputState (-7.0f));
    EXPECT_EQ (plain (s.p, "input"), -7.0f);
    for (int poll = 0; poll < 20; ++poll)
    {
        s.p.pollChangeFlags();
        s.waitForBlocks (4);
    }
    EXPECT_EQ (plain (s.p, "input"), -7.0f);
    EXPECT_EQ (s.p.presetStep.load(), KELPWIREAudioProcessor::presetNone);
}

// The audio stops (the host no longer calls the processor) just before the
// load: the load does not wait for a dip that cannot come (the processor's
// own times, as in a host: it gives up after 40 ms without a block); it
// applies, and the dip it asked for is released.
TEST (StateWhilePlaying, TheAudioStoppingLetsTheLoadApplyAtOnce)
{
    Playing s;
    s.p.audioStoppedMs = 200.0; // as in a host
    s.p.stateLoadWaitMs = 150.0;
    s.p.stateLoadStallMs = 40.0;
    s.start();
    s.pause = true;
    while (! s.paused.load())
        std::this_thread::yield();
    const auto start = std::chrono::steady_clock::now();
    load (s.p, inputState (-7.0f));
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (2));
    EXPECT_EQ (plain (s.p, "input"), -7.0f);
    EXPECT_EQ (s.p.presetStep.load(), KELPWIREAudioProcessor::presetNone);
}

// A host that loads a state from its audio thread, between two blocks: the
// state applies at once, with no dip and no wait.
TEST (StateWhilePlaying, FromTheAudioThreadAppliesAtOnce)
{
    Playing s;
    const auto chunk = inputState (-7.0f);
    std::atomic<int> calls { 0 };
    s.betweenBlocks = [&]
    {
        if (calls++ == 32)
            load (s.p, chunk);
    };
    s.start();
    while (calls.load() < 40)
        std::this_thread::yield();
    EXPECT_EQ (plain (s.p, "input"), -7.0f);
    EXPECT_FALSE (s.sawDip.load());
}
