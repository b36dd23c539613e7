/*
 * Describes most parameters as rows of constant tables, which one template turns into JUCE
 * parameter objects and adds to the caller's layout. Parameters that do not fit a row, namely the
 * chamber type choice and the equaliser bands with their own range, are built directly, as is the
 * contour switch between them. Registration order follows the row order and the order of the
 * calls, so moving a row or a call moves the parameters in the layout.
 */
#include "effects/BoardParameters.h"

#include "effects/PedalChainCodes.h"

namespace gravik::dsp
{
namespace
{
using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;

// One row per parameter, in registration order.
struct Param
{
    enum class Kind
    {
        knob,   // float 0..1, continuous, linear; def is the default value
        toggle, // bool; def != 0 means on
        integer // int min..max; def is the default value
    };
    Kind kind;
    const char* id;
    const char* name;
    // Holds the default for all three kinds: a knob uses it directly, a toggle tests it against 0
    // and an integer casts it back to int. Whole numbers survive the trip through float exactly up
    // to 16777216.
    float def;
    int min = 0;
    int max = 0;
};

// Short names for the tables; being constexpr, they also serve as case labels in addAll.
constexpr auto knob = Param::Kind::knob;
constexpr auto toggle = Param::Kind::toggle;
constexpr auto integer = Param::Kind::integer;

// The 1 is JUCE's version hint for the parameter, shared by all parameters registered here.
juce::ParameterID idOf (const char* id) { return juce::ParameterID { id, 1 }; }

template <size_t N>
void addAll (Layout& layout, const std::array<Param, N>& params)
{
    for (const auto& p : params)
    {
        // A new Kind needs its own case here, otherwise its rows would add nothing to the layout.
        switch (p.kind)
        {
            case knob:
                // Interval 0 means no snapping to steps, and skew 1 keeps the mapping linear.
                layout.add (std::make_unique<juce::AudioParameterFloat> (
                    idOf (p.id), p.name, juce::NormalisableRange<float> (0.0f, 1.0f, 0.0f, 1.0f, false), p.def));
                break;
            case toggle:
                layout.add (std::make_unique<juce::AudioParameterBool> (idOf (p.id), p.name, p.def != 0.0f));
                break;
            case integer:
                // Both limits are included, so the page parameter with 0 to 2 has three values.
                layout.add (std::make_unique<juce::AudioParameterInt> (idOf (p.id), p.name, p.min, p.max, (int) p.def));
                break;
        }
    }
}

// Parameters before the chamber type choice.
constexpr std::array<Param, 36> kBoardHead { {
    { integer, ids::uiPage, "Page", 1, 0, 2 },
    { integer, ids::pedalOrder, "Pedal Order", 0, 0, 23 },

    { toggle, ids::p1On, "Dariva On", 0 },
    { knob, ids::p1Drive, "Dariva Drive", 0.5f },
    { knob, ids::p1Tone, "Dariva Tone", 0.5f },
    { knob, ids::p1Level, "Dariva Level", 0.75f },
    { knob, ids::p1Mix, "Dariva Mix", 0.66f },
    { toggle, ids::p1Mode, "Dariva Focus", 0 },

    { toggle, ids::p2On, "Rivuv On", 0 },
    { knob, ids::p2Dist, "Rivuv Dist", 0.5f },
    { knob, ids::p2Tone, "Rivuv Tone", 0.5f },
    { knob, ids::p2Level, "Rivuv Level", 0.75f },
    { knob, ids::p2Mix, "Rivuv Mix", 0.66f },
    { toggle, ids::p2Mode, "Rivuv Orange", 0 },

    { toggle, ids::p3On, "Durod On", 0 },
    { knob, ids::p3Fuzz, "Durod Fuzz", 0.5f },
    { knob, ids::p3Tone, "Durod Tone", 0.5f },
    { knob, ids::p3Burn, "Durod Burn", 0.0f },
    { knob, ids::p3Mix, "Durod Mix", 0.66f },
    { toggle, ids::p3Mode, "Durod Square", 0 },

    { toggle, ids::p4On, "Zired On", 0 },
    { knob, ids::p4Dist, "Zired Nuke", 0.5f },
    { knob, ids::p4Low, "Zired Low", 0.5f },
    { knob, ids::p4High, "Zired High", 0.5f },
    { knob, ids::p4Level, "Zired Level", 0.75f },
    { knob, ids::p4Mix, "Zired Mix", 0.66f },
    { toggle, ids::p4Mode, "Zired Crush", 0 },

    { toggle, ids::fx1On, "Echo On", 0 },
    { knob, ids::fx1Time, "Echo Time", 0.35f },
    { knob, ids::fx1Feedback, "Echo Feedback", 0.35f },
    { knob, ids::fx1Tone, "Echo Tone", 0.5f },
    { knob, ids::fx1Mix, "Echo Mix", 0.3f },

    { toggle, ids::fx2On, "Chamber On", 0 },
    { knob, ids::fx2Decay, "Chamber Decay", 0.5f },
    { knob, ids::fx2Tone, "Chamber Tone", 0.5f },
    { knob, ids::fx2Blend, "Chamber Blend", 0.5f },
} };

// The array size must equal the number of rows. With too few rows the rest would be zero-filled,
// leaving entries with a null id; too many do not compile.
constexpr std::array<Param, 11> kZelPedals { {
    { integer, ids::pedalBoard, "Pedal Board", (float) PedalChainCodes::kDefaultBoardCode, 0, PedalChainCodes::kMaxBoardCode },

    { toggle, ids::p5On, "Grimmock On", 0 },
    { knob, ids::p5Drive, "Grimmock Drive", 0.5f },
    { knob, ids::p5Tone, "Grimmock Tone", 0.5f },
    { knob, ids::p5Level, "Grimmock Level", 0.75f },

    { toggle, ids::p6On, "RZ-4 On", 0 },
    { knob, ids::p6Drive, "RZ-4 Drive", 0.5f },
    { knob, ids::p6Tone, "RZ-4 Tone", 0.5f },
    { knob, ids::p6Level, "RZ-4 Level", 0.75f },
    { knob, ids::p6Bass, "RZ-4 100Hz", 0.5f },
    { toggle, ids::p6Push, "RZ-4 Push", 0 },
} };

// The scoop switch is the one toggle in these tables that starts on.
constexpr std::array<Param, 8> kZoroz { {
    { integer, ids::pedalChain, "Pedal Chain", (float) PedalChainCodes::kDefaultChainCode, 0, PedalChainCodes::kMaxChainCode },

    { toggle, ids::p7On, "Zoroz On", 0 },
    { knob, ids::p7Loudness, "Zoroz Loudness", 0.75f },
    { knob, ids::p7Filter, "Zoroz Filter", 0.5f },
    { knob, ids::p7Sustain, "Zoroz Sustain", 0.5f },
    { knob, ids::p7Mix, "Zoroz Mix", 0.66f },
    { toggle, ids::p7Crunch, "Zoroz Crunch", 0 },
    { toggle, ids::p7Scoop, "Zoroz Scoop", 1 },
} };
} // namespace

void addBoardParameters (Layout& layout)
{
    // Indexed in step with ids::fx3Band, so it needs a name for each band ID there, in the same
    // order.
    static const std::array<const char*, 10> bandNames {
        "EQ 31 Hz", "EQ 62 Hz", "EQ 125 Hz", "EQ 250 Hz", "EQ 500 Hz",
        "EQ 1 kHz", "EQ 2 kHz", "EQ 4 kHz", "EQ 8 kHz", "EQ 16 kHz",
    };

    addAll (layout, kBoardHead);

    // Added between the table and the contour switch to hold its place in the order. The final 1
    // is a zero-based index, making "Plate" the default.
    layout.add (std::make_unique<juce::AudioParameterChoice> (
        idOf (ids::fx2Type), "Chamber Type", juce::StringArray { "Room", "Plate", "Hall", "Spring" }, 1));

    layout.add (std::make_unique<juce::AudioParameterBool> (idOf (ids::fx3On), "Contour On", false));

    // Bands run from -12 to 12 in steps of 0.1, which gives 241 settings, and start flat at 0.
    for (size_t band = 0; band < ids::fx3Band.size(); ++band)
        layout.add (std::make_unique<juce::AudioParameterFloat> (
            idOf (ids::fx3Band[band]), bandNames[band],
            juce::NormalisableRange<float> (-12.0f, 12.0f, 0.1f, 1.0f, false), 0.0f));
}

// Kept apart from addBoardParameters, so the caller's call order decides where this group lands in
// the layout.
void addZelPedalParameters (Layout& layout) { addAll (layout, kZelPedals); }

void addZorozParameters (Layout& layout) { addAll (layout, kZoroz); }
} // namespace gravik::dsp
