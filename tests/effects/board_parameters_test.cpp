/*
 * Checks the parameter registration of the pedal board against a hand-written table, through a
 * real JUCE parameter tree. The three add functions fill one layout, the tree built from it hands
 * the parameters to a stub processor, and the tests read them back from that processor or by ID
 * from the tree. Table rows and registered parameters are compared by position, so the call order
 * of the add functions matters as much as their contents. Further tests cover the size of each
 * group, the two default codes and the way values snap when they are set.
 */
#include "effects/BoardParameters.h"
#include "effects/PedalChainCodes.h"

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace
{
// Just enough of a processor to hold a parameter tree.
class HostProcessor : public juce::AudioProcessor
{
public:
    const juce::String getName() const override { return "host"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};

// Selects which parameter class, and for floats which step size, a table row must have. Knobs and
// bands are both float parameters; only the interval tells them apart.
enum class Kind
{
    knob,
    toggle,
    integer,
    choice,
    band
};

// One row of the table. The default, minimum and maximum are in the parameter's own units, not
// normalised, so a band centred at 0 dB has 0 here although its normalised default is 0.5.
struct Expected
{
    Kind kind;
    const char* id;
    const char* name;
    float def;
    // These two defaults fit knobs and toggles, so only integer, choice and band rows spell out a
    // range.
    float min = 0.0f;
    float max = 1.0f;
};

// The registration, written out in full in the order the three functions
// are called by the plug-in: board, then the two newer pedal groups.
const std::vector<Expected>& expectedParameters()
{
    // Row i is compared with the processor's parameter i, so a new parameter needs its row at the
    // exact place of its registration; a row in the wrong place makes the ones after it fail too.
    static const std::vector<Expected> table {
        { Kind::integer, "uiPage", "Page", 1, 0, 2 },
        { Kind::integer, "pedalOrder", "Pedal Order", 0, 0, 23 },
        { Kind::toggle, "p1On", "Dariva On", 0 },
        { Kind::knob, "p1Drive", "Dariva Drive", 0.5f },
        { Kind::knob, "p1Tone", "Dariva Tone", 0.5f },
        { Kind::knob, "p1Level", "Dariva Level", 0.75f },
        { Kind::knob, "p1Mix", "Dariva Mix", 0.66f },
        { Kind::toggle, "p1Mode", "Dariva Focus", 0 },
        { Kind::toggle, "p2On", "Rivuv On", 0 },
        { Kind::knob, "p2Dist", "Rivuv Dist", 0.5f },
        { Kind::knob, "p2Tone", "Rivuv Tone", 0.5f },
        { Kind::knob, "p2Level", "Rivuv Level", 0.75f },
        { Kind::knob, "p2Mix", "Rivuv Mix", 0.66f },
        { Kind::toggle, "p2Mode", "Rivuv Orange", 0 },
        { Kind::toggle, "p3On", "Durod On", 0 },
        { Kind::knob, "p3Fuzz", "Durod Fuzz", 0.5f },
        { Kind::knob, "p3Tone", "Durod Tone", 0.5f },
        { Kind::knob, "p3Burn", "Durod Burn", 0.0f },
        { Kind::knob, "p3Mix", "Durod Mix", 0.66f },
        { Kind::toggle, "p3Mode", "Durod Square", 0 },
        { Kind::toggle, "p4On", "Zired On", 0 },
        { Kind::knob, "p4Dist", "Zired Nuke", 0.5f },
        { Kind::knob, "p4Low", "Zired Low", 0.5f },
        { Kind::knob, "p4High", "Zired High", 0.5f },
        { Kind::knob, "p4Level", "Zired Level", 0.75f },
        { Kind::knob, "p4Mix", "Zired Mix", 0.66f },
        { Kind::toggle, "p4Mode", "Zired Crush", 0 },
        { Kind::toggle, "fx1On", "Echo On", 0 },
        { Kind::knob, "fx1Time", "Echo Time", 0.35f },
        { Kind::knob, "fx1Feedback", "Echo Feedback", 0.35f },
        { Kind::knob, "fx1Tone", "Echo Tone", 0.5f },
        { Kind::knob, "fx1Mix", "Echo Mix", 0.3f },
        { Kind::toggle, "fx2On", "Chamber On", 0 },
        { Kind::knob, "fx2Decay", "Chamber Decay", 0.5f },
        { Kind::knob, "fx2Tone", "Chamber Tone", 0.5f },
        { Kind::knob, "fx2Blend", "Chamber Blend", 0.5f },
        { Kind::choice, "fx2Type", "Chamber Type", 1, 0, 3 },
        { Kind::toggle, "fx3On", "Contour On", 0 },
        { Kind::band, "fx3b31", "EQ 31 Hz", 0, -12, 12 },
        { Kind::band, "fx3b62", "EQ 62 Hz", 0, -12, 12 },
        { Kind::band, "fx3b125", "EQ 125 Hz", 0, -12, 12 },
        { Kind::band, "fx3b250", "EQ 250 Hz", 0, -12, 12 },
        { Kind::band, "fx3b500", "EQ 500 Hz", 0, -12, 12 },
        { Kind::band, "fx3b1k", "EQ 1 kHz", 0, -12, 12 },
        { Kind::band, "fx3b2k", "EQ 2 kHz", 0, -12, 12 },
        { Kind::band, "fx3b4k", "EQ 4 kHz", 0, -12, 12 },
        { Kind::band, "fx3b8k", "EQ 8 kHz", 0, -12, 12 },
        { Kind::band, "fx3b16k", "EQ 16 kHz", 0, -12, 12 },
        // addZelPedalParameters
        { Kind::integer, "pedalBoard", "Pedal Board", 1, 0, 2400 },
        { Kind::toggle, "p5On", "Grimmock On", 0 },
        { Kind::knob, "p5Drive", "Grimmock Drive", 0.5f },
        { Kind::knob, "p5Tone", "Grimmock Tone", 0.5f },
        { Kind::knob, "p5Level", "Grimmock Level", 0.75f },
        { Kind::toggle, "p6On", "RZ-4 On", 0 },
        { Kind::knob, "p6Drive", "RZ-4 Drive", 0.5f },
        { Kind::knob, "p6Tone", "RZ-4 Tone", 0.5f },
        { Kind::knob, "p6Level", "RZ-4 Level", 0.75f },
        { Kind::knob, "p6Bass", "RZ-4 100Hz", 0.5f },
        { Kind::toggle, "p6Push", "RZ-4 Push", 0 },
        // addZorozParameters
        { Kind::integer, "pedalChain", "Pedal Chain", 1, 0, 65535 },
        { Kind::toggle, "p7On", "Zoroz On", 0 },
        { Kind::knob, "p7Loudness", "Zoroz Loudness", 0.75f },
        { Kind::knob, "p7Filter", "Zoroz Filter", 0.5f },
        { Kind::knob, "p7Sustain", "Zoroz Sustain", 0.5f },
        { Kind::knob, "p7Mix", "Zoroz Mix", 0.66f },
        { Kind::toggle, "p7Crunch", "Zoroz Crunch", 0 },
        { Kind::toggle, "p7Scoop", "Zoroz Scoop", 1 },
    };
    return table;
}

// The tree keeps a reference to the processor, so the processor is declared first: it is built
// before the tree and destroyed after it.
struct Registered
{
    HostProcessor processor;
    // Held by pointer because the tree takes its layout at construction, and the layout is only
    // filled in the constructor body.
    std::unique_ptr<juce::AudioProcessorValueTreeState> tree;

    Registered()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        gravik::dsp::addBoardParameters (layout);
        gravik::dsp::addZelPedalParameters (layout);
        gravik::dsp::addZorozParameters (layout);
        // The null argument means no undo manager. Constructing the tree moves the parameters out
        // of the layout and adds them to the processor, which owns them from then on.
        tree = std::make_unique<juce::AudioProcessorValueTreeState> (processor, nullptr, "PARAMS", std::move (layout));
    }
};

// Registers one group alone on a fresh processor, so the size counts that group only and shows
// that it can build a tree without the other two.
int countOf (void (*add) (juce::AudioProcessorValueTreeState::ParameterLayout&))
{
    HostProcessor processor;
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    add (layout);
    juce::AudioProcessorValueTreeState tree (processor, nullptr, "PARAMS", std::move (layout));
    return processor.getParameters().size();
}
} // namespace

