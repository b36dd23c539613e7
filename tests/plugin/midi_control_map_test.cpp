/*
 * Checks how incoming MIDI messages are bound to plug-in parameters and then drive them. A message
 * is reduced to an integer key, the key is compared with the one stored in each target's entry,
 * and a matching target changes its parameter, either directly or through the pedal that a board
 * slot currently holds. The slot part depends on a chain code that the map reads through a
 * pointer, so tests change the code between messages without initialising again. Learning, the
 * texts shown for targets, and saving and restoring work on the same entries.
 */
#include "MidiControlMap.h"

#include "effects/ParameterIds.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
// A parameter list shaped like the plug-in's: a few plain parameters, every
// pedal control of the map's table, and the pedal chain code.
class MapFixture : public ::testing::Test
{
protected:
    // Runs before each test on a fresh fixture, so bindings and values don't carry over. The order
    // of the plain parameters matters: tests expect "input" at index 0 and "bypass" to be saved
    // ahead of "output".
    void SetUp() override
    {
        addFloat ("input", "Input");
        addBool ("bypass", "Bypass");
        addFloat ("output", "Output");
        for (const auto& pedal : gravik::dsp::kPedals)
            for (const char* id : pedal.controls)
                if (id != nullptr && byId.count (id) == 0)
                {
                    // The ending of the id decides the parameter type: "p7Scoop" becomes a switch,
                    // "p1Drive" a float. The type counts later, because a controller moves a float
                    // linearly but flips a switch at the middle.
                    const juce::String s (id);
                    const bool isSwitch = s.endsWith ("On") || s.endsWith ("Mode") || s.endsWith ("Push")
                                          || s.endsWith ("Crunch") || s.endsWith ("Scoop");
                    isSwitch ? addBool (id, "Name of " + s) : addFloat (id, "Name of " + s);
                }
        // Code 1 puts pedal 1 in the first slot and leaves the other three empty. Tests that need
        // another board store their own code.
        chain.store (1.0f);
        // Comes after the parameters are added, since the list's size fixes where the slot targets
        // begin.
        map.initialise (list, &chain);
    }

    void addFloat (const juce::String& id, const juce::String& name)
    {
        // With a range of 0 to 1 the plain and normalised values are equal, so tests can compare
        // getValue() with the expected number directly.
        add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name,
                                                          juce::NormalisableRange<float> (0.0f, 1.0f), 0.0f));
    }
    void addBool (const juce::String& id, const juce::String& name)
    {
        add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 1 }, name, false));
    }
    void add (std::unique_ptr<juce::RangedAudioParameter> p)
    {
        // The raw pointers are taken before the move, which leaves p null. They stay valid
        // afterwards, because growth of the vector moves the owning pointers and not the
        // parameters.
        byId[p->getParameterID()] = p.get();
        list.add (p.get());
        owned.push_back (std::move (p));
    }

    float value (const juce::String& id) { return byId.at (id)->getValue(); }
    void set (const juce::String& id, float v) { byId.at (id)->setValue (v); }
    // Overwrites the key in the entry that targetIndex picks, which for a pedal control on the
    // board is the slot's entry. The name must be known: -1 cast to size_t would index far outside
    // the entries.
    void bind (const juce::String& target, int key) { map.entries[(size_t) map.targetIndex (target)].key.store (key); }

    static juce::MidiMessage cc (int channel, int number, int v) { return juce::MidiMessage::controllerEvent (channel, number, v); }
    static juce::MidiMessage noteOn (int channel, int note, int velocity)
    {
        // JUCE overloads noteOn for a float velocity from 0 to 1 and a byte from 0 to 127; a plain
        // int would be ambiguous, and the cast selects the byte.
        return juce::MidiMessage::noteOn (channel, note, static_cast<juce::uint8> (velocity));
    }
    static juce::MidiMessage noteOff (int channel, int note) { return juce::MidiMessage::noteOff (channel, note); }

    // Declared ahead of the list and the map, so the parameters are destroyed after both of the
    // members that point at them.
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> owned;
    std::map<juce::String, juce::RangedAudioParameter*> byId;
    juce::Array<juce::AudioProcessorParameter*> list;
    std::atomic<float> chain { 1.0f };
    MidiControlMap map;
};

