// The parameter table: count, order, IDs, names, kinds, ranges, defaults and
// texts, against a table written out here.
#include "layout_defaults_processor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Each value names the JUCE parameter class that the layout test's dynamic_cast must find; Float,
// Bool, Int and Choice map to the matching AudioParameter types.
enum class Kind
{
    Float,
    Bool,
    Int,
    Choice
};

// One expected row of the table. The helpers below and the fx2Type row fill it by position, so
// reordering the members would silently shift ranges into defaults. Numbers are plain values, not
// normalised ones.
struct Expected
{
    const char* id;
    const char* name;
    Kind kind;
    float low = 0.0f;
    float high = 1.0f;
    // JUCE takes an interval of 0 as a continuous range without snapping, which is what the K rows
    // expect.
    float interval = 0.0f;
    float defaultValue = 0.0f;
};

// The base form for Float rows; K and Band below are shorthands that end here, so a change reaches
// their rows too.
constexpr Expected F (const char* id, const char* name, float low, float high, float interval, float def)
{
    return { id, name, Kind::Float, low, high, interval, def };
}
constexpr Expected K (const char* id, const char* name, float def) { return F (id, name, 0.0f, 1.0f, 0.0f, def); }
// A switch is described as a range 0 .. 1 with step 1, so its row passes through the same range
// checks as a numeric one.
constexpr Expected B (const char* id, const char* name, bool def) { return { id, name, Kind::Bool, 0, 1, 1, def ? 1.0f : 0.0f }; }
// Whole-number parameters expect a step of 1. The casts are needed because brace initialisation
// rejects narrowing a non-constant int to float.
constexpr Expected I (const char* id, const char* name, int low, int high, int def)
{
    return { id, name, Kind::Int, (float) low, (float) high, 1.0f, (float) def };
}
constexpr Expected Band (const char* id, const char* name) { return F (id, name, -12.0f, 12.0f, 0.1f, 0.0f); }