// The three counts add up to 48 + 11 + 8 = 67, the number of rows in the table; a parameter added
// to a group changes its count here and needs a row there.
TEST (BoardParameters, EachFunctionRegistersItsGroup)
{
    EXPECT_EQ (countOf (gravik::dsp::addBoardParameters), 48);
    EXPECT_EQ (countOf (gravik::dsp::addZelPedalParameters), 11);
    EXPECT_EQ (countOf (gravik::dsp::addZorozParameters), 8);
}

TEST (BoardParameters, IdsNamesRangesAndDefaultsInOrder)
{
    Registered r;
    const auto& params = r.processor.getParameters();
    const auto& expected = expectedParameters();
    // Fatal on a mismatch, since the loop below pairs both lists by index.
    ASSERT_EQ ((size_t) params.size(), expected.size());

    for (size_t i = 0; i < expected.size(); ++i)
    {
        const auto& e = expected[i];
        // The processor's list holds base-class pointers; the range and the conversions to real
        // units need the ranged type.
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[(int) i]);
        ASSERT_NE (p, nullptr) << i;
        SCOPED_TRACE (e.id);
        EXPECT_EQ (p->getParameterID(), juce::String (e.id));
        // The argument is a maximum length, well above the longest name, so nothing is cut off
        // before the comparison.
        EXPECT_EQ (p->getName (100), juce::String (e.name));
        EXPECT_EQ (p->getVersionHint(), 1);
        EXPECT_EQ (p->getLabel(), juce::String());

        const auto& range = p->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, e.min);
        EXPECT_FLOAT_EQ (range.end, e.max);
        EXPECT_FLOAT_EQ (range.skew, 1.0f);
        EXPECT_FALSE (range.symmetricSkew);
        // The default is stored normalised and is converted back first: the reverb type's 1 in 0
        // to 3 is stored as about 0.333 and returns as 1.
        EXPECT_NEAR (p->convertFrom0to1 (p->getDefaultValue()), e.def, 1e-6f);

        switch (e.kind)
        {
            case Kind::knob:
                EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (p), nullptr);
                // An interval of 0 means no snapping.
                EXPECT_EQ (range.interval, 0.0f);
                break;
            case Kind::band:
                EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (p), nullptr);
                EXPECT_FLOAT_EQ (range.interval, 0.1f);
                break;
            case Kind::toggle:
                EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (p), nullptr);
                break;
            case Kind::integer:
                EXPECT_NE (dynamic_cast<juce::AudioParameterInt*> (p), nullptr);
                break;
            case Kind::choice:
            {
                auto* c = dynamic_cast<juce::AudioParameterChoice*> (p);
                ASSERT_NE (c, nullptr);
                // The parameter's value is an index into this list, so the order counts as well as
                // the words: index 1 has to stay "Plate".
                EXPECT_EQ (c->choices, juce::StringArray ({ "Room", "Plate", "Hall", "Spring" }));
                EXPECT_EQ (c->getIndex(), 1);
                EXPECT_EQ (c->getCurrentChoiceName(), "Plate");
                break;
            }
        }
        // The tree starts every parameter at its default.
        EXPECT_NEAR (p->convertFrom0to1 (p->getValue()), e.def, 1e-6f);
    }
}