TEST_F (MapFixture, TargetsAreParametersInOrderThenThirtyTwoSlotControls)
{
    // The 32 extra targets are 4 slots of 8 controls. Control c of slot s, both counted from 0,
    // sits at parameterCount + 8 * s + c, a formula used throughout these tests.
    ASSERT_EQ (map.parameterCount, list.size());
    ASSERT_EQ (map.targetCount, list.size() + 32);
    for (int i = 0; i < list.size(); ++i)
        EXPECT_EQ (map.entries[(size_t) i].id, dynamic_cast<juce::RangedAudioParameter*> (list[i])->getParameterID());

    const char* expectedSlot1[] = { "midiBlock1On",    "midiBlock1Knob1",   "midiBlock1Knob2",  "midiBlock1Knob3",
                                    "midiBlock1Knob4", "midiBlock1Knob5",   "midiBlock1Switch1", "midiBlock1Switch2" };
    for (int c = 0; c < 8; ++c)
        EXPECT_EQ (map.entries[(size_t) (map.parameterCount + c)].id, expectedSlot1[c]);
    EXPECT_EQ (map.entries[(size_t) (map.targetCount - 1)].id, "midiBlock4Switch2");
    EXPECT_EQ (map.entries[(size_t) (map.parameterCount + 8)].id, "midiBlock2On");
}

// Each pedal's controls in the order a board slot's MIDI controls follow them:
// on, the knobs as the pedal's face shows them, then the switches. The order
// is taken from the pedal descriptor table, whose own layout differs.
TEST (MidiControlList, FollowsEachPedalsFaceOrder)
{
    // Column 0 is the on switch, 1 to 5 are knobs and 6 to 7 are switches. Gaps stay as nullptr so
    // that switches keep their column: p6 has four knobs, yet "p6Push" is still at 6.
    const char* expected[7][8] = {
        { "p1On", "p1Drive", "p1Tone", "p1Level", "p1Mix", nullptr, "p1Mode", nullptr },
        { "p2On", "p2Dist", "p2Tone", "p2Level", "p2Mix", nullptr, "p2Mode", nullptr },
        { "p3On", "p3Fuzz", "p3Tone", "p3Burn", "p3Mix", nullptr, "p3Mode", nullptr },
        { "p4On", "p4Dist", "p4Level", "p4High", "p4Low", "p4Mix", "p4Mode", nullptr },
        { "p5On", "p5Level", "p5Tone", "p5Drive", nullptr, nullptr, nullptr, nullptr },
        { "p6On", "p6Bass", "p6Tone", "p6Level", "p6Drive", nullptr, "p6Push", nullptr },
        { "p7On", "p7Loudness", "p7Filter", "p7Sustain", "p7Mix", nullptr, "p7Crunch", "p7Scoop" },
    };
    for (int pedal = 0; pedal < 7; ++pedal)
        for (int control = 0; control < 8; ++control)
        {
            const char* id = gravik::dsp::midiControlId (pedal, control);
            // Comparing as juce::String compares the text and not the addresses, and turns a null
            // pointer into an empty string, so a missing control matches a nullptr in the table.
            EXPECT_EQ (juce::String (id), juce::String (expected[pedal][control])) << pedal << " " << control;
        }
}

TEST_F (MapFixture, ParameterTargetsStopAtTwoHundredAndTwentyFour)
{
    // 300 parameters exceed the limit, so the map has to drop the last 76 and still find room for
    // the slot controls at 224 to 255.
    std::vector<std::unique_ptr<juce::AudioParameterFloat>> many;
    juce::Array<juce::AudioProcessorParameter*> manyList;
    for (int i = 0; i < 300; ++i)
    {
        many.push_back (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "x" + juce::String (i), 1 },
                                                                     "X", 0.0f, 1.0f, 0.0f));
        manyList.add (many.back().get());
    }
    MidiControlMap big;
    big.initialise (manyList, nullptr);
    EXPECT_EQ (big.parameterCount, 224);
    EXPECT_EQ (big.targetCount, 256);
    EXPECT_EQ (big.entries[255].id, "midiBlock4Switch2");
}