// The row index is the parameter index, so inserting or moving a row changes what the test demands
// of every later position. The group comments count from 1: "uiPage" is position 25 and sits at
// index 24. "fx2Type" is written out in full because no helper covers Kind::Choice; its range 0 ..
// 3 is the index into four texts and its default is index 1.
const Expected kTable[] = {
    F ("input", "Input", -24, 24, 0.01f, 0),
    F ("pre", "Pre", -24, 12, 0.01f, 0),
    B ("gatebypass", "Gate Bypass", false),
    F ("gate", "Gate", -100, 0, 0.01f, -66.6f),
    F ("tone", "Tone", -1, 1, 0.001f, 0),
    B ("stereo", "Stereo", false),
    B ("pedalbypass", "Pedal Bypass", false),
    B ("ampbypass", "Amp Bypass", false),
    B ("ampBank", "Channel", true),
    F ("eq_low", "Low", -12, 12, 0.01f, 0),
    F ("eq_mid", "Mid", -12, 12, 0.01f, 0),
    F ("eq_high", "High", -12, 12, 0.01f, 0),
    F ("tight", "Tight", 0, 1, 0.0001f, 0),
    F ("tame", "Tame", 0, 1, 0.0001f, 0),
    F ("presence", "Presence", -12, 12, 0.01f, 0),
    F ("depth", "Depth", 0, 1, 0.0001f, 0.5f),
    F ("pedalMix", "Pedal Mix", 0, 1, 0.0001f, 0.3f),
    F ("output", "Output", -24, 24, 0.01f, 0),
    F ("ampProfile", "Gain", 1, 9, 0.001f, 6),
    I ("pedalProfile", "Pedal Profile", 1, 4, 1),
    I ("irChoice", "IR Choice", 1, 4, 1),
    B ("irenable", "IR Enable", true),
    B ("bypass", "Bypass", false),
    B ("fxbypass", "FX Bypass", false),
    // 25 .. 72: the board registration
    I ("uiPage", "Page", 0, 2, 1),
    I ("pedalOrder", "Pedal Order", 0, 23, 0),
    B ("p1On", "Dariva On", false),
    K ("p1Drive", "Dariva Drive", 0.5f),
    K ("p1Tone", "Dariva Tone", 0.5f),
    K ("p1Level", "Dariva Level", 0.75f),
    K ("p1Mix", "Dariva Mix", 0.66f),
    B ("p1Mode", "Dariva Focus", false),
    B ("p2On", "Rivuv On", false),
    K ("p2Dist", "Rivuv Dist", 0.5f),
    K ("p2Tone", "Rivuv Tone", 0.5f),
    K ("p2Level", "Rivuv Level", 0.75f),
    K ("p2Mix", "Rivuv Mix", 0.66f),
    B ("p2Mode", "Rivuv Orange", false),
    B ("p3On", "Durod On", false),
    K ("p3Fuzz", "Durod Fuzz", 0.5f),
    K ("p3Tone", "Durod Tone", 0.5f),
    K ("p3Burn", "Durod Burn", 0.0f),
    K ("p3Mix", "Durod Mix", 0.66f),
    B ("p3Mode", "Durod Square", false),
    B ("p4On", "Zired On", false),
    K ("p4Dist", "Zired Nuke", 0.5f),
    K ("p4Low", "Zired Low", 0.5f),
    K ("p4High", "Zired High", 0.5f),
    K ("p4Level", "Zired Level", 0.75f),
    K ("p4Mix", "Zired Mix", 0.66f),
    B ("p4Mode", "Zired Crush", false),
    B ("fx1On", "Echo On", false),
    K ("fx1Time", "Echo Time", 0.35f),
    K ("fx1Feedback", "Echo Feedback", 0.35f),
    K ("fx1Tone", "Echo Tone", 0.5f),
    K ("fx1Mix", "Echo Mix", 0.3f),
    B ("fx2On", "Chamber On", false),
    K ("fx2Decay", "Chamber Decay", 0.5f),
    K ("fx2Tone", "Chamber Tone", 0.5f),
    K ("fx2Blend", "Chamber Blend", 0.5f),
    { "fx2Type", "Chamber Type", Kind::Choice, 0, 3, 1, 1 },
    B ("fx3On", "Contour On", false),
    Band ("fx3b31", "EQ 31 Hz"),
    Band ("fx3b62", "EQ 62 Hz"),
    Band ("fx3b125", "EQ 125 Hz"),
    Band ("fx3b250", "EQ 250 Hz"),
    Band ("fx3b500", "EQ 500 Hz"),
    Band ("fx3b1k", "EQ 1 kHz"),
    Band ("fx3b2k", "EQ 2 kHz"),
    Band ("fx3b4k", "EQ 4 kHz"),
    Band ("fx3b8k", "EQ 8 kHz"),
    Band ("fx3b16k", "EQ 16 kHz"),
    // 73 .. 75
    I ("transpose", "Transpose", -12, 12, 0),
    B ("transposeon", "Transpose On", false),
    I ("pedalSlots", "Pedal Slots", 0, 624, 1),
    // 76 .. 86
    I ("pedalBoard", "Pedal Board", 0, 2400, 1),
    B ("p5On", "Grimmock On", false),
    K ("p5Drive", "Grimmock Drive", 0.5f),
    K ("p5Tone", "Grimmock Tone", 0.5f),
    K ("p5Level", "Grimmock Level", 0.75f),
    B ("p6On", "RZ-4 On", false),
    K ("p6Drive", "RZ-4 Drive", 0.5f),
    K ("p6Tone", "RZ-4 Tone", 0.5f),
    K ("p6Level", "RZ-4 Level", 0.75f),
    K ("p6Bass", "RZ-4 100Hz", 0.5f),
    B ("p6Push", "RZ-4 Push", false),
    // 87 .. 94
    I ("pedalChain", "Pedal Chain", 0, 65535, 1),
    B ("p7On", "Zoroz On", false),
    K ("p7Loudness", "Zoroz Loudness", 0.75f),
    K ("p7Filter", "Zoroz Filter", 0.5f),
    K ("p7Sustain", "Zoroz Sustain", 0.5f),
    K ("p7Mix", "Zoroz Mix", 0.66f),
    B ("p7Crunch", "Zoroz Crunch", false),
    B ("p7Scoop", "Zoroz Scoop", true),
    // 95 .. 100
    B ("fxStereo", "Stereo FX", true),
    B ("fxEchoStereo", "Echo Stereo", true),
    B ("fxChamberStereo", "Chamber Stereo", true),
    B ("fx1Sync", "Echo Sync", false),
    B ("fx1PingPong", "Echo Ping Pong", true),
    B ("fx2Shimmer", "Chamber Shimmer", false),
};