// The raw value is the real one held as a float, hence the casts. The table lists 1 for both
// codes, so the two tests together also pin both constants to 1.
TEST (BoardParameters, DefaultCodesAreTheBoardsConstants)
{
    Registered r;
    EXPECT_EQ (r.tree->getRawParameterValue ("pedalBoard")->load(), (float) gravik::dsp::PedalChainCodes::kDefaultBoardCode);
    EXPECT_EQ (r.tree->getRawParameterValue ("pedalChain")->load(), (float) gravik::dsp::PedalChainCodes::kDefaultChainCode);
}

TEST (BoardParameters, BandsSnapToTenthsOfADecibelAndKnobsAreContinuous)
{
    Registered r;
    for (const char* id : gravik::dsp::ids::fx3Band)
    {
        auto* band = r.tree->getParameter (id);
        ASSERT_NE (band, nullptr) << id;
        const auto& range = band->getNormalisableRange();
        // Steps are counted from the range start: 3.14159 lies 15.14159 above -12, which rounds to
        // 151 steps, or 15.1, and gives 3.1.
        EXPECT_NEAR (range.snapToLegalValue (3.14159f), 3.1f, 1e-5f);
        EXPECT_NEAR (range.snapToLegalValue (-7.66f), -7.7f, 1e-5f);
        // Values beyond the range are clamped to its end.
        EXPECT_NEAR (range.snapToLegalValue (20.0f), 12.0f, 1e-6f);
        // The setter takes a normalised value. 4.26 dB goes in unrounded as 16.26 / 24 = 0.6775,
        // and the tree must still hold the snapped 4.3.
        band->setValueNotifyingHost (band->convertTo0to1 (4.26f));
        EXPECT_NEAR (r.tree->getRawParameterValue (id)->load(), 4.3f, 1e-5f) << id;
    }

    auto* knob = r.tree->getParameter ("p1Drive");
    // With a range of 0 to 1 and no skew, normalised and real values coincide, so the number must
    // come back unrounded.
    knob->setValueNotifyingHost (0.123456f);
    EXPECT_FLOAT_EQ (r.tree->getRawParameterValue ("p1Drive")->load(), 0.123456f);
}