TEST (MidiControlMapKeys, MessageKeysOfControllersAndNotes)
{
    struct Case
    {
        juce::MidiMessage message;
        int key;
    };
    // The low byte is the number plus 1, which keeps 0 free for "unassigned"; the next four bits
    // are the channel minus 1, and 0x1000 marks a note. Note 60 on channel 2 is 0x1000 + 0x100 +
    // 0x3D = 0x113D. Note-offs share the key of their note-on, so a release reaches the same
    // target, and other message kinds give -1.
    const Case cases[] = {
        { juce::MidiMessage::controllerEvent (1, 7, 100), 8 },
        { juce::MidiMessage::controllerEvent (16, 7, 100), 0xF08 },
        { juce::MidiMessage::controllerEvent (1, 0, 0), 1 },
        { juce::MidiMessage::controllerEvent (1, 127, 5), 128 },
        { juce::MidiMessage::noteOn (2, 60, (juce::uint8) 100), 0x113D },
        { juce::MidiMessage::noteOff (2, 60), 0x113D },
        { juce::MidiMessage::noteOn (2, 60, (juce::uint8) 0), 0x113D },
        { juce::MidiMessage::noteOn (16, 127, (juce::uint8) 1), 0x1000 + 0xF00 + 128 },
        { juce::MidiMessage::pitchWheel (1, 8192), -1 },
        { juce::MidiMessage::programChange (1, 3), -1 },
        { juce::MidiMessage::channelPressureChange (1, 40), -1 },
        { juce::MidiMessage::aftertouchChange (1, 60, 40), -1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (MidiControlMap::messageKey (c.message), c.key) << c.message.getDescription();
}

TEST_F (MapFixture, RelevantOnlyWithAPendingLearnOrABoundKey)
{
    EXPECT_FALSE (map.relevant (cc (1, 7, 100)));
    EXPECT_FALSE (map.relevant (noteOn (1, 60, 100)));

    // Any target index makes a learn pending, 0 included; -1 means that none is.
    map.learnTarget.store (0);
    EXPECT_TRUE (map.relevant (cc (1, 7, 100)));
    EXPECT_TRUE (map.relevant (noteOff (1, 60))); // splits, even though it will not capture
    EXPECT_FALSE (map.relevant (juce::MidiMessage::pitchWheel (1, 0)));
    map.learnTarget.store (-1);

    // The toggle flag belongs to the binding and not to the message, so it must be ignored when
    // keys are compared: controller 7 on channel 1 has key 8 and still matches.
    bind ("input", 8 | MidiControlMap::kToggleFlag);
    EXPECT_TRUE (map.relevant (cc (1, 7, 0)));
    EXPECT_FALSE (map.relevant (cc (2, 7, 0)));
    EXPECT_FALSE (map.relevant (noteOn (1, 7, 100)));
}

TEST_F (MapFixture, LearnCapturesTheNextControllerOrNoteOnButNeverANoteOff)
{
    const int target = map.targetIndex ("output");
    map.learnTarget.store (target);

    // Releasing a key held since before the learn began must not be captured, so the learn stays
    // pending and the entry is untouched.
    map.process (noteOff (3, 40));
    EXPECT_EQ (map.learnTarget.load(), target);
    EXPECT_EQ (map.entries[(size_t) target].key.load(), 0);
    EXPECT_FALSE (map.mappingsDirty.load());

    map.process (cc (5, 20, 0)); // value 0 still captures
    EXPECT_EQ (map.learnTarget.load(), -1);
    // Channel 5 gives 4 * 0x100 and controller 20 gives 21.
    EXPECT_EQ (map.entries[(size_t) target].key.load(), 0x400 + 21);
    EXPECT_TRUE (map.mappingsDirty.load());
    EXPECT_EQ (value ("output"), 0.0f); // the captured message drives nothing

    // A toggle learn of a note.
    const int bypass = map.targetIndex ("bypass");
    // The flag travels in the same integer as the target index. The two cannot collide, as indices
    // stay below 256 and the flag is a far higher bit.
    map.learnTarget.store (bypass | MidiControlMap::kToggleFlag);
    map.process (noteOn (2, 60, 90));
    EXPECT_EQ (map.entries[(size_t) bypass].key.load(), 0x113D | MidiControlMap::kToggleFlag);
    EXPECT_EQ (value ("bypass"), 0.0f);
    EXPECT_EQ (map.description (bypass), "Ch 2 Note 60 (toggle)");
}

TEST_F (MapFixture, AbsoluteControllerDrivesFloatsLinearlyAndSwitchesAtTheMiddle)
{
    bind ("output", 8);
    bind ("bypass", 9);

    // The value is divided by 127 and not 128, so that the top position reaches exactly 1; 64 then
    // gives about 0.504.
    const std::pair<int, float> floats[] = { { 0, 0.0f }, { 64, 64.0f / 127.0f }, { 127, 1.0f }, { 1, 1.0f / 127.0f } };
    for (auto [v, expected] : floats)
    {
        map.process (cc (1, 7, v));
        EXPECT_FLOAT_EQ (value ("output"), expected) << v;
    }

    // The threshold lies between 63 and 64. The order makes the switch change at each message, so
    // a message that was ignored would show.
    const std::pair<int, float> switches[] = { { 64, 1.0f }, { 63, 0.0f }, { 127, 1.0f }, { 0, 0.0f } };
    for (auto [v, expected] : switches)
    {
        map.process (cc (1, 8, v));
        EXPECT_EQ (value ("bypass"), expected) << v;
    }
}

TEST_F (MapFixture, ToggleFlipsOnlyOnRisingEdges)
{
    bind ("bypass", 65 | MidiControlMap::kToggleFlag); // CC 64, channel 1
    struct Step
    {
        int value;
        float expected;
    };
    // A value of 64 or more counts as pressed, and only the change from released to pressed flips.
    // The second 127 and the 100 are still the first press; 63 releases without a flip, so the
    // following 64 is a new press and turns the switch off.
    const Step steps[] = { { 127, 1.0f }, { 127, 1.0f }, { 100, 1.0f }, { 63, 1.0f },
                           { 64, 0.0f },  { 0, 0.0f },   { 127, 1.0f } };
    for (const auto& s : steps)
    {
        map.process (cc (1, 64, s.value));
        EXPECT_EQ (value ("bypass"), s.expected) << "value " << s.value;
    }
}

TEST_F (MapFixture, ToggleOfAFloatUsesItsHalfWayPoint)
{
    bind ("input", 2 | MidiControlMap::kToggleFlag);
    // A float below 0.5 counts as off and jumps to 1; at exactly 0.5 it counts as on and drops to
    // 0.
    set ("input", 0.3f);
    map.process (cc (1, 1, 127));
    EXPECT_EQ (value ("input"), 1.0f);
    // The release is needed: without it the next 127 would be the same press continued and would
    // not flip.
    map.process (cc (1, 1, 0));
    set ("input", 0.5f);
    map.process (cc (1, 1, 127));
    EXPECT_EQ (value ("input"), 0.0f);
}

TEST_F (MapFixture, NotesDriveSwitchesAndToggles)
{
    bind ("bypass", 0x1000 + 61); // note 60 on channel 1, absolute
    // Velocity 1 is enough to turn a switch on, whereas a controller needs 64.
    map.process (noteOn (1, 60, 1));
    EXPECT_EQ (value ("bypass"), 1.0f);
    map.process (noteOff (1, 60));
    EXPECT_EQ (value ("bypass"), 0.0f);
    map.process (noteOn (1, 60, 0)); // velocity 0 is a note-off
    EXPECT_EQ (value ("bypass"), 0.0f);

    bind ("output", 0x1000 + 61); // the same key drives a float by velocity
    map.process (noteOn (1, 60, 127));
    EXPECT_EQ (value ("output"), 1.0f);
    EXPECT_EQ (value ("bypass"), 1.0f);

    // The switch is still on from the previous note, and becoming a toggle doesn't change its
    // value. The note-off that follows ends the held state, so the next note-on counts as a new
    // press.
    map.entries[(size_t) map.targetIndex ("bypass")].key.store (0x1000 + 61 + MidiControlMap::kToggleFlag);
    map.process (noteOff (1, 60));
    map.process (noteOn (1, 60, 30)); // rising edge: flips from on to off
    EXPECT_EQ (value ("bypass"), 0.0f);
    map.process (noteOn (1, 60, 30)); // still held: no flip
    EXPECT_EQ (value ("bypass"), 0.0f);
}

TEST_F (MapFixture, SlotTargetsFollowTheChainCode)
{
    // Slot index 1, control 1. The key is stored once and stays on the slot while the chain code
    // below changes which parameter it reaches.
    const int target = map.parameterCount + 8 * 1 + 1; // midiBlock2Knob1
    ASSERT_EQ (map.entries[(size_t) target].id, "midiBlock2Knob1");
    map.entries[(size_t) target].key.store (8);

    // Each hex digit is one slot, the lowest being slot 1. 0x0021 means pedal 1 in slot 1 and
    // pedal 2 in slot 2, and 0x0012 swaps them.
    chain.store (static_cast<float> (0x0021));
    map.process (cc (1, 7, 127));
    EXPECT_EQ (value ("p2Dist"), 1.0f);
    EXPECT_EQ (value ("p1Drive"), 0.0f);
    EXPECT_EQ (map.targetName (target), "Block 2 Knob 1 (Name of p2Dist)");

    chain.store (static_cast<float> (0x0012));
    map.process (cc (1, 7, 127));
    EXPECT_EQ (value ("p1Drive"), 1.0f);
    EXPECT_EQ (map.targetName (target), "Block 2 Knob 1 (Name of p1Drive)");

    chain.store (static_cast<float> (0x0011)); // slot 2 repeats slot 1
    // The value is 1 from the step before, so it is reset first; otherwise the check could not
    // tell a message that drives nothing from one that sets 1.
    set ("p1Drive", 0.0f);
    map.process (cc (1, 7, 127));
    EXPECT_EQ (value ("p1Drive"), 0.0f);
    EXPECT_EQ (map.targetName (target), "Block 2 Knob 1 (not available)");

    // A slot holding a pedal without that control, and an empty slot.
    const int knob5 = map.parameterCount + 5; // midiBlock1Knob5
    // Pedal 1 has no fifth knob, while pedal 4 has "p4Mix" in that place. Digit 9 is above the
    // seven pedals and counts as an empty slot.
    chain.store (1.0f);
    EXPECT_EQ (map.targetName (knob5), "Block 1 Knob 5 (not available)");
    chain.store (4.0f);
    EXPECT_EQ (map.targetName (knob5), "Block 1 Knob 5 (Name of p4Mix)");
    chain.store (9.0f);
    EXPECT_EQ (map.targetName (map.parameterCount), "Block 1 On (not available)");
}

TEST_F (MapFixture, TheChainCodeIsClampedAndTruncated)
{
    const int knob1 = map.parameterCount + 1;
    chain.store (-5.0f); // clamped to 0: every slot empty
    EXPECT_EQ (map.resolve (knob1), nullptr);
    chain.store (2.9f); // truncated to 2: the Rivuv
    EXPECT_EQ (map.resolve (knob1), byId.at ("p2Dist"));
    chain.store (1.0e9f); // clamped to 65535: every digit 15, empty
    EXPECT_EQ (map.resolve (knob1), nullptr);

    MidiControlMap noChain;
    noChain.initialise (list, nullptr);
    // Without a chain pointer the map falls back to code 1, so the first slot resolves to pedal 1.
    EXPECT_EQ (noChain.currentChainCode(), 1);
    EXPECT_EQ (noChain.resolve (noChain.parameterCount + 1), byId.at ("p1Drive"));
}

TEST_F (MapFixture, RawPedalTargetsAreHiddenAndNeverDriven)
{
    // With an empty board no slot can claim "p3Fuzz", so targetIndex returns the index of the
    // parameter itself, which is the target under test.
    chain.store (0.0f);
    const int fuzz = map.targetIndex ("p3Fuzz");
    ASSERT_GE (fuzz, 0);
    ASSERT_LT (fuzz, map.parameterCount);
    EXPECT_TRUE (map.hiddenPedal (fuzz));
    EXPECT_FALSE (map.hiddenPedal (map.targetIndex ("input")));
    EXPECT_FALSE (map.hiddenPedal (map.parameterCount));
    EXPECT_FALSE (map.hiddenPedal (-1));
    EXPECT_FALSE (map.hiddenPedal (map.targetCount));

    // relevant() looks at keys alone and says yes, but process() must leave the pedal parameter as
    // it is: pedals are driven through slots only.
    map.entries[(size_t) fuzz].key.store (8);
    EXPECT_TRUE (map.relevant (cc (1, 7, 127))); // still a bound key
    map.process (cc (1, 7, 127));
    EXPECT_EQ (value ("p3Fuzz"), 0.0f);
}

TEST_F (MapFixture, SeveralTargetsOnOneKeyAreAllDriven)
{
    bind ("input", 8);
    bind ("output", 8);
    map.process (cc (1, 7, 127));
    EXPECT_EQ (value ("input"), 1.0f);
    EXPECT_EQ (value ("output"), 1.0f);
}

TEST_F (MapFixture, TargetIndexPrefersTheSlotHoldingThePedal)
{
    // Read from the lowest digit, slots 1 to 3 hold pedals 1, 2 and 4. "p4Mix" is control 5 of
    // pedal 4, hence slot offset 16 plus 5.
    chain.store (static_cast<float> (0x0421)); // Dariva, Rivuv, Zired
    EXPECT_EQ (map.targetIndex ("p4Mix"), map.parameterCount + 16 + 5);
    EXPECT_EQ (map.targetIndex ("p1On"), map.parameterCount);
    EXPECT_EQ (map.targetIndex ("p2Mode"), map.parameterCount + 8 + 6);

    // Pedal 4 is now in no slot, so the same name falls back to its own parameter entry.
    chain.store (1.0f);
    const int raw = map.targetIndex ("p4Mix");
    EXPECT_LT (raw, map.parameterCount);
    EXPECT_EQ (map.entries[(size_t) raw].id, "p4Mix");

    // A slot control's own name is found whatever the chain holds; slot 3 is empty here.
    EXPECT_EQ (map.targetIndex ("midiBlock3Knob2"), map.parameterCount + 16 + 2);
    EXPECT_EQ (map.targetIndex ("input"), 0);
    EXPECT_EQ (map.targetIndex ("noSuchThing"), -1);
    EXPECT_EQ (map.targetIndex (""), -1);
}

TEST_F (MapFixture, TextsOfTargetsAndKeys)
{
    EXPECT_EQ (MidiControlMap::controlName (0), "On");
    EXPECT_EQ (MidiControlMap::controlName (1), "Knob 1");
    EXPECT_EQ (MidiControlMap::controlName (5), "Knob 5");
    EXPECT_EQ (MidiControlMap::controlName (6), "Switch 1");
    EXPECT_EQ (MidiControlMap::controlName (7), "Switch 2");

    EXPECT_EQ (map.targetName (map.targetIndex ("output")), "Output");
    EXPECT_EQ (map.targetName (-1), "");
    EXPECT_EQ (map.targetName (map.targetCount), "");

    const int t = map.targetIndex ("output");
    struct Case
    {
        int key;
        const char* text;
    };
    // 0x2C41 splits into 0x2000 for toggle, 0xC00 for channel 13 and 0x41 for controller 64 plus
    // 1. A key without the flag reads as absolute, and key 0 as unassigned.
    const Case cases[] = { { 0, "Unassigned" },
                           { 0x2C41, "Ch 13 CC 64 (toggle)" },
                           { 8, "Ch 1 CC 7 (absolute)" },
                           { 0x113D, "Ch 2 Note 60 (absolute)" },
                           { 0xF00 + 128 + 0x1000, "Ch 16 Note 127 (absolute)" } };
    for (const auto& c : cases)
    {
        map.entries[(size_t) t].key.store (c.key);
        EXPECT_EQ (map.description (t), c.text) << c.key;
    }
    EXPECT_EQ (map.description (-1), "");
    EXPECT_EQ (map.description (map.targetCount), "");
}

TEST_F (MapFixture, ToggleTargetsAreSwitchesAndSlotOnAndSwitchControls)
{
    EXPECT_TRUE (map.toggleTarget (map.targetIndex ("bypass")));
    EXPECT_FALSE (map.toggleTarget (map.targetIndex ("output")));
    // The chain code is 1, so slots 2 to 4 are empty: the answer depends on the control's position
    // in the slot and not on the pedal held.
    for (int slot = 0; slot < 4; ++slot)
        for (int c = 0; c < 8; ++c)
            EXPECT_EQ (map.toggleTarget (map.parameterCount + 8 * slot + c), c == 0 || c == 6 || c == 7);
    EXPECT_FALSE (map.toggleTarget (-1));
    EXPECT_FALSE (map.toggleTarget (map.targetCount));
}

TEST_F (MapFixture, SaveAndRestoreRoundTripTheBindings)
{
    chain.store (static_cast<float> (0x0021));
    bind ("output", 8);
    bind ("bypass", 0x2C41);
    map.entries[(size_t) (map.parameterCount + 9)].key.store (0x113D); // midiBlock2Knob1

    const auto saved = map.save();
    EXPECT_EQ (saved.getType().toString(), "MidiMappings");
    // Only bound targets are written, in target order: "bypass" at index 1, "output" at 2, then
    // the slot control. That one is saved under its slot name and not as "p2Dist", so it keeps
    // following the slot after a reload.
    ASSERT_EQ (saved.getNumChildren(), 3);
    EXPECT_EQ (saved.getChild (0).getType().toString(), "Binding");
    EXPECT_EQ (saved.getChild (0).getProperty ("parameter").toString(), "bypass");
    EXPECT_EQ (static_cast<int> (saved.getChild (0).getProperty ("key")), 0x2C41);
    EXPECT_EQ (saved.getChild (2).getProperty ("parameter").toString(), "midiBlock2Knob1");

    // Through XML text, as a saved state carries it.
    const auto reloaded = juce::ValueTree::fromXml (saved.toXmlString());
    MidiControlMap other;
    std::atomic<float> otherChain { static_cast<float> (0x0021) };
    other.initialise (list, &otherChain);
    // A learn left pending across a restore would capture into the newly loaded bindings, so
    // restore has to cancel it. Loading doesn't set the dirty flag either, unlike a capture.
    other.learnTarget.store (3);
    other.restore (reloaded);
    EXPECT_EQ (other.learnTarget.load(), -1);
    EXPECT_FALSE (other.mappingsDirty.load());
    for (int i = 0; i < map.targetCount; ++i)
        EXPECT_EQ (other.entries[(size_t) i].key.load(), map.entries[(size_t) i].key.load()) << map.entries[(size_t) i].id;
}

TEST_F (MapFixture, RestoreRefusesBadKeysAndUnknownNamesAndClearsTheRest)
{
    bind ("input", 8); // cleared by the restore
    juce::ValueTree tree ("MidiMappings");
    // A void argument leaves the property out altogether, which tests a missing property and not
    // an empty one.
    const auto addBinding = [&tree] (const juce::var& parameter, const juce::var& key, const char* type = "Binding")
    {
        juce::ValueTree b (type);
        if (! parameter.isVoid())
            b.setProperty ("parameter", parameter, nullptr);
        if (! key.isVoid())
            b.setProperty ("key", key, nullptr);
        tree.appendChild (b, nullptr);
    };
    // The refused keys each break one rule: nothing above 0x3FFF, nothing negative, and a low byte
    // from 1 to 128. 0x3F80 meets them all, with both flags, channel 16 and number 127.
    addBinding ("output", 0x4000 + 8); // above 0x3FFF
    addBinding ("output", 0x100);      // low byte 0
    addBinding ("output", 129);        // low byte above 128
    addBinding ("output", -8);         // negative
    addBinding ("output", juce::var()); // missing key
    addBinding ("noSuchParameter", 8);
    addBinding (juce::var(), 8);
    addBinding ("bypass", 0x3F80);           // the largest valid key
    addBinding ("p2Dist", 12, "Anything");   // any child type; Rivuv not in the chain: the raw target
    addBinding ("output", "0x20");           // text that is no number

    map.restore (tree);
    for (int i = 0; i < map.targetCount; ++i)
    {
        const auto& id = map.entries[(size_t) i].id;
        // "input" is expected at 0 although it was bound before, because restore replaces the
        // bindings and doesn't merge. "p2Dist" keeps its own entry since the chain holds only
        // pedal 1.
        const int expected = id == "bypass" ? 0x3F80 : (id == "p2Dist" ? 12 : 0);
        EXPECT_EQ (map.entries[(size_t) i].key.load(), expected) << id;
    }

    // A tree without children is valid and clears the two bindings just restored.
    map.restore (juce::ValueTree ("MidiMappings"));
    for (int i = 0; i < map.targetCount; ++i)
        EXPECT_EQ (map.entries[(size_t) i].key.load(), 0);
}

TEST_F (MapFixture, RestoreOfARawPedalIdLandsOnTheSlotHoldingThePedal)
{
    // The fuzz knob is control 1 of pedal 3, so in slot 2 it becomes offset 8 + 1 = 9. A binding
    // left on the pedal's own parameter would drive nothing, which is why restore moves it to the
    // slot.
    chain.store (static_cast<float> (0x0030)); // Durod in slot 2
    juce::ValueTree tree ("MidiMappings");
    juce::ValueTree b ("Binding");
    b.setProperty ("parameter", "p3Fuzz", nullptr).setProperty ("key", 8, nullptr);
    tree.appendChild (b, nullptr);
    map.restore (tree);
    EXPECT_EQ (map.entries[(size_t) (map.parameterCount + 9)].key.load(), 8);
}
} // namespace