// Walks the processor's parameters and the table in step, comparing by position. A parameter that
// was moved, renamed or given another range therefore fails at its own place in the list.
TEST (ParameterLayout, HundredParametersInTheirFixedOrderWithRangesAndDefaults)
{
    LayoutDefaultsProcessor processor;
    const auto& params = processor.getParameters();
    // Both sizes must be fatal checks: the loop runs to params.size() and indexes kTable with the
    // same number, so a longer parameter list would read past the end of the table.
    ASSERT_EQ (std::size (kTable), 100u);
    ASSERT_EQ (params.size(), 100);

    for (int i = 0; i < params.size(); ++i)
    {
        const auto& e = kTable[i];
        // Adds the one-based position and the ID to any failure message inside the loop, matching
        // the counting in the table's group comments.
        SCOPED_TRACE (std::string ("position ") + std::to_string (i + 1) + " " + e.id);
        // getParameters() hands out the general parameter base class; ID, range and plain-value
        // conversion need the ranged class.
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), e.id);
        // 100 is the maximum text length, well above the longest name in the table, so no name is
        // cut before the comparison.
        EXPECT_EQ (p->getName (100), e.name);
        EXPECT_EQ (p->getVersionHint(), 1);
        // Compares pointers: looking up the ID in the value tree state must lead to the very
        // object at this position, not to another one with equal settings.
        EXPECT_EQ (processor.apvts.getParameter (e.id), p);

        const auto& range = p->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, e.low);
        EXPECT_FLOAT_EQ (range.end, e.high);
        EXPECT_FLOAT_EQ (range.interval, e.interval);
        // getDefaultValue() is normalised, so it is converted back before comparing. For "gate",
        // -66.6 in -100 .. 0 is stored as 0.334 and must come back as -66.6.
        EXPECT_FLOAT_EQ (p->convertFrom0to1 (p->getDefaultValue()), e.defaultValue);
        // The value the parameter holds after construction is its default.
        EXPECT_FLOAT_EQ (p->getValue(), p->getDefaultValue());

        switch (e.kind)
        {
            case Kind::Float:
                EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (p), nullptr);
                // "pre" has a curved range, measured by the next test; the other Float parameters
                // must be linear, which is a skew of 1.
                if (std::string (e.id) != "pre")
                {
                    EXPECT_FLOAT_EQ (range.skew, 1.0f);
                }
                break;
            case Kind::Bool: EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (p), nullptr); break;
            case Kind::Int: EXPECT_NE (dynamic_cast<juce::AudioParameterInt*> (p), nullptr); break;
            case Kind::Choice:
            {
                auto* choice = dynamic_cast<juce::AudioParameterChoice*> (p);
                // Fatal, because the next line dereferences the pointer.
                ASSERT_NE (choice, nullptr);
                // The order counts as well as the texts, since the value is an index: the table's
                // default of 1 selects "Plate".
                EXPECT_EQ (choice->choices, juce::StringArray ({ "Room", "Plate", "Hall", "Spring" }));
                break;
            }
        }
    }
}

// On a linear range of -24 .. 12 dB the middle would be -6 dB. The skew bends the travel so that
// the middle reads 0 dB while both ends stay put.
TEST (ParameterLayout, PreHasZeroDecibelsAtTheMiddleOfItsTravel)
{
    LayoutDefaultsProcessor processor;
    auto* pre = processor.apvts.getParameter ("pre");
    const struct
    {
        float normalised;
        float db;
    } cases[] = { { 0.0f, -24.0f }, { 0.5f, 0.0f }, { 1.0f, 12.0f } };
    for (const auto& c : cases)
        EXPECT_NEAR (pre->convertFrom0to1 (c.normalised), c.db, 1.0e-3f) << c.normalised;
    EXPECT_NEAR (pre->getNormalisableRange().skew, 1.7095115f, 1.0e-6f);
    // Shows where the skew comes from. 0 dB lies 24 dB above the bottom of a 36 dB span, a
    // proportion of 2/3, and JUCE normalises as proportion to the power of skew; 2/3 to the power
    // 1.7095115 is 0.5.
    EXPECT_NEAR (std::pow (24.0f / 36.0f, 1.7095115f), 0.5f, 1.0e-6f);
}

// Checks the transposition's unit and its signed texts, then that the remaining parameters carry
// no unit label.
TEST (ParameterLayout, OnlyTransposeHasItsOwnUnitAndText)
{
    LayoutDefaultsProcessor processor;
    auto* transpose = processor.apvts.getParameter ("transpose");
    EXPECT_EQ (transpose->getLabel(), "st");
    const struct
    {
        int semitones;
        const char* text;
    } cases[] = { { 12, "+12 st" }, { 5, "+5 st" }, { 0, "0 st" }, { -3, "-3 st" }, { -12, "-12 st" } };
    // getText() expects a normalised value, so the semitones are converted first: 5 in -12 .. 12
    // becomes 17/24, about 0.708, and must read "+5 st". Positive values carry a plus sign, zero
    // has none.
    for (const auto& c : cases)
        EXPECT_EQ (transpose->getText (transpose->convertTo0to1 ((float) c.semitones), 0), c.text);
    // Nothing has set the parameter yet, so the current text is that of its default.
    EXPECT_EQ (transpose->getCurrentValueAsText(), "0 st");

    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p); ranged->getParameterID() != "transpose")
        {
            EXPECT_EQ (ranged->getLabel(), "") << ranged->getParameterID();
        }
}

// Reads the state left by the constructor alone; prepareToPlay() is not called, so the block size
// and sample rate checked below are the initial ones.
TEST (ParameterLayout, StereoEffectSwitchesAreOnAfterConstructionAndNothingIsPrepared)
{
    LayoutDefaultsProcessor processor;
    // getRawParameterValue() gives the atomic holding the plain value, where a switch that is on
    // reads 1.
    for (const char* id : { "fxStereo", "fxEchoStereo", "fxChamberStereo" })
        EXPECT_EQ (processor.apvts.getRawParameterValue (id)->load(), 1.0f) << id;
    EXPECT_EQ (processor.tunerFrequency.load(), 0.0f);
    EXPECT_EQ (processor.inputMeterL.load(), 0.0f);
    EXPECT_EQ (processor.outputMeterR.load(), 0.0f);
    EXPECT_EQ (processor.maxBlockSize, 512);
    EXPECT_EQ (processor.currentSampleRate, 44100.0);
    EXPECT_EQ (processor.lastHostBpm.load(), 120.0);
    EXPECT_EQ (processor.midiControlMap.parameterCount, 100);
    // Beyond the 100 parameters the map has 32 further targets, numbered from 100 upwards; the
    // slot switches used in the block tests are among them.
    EXPECT_EQ (processor.midiControlMap.targetCount, 132);
    // -1 means that no MIDI learn is waiting for a message.
    EXPECT_EQ (processor.midiControlMap.learnTarget.load(), -1);
    EXPECT_FALSE (processor.midiControlMap.mappingsDirty.load());
}

// The processor registers itself for these four parameters only, last of all,
// so construction triggers no follow-up.
TEST (ParameterLayout, ConstructionSetsNoPendingUpdate)
{
    LayoutDefaultsProcessor processor;
    // No messages are dispatched between construction and this line, so an update triggered by the
    // constructor would still show as pending.
    EXPECT_FALSE (processor.isUpdatePending());
    EXPECT_FALSE (processor.amp.isReclaiming());
}
} // namespace
