/*
 * Turns controller and note messages into parameter changes, and lets a user teach, save and
 * restore which message drives which target. A message is packed into an integer key; process
 * either stores that key in the target waiting in learnTarget, or compares it with the stored keys
 * and sets the parameter that resolve returns. Targets below parameterCount stay tied to one
 * parameter, while the slot targets after them look up the pedal chain on each use. initialise has
 * to run first, because it fills the table and the counts used to check indexes.
 */
#include "MidiControlMap.h"

#include "effects/ParameterIds.h"
#include "effects/PedalChainCodes.h"

namespace
{
// "p" followed by a digit: a raw pedal parameter.
bool isRawPedalId (const juce::String& id) { return id.length() >= 2 && id[0] == 'p' && juce::CharacterFunctions::isDigit (id[1]); }
} // namespace

void MidiControlMap::initialise (const juce::Array<juce::AudioProcessorParameter*>& parameters,
                                 std::atomic<float>* pedalChain)
{
    pedalChainValue = pedalChain;

    for (auto* p : parameters)
    {
        if (targetCount >= kMaxParameterTargets)
            break;
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
        {
            auto& e = entries[static_cast<std::size_t> (targetCount)];
            e.id = ranged->getParameterID();
            e.parameter = ranged;
            hidden[static_cast<std::size_t> (targetCount)] = isRawPedalId (e.id);
            ++targetCount;
        }
    }

    // Controls are matched to entries by id once here, so that resolve needs no string search on
    // the audio thread. A control without an id or a matching entry stays null, and process skips
    // it.
    for (int pedal = 0; pedal < kPedalCount; ++pedal)
        for (int control = 0; control < kControlCount; ++control)
        {
            controlParameters[pedal][control] = nullptr;
            if (const char* id = gravik::dsp::midiControlId (pedal, control))
                for (int i = 0; i < targetCount; ++i)
                    if (entries[static_cast<std::size_t> (i)].id == id)
                    {
                        controlParameters[pedal][control] = entries[static_cast<std::size_t> (i)].parameter;
                        break;
                    }
        }

    // Slot targets begin at this index, so it must be taken before the loop below raises
    // targetCount.
    parameterCount = targetCount;

    for (int slot = 1; slot <= kSlotCount; ++slot)
        for (int control = 0; control < kControlCount; ++control)
        {
            auto& e = entries[static_cast<std::size_t> (targetCount)];
            // Saved mappings store this id, so changing a label in controlName would orphan them.
            // Slot 2 with control 3 gives "midiBlock2Knob3".
            e.id = "midiBlock" + juce::String (slot) + controlName (control).removeCharacters (" ");
            e.parameter = nullptr;
            e.key.store (0);
            ++targetCount;
        }
}

int MidiControlMap::messageKey (const juce::MidiMessage& message) noexcept
{
    // Adding 1 to the number below keeps a key from being 0, which means unbound. Controller 7 on
    // channel 2 gives 256 + 7 + 1 = 264; note 60 on channel 1 gives 60 + 1 + 4096 = 4157.
    const int channelBits = (message.getChannel() - 1) << 8;
    if (message.isController())
        return channelBits + message.getControllerNumber() + 1;
    if (message.isNoteOnOrOff())
        return channelBits + message.getNoteNumber() + 1 + kNoteFlag;
    return -1;
}

int MidiControlMap::currentChainCode() const noexcept
{
    if (pedalChainValue == nullptr)
        return 1;
    const float v = pedalChainValue->load (std::memory_order_relaxed);
    // The negated comparison sends NaN to 0 as well. The limit below comes before the cast,
    // because converting a float too large for int is undefined.
    if (! (v > 0.0f))
        return 0;
    return static_cast<int> (std::min (v, static_cast<float> (gravik::dsp::PedalChainCodes::kMaxChainCode)));
}

juce::RangedAudioParameter* MidiControlMap::resolve (int index) const noexcept
{
    if (index < 0 || index >= targetCount)
        return nullptr;
    if (index < parameterCount)
        return entries[static_cast<std::size_t> (index)].parameter;

    // With parameterCount at 100, index 113 gives 13 / 8 = slot 1 and 13 % 8 = control 5, both
    // counted from 0.
    const int slot = (index - parameterCount) / kControlCount;
    const int control = (index - parameterCount) % kControlCount;
    const int pedal = gravik::dsp::PedalChainCodes::slotsFromChainCode (currentChainCode())[static_cast<std::size_t> (slot)];
    return pedal < 0 ? nullptr : controlParameters[pedal][control];
}

bool MidiControlMap::relevant (const juce::MidiMessage& message) const noexcept
{
    const int key = messageKey (message);
    if (key < 0)
        return false;
    if (learnTarget.load (std::memory_order_relaxed) >= 0)
        return true;
    for (int i = 0; i < targetCount; ++i)
        if ((entries[static_cast<std::size_t> (i)].key.load (std::memory_order_relaxed) & ~kToggleFlag) == key)
            return true;
    return false;
}

void MidiControlMap::process (const juce::MidiMessage& message)
{
    const int key = messageKey (message);
    if (key < 0)
        return;

    const bool isNote = (key & kNoteFlag) != 0;
    const int value = isNote ? (message.isNoteOn() ? static_cast<int> (message.getVelocity()) : 0)
                             : message.getControllerValue();
    const bool on = isNote ? value > 0 : value > 63;

    // Each channel has 256 states, controllers first and then notes: note 60 on channel 2 lands at
    // 256 + 128 + 60 = 444, and the largest index is 4095.
    const int number = (key & 0xFF) - 1;
    const auto stateIndex = static_cast<std::size_t> (((key >> 8) & 0xF) * 256 + (isNote ? 128 : 0) + number);
    const bool risingEdge = on && keyState[stateIndex] == 0;
    // Updated even when a learn takes the message, so a button still held afterwards does not
    // count as freshly pressed.
    keyState[stateIndex] = on ? 1 : 0;

    int learn = learnTarget.load();
    // A note-off does not complete a learn, so releasing a key pressed earlier leaves it pending.
    if (learn >= 0 && (! isNote || on))
    {
        // Succeeds only if learnTarget still holds the value read above; if another thread
        // cancelled or changed it, the message goes on to drive its bound targets.
        if (learnTarget.compare_exchange_strong (learn, -1))
        {
            const int target = learn & ~kToggleFlag & 0x7FFFFFFF;
            if (target < targetCount)
            {
                // Target 5 learned as a toggle arrives as 8192 + 5 = 8197; controller 64 on
                // channel 1 then stores 65 + 8192 = 8257. Other targets may hold the same key.
                entries[static_cast<std::size_t> (target)].key.exchange (key | (learn & kToggleFlag));
                mappingsDirty.exchange (true);
            }
            return;
        }
    }

    for (int i = 0; i < targetCount; ++i)
    {
        const int bound = entries[static_cast<std::size_t> (i)].key.load (std::memory_order_relaxed);
        if (bound == 0 || (bound & ~kToggleFlag) != key || hidden[static_cast<std::size_t> (i)])
            continue;
        auto* parameter = resolve (i);
        if (parameter == nullptr)
            continue;

        if ((bound & kToggleFlag) != 0)
        {
            if (risingEdge)
                parameter->setValueNotifyingHost (parameter->getValue() >= 0.5f ? 0.0f : 1.0f);
        }
        else if (parameter->isBoolean())
        {
            parameter->setValueNotifyingHost (on ? 1.0f : 0.0f);
        }
        else
        {
            // A value of 64 gives about 0.504, and releasing a note returns the parameter to 0.
            parameter->setValueNotifyingHost (static_cast<float> (value) / 127.0f);
        }
    }
}

juce::ValueTree MidiControlMap::save() const
{
    juce::ValueTree tree ("MidiMappings");
    for (int i = 0; i < targetCount; ++i)
    {
        const int key = entries[static_cast<std::size_t> (i)].key.load();
        if (key == 0)
            continue;
        juce::ValueTree binding ("Binding");
        binding.setProperty ("parameter", entries[static_cast<std::size_t> (i)].id, nullptr);
        binding.setProperty ("key", key, nullptr);
        tree.appendChild (binding, nullptr);
    }
    return tree;
}

void MidiControlMap::restore (const juce::ValueTree& tree)
{
    learnTarget.exchange (-1);
    for (int i = 0; i < targetCount; ++i)
        entries[static_cast<std::size_t> (i)].key.exchange (0);

    for (const auto& child : tree)
    {
        const int index = targetIndex (child.getProperty ("parameter").toString());
        const int key = static_cast<int> (child.getProperty ("key", 0));
        const int number = key & 0xFF;
        // A missing key reads as 0, fails the number test and leaves the target unbound. If two
        // children name one target, the later valid one wins.
        if (index >= 0 && number >= 1 && number <= 128 && key >= 0 && key <= kMaxKey)
            entries[static_cast<std::size_t> (index)].key.exchange (key);
    }
}

int MidiControlMap::targetIndex (const juce::String& name) const
{
    // Pedal control ids are tried against the current board first, so a binding saved under such
    // an id lands on the slot holding that pedal now. What restore binds therefore depends on the
    // chain value at that moment.
    const auto slots = gravik::dsp::PedalChainCodes::slotsFromChainCode (currentChainCode());
    for (int slot = 0; slot < kSlotCount; ++slot)
    {
        const int pedal = slots[static_cast<std::size_t> (slot)];
        if (pedal < 0)
            continue;
        for (int control = 0; control < kControlCount; ++control)
            if (const char* id = gravik::dsp::midiControlId (pedal, control); id != nullptr && name == id)
                return parameterCount + kControlCount * slot + control;
    }

    for (int i = 0; i < targetCount; ++i)
        if (entries[static_cast<std::size_t> (i)].id == name)
            return i;
    return -1;
}

juce::String MidiControlMap::controlName (int control)
{
    if (control == 0)
        return "On";
    if (control >= 1 && control <= 5)
        return "Knob " + juce::String (control);
    if (control == 6 || control == 7)
        return "Switch " + juce::String (control - 5);
    return {};
}

juce::String MidiControlMap::targetName (int index) const
{
    if (index < 0 || index >= targetCount)
        return {};
    if (index < parameterCount)
    {
        auto* p = entries[static_cast<std::size_t> (index)].parameter;
        return p != nullptr ? p->getName (60) : juce::String();
    }

    const int slot = (index - parameterCount) / kControlCount + 1;
    const int control = (index - parameterCount) % kControlCount;
    auto text = "Block " + juce::String (slot) + " " + controlName (control);
    if (auto* p = resolve (index))
        return text + " (" + p->getName (50) + ")";
    return text + " (not available)";
}

juce::String MidiControlMap::description (int index) const
{
    if (index < 0 || index >= targetCount)
        return {};
    const int key = entries[static_cast<std::size_t> (index)].key.load();
    if (key == 0)
        return "Unassigned";
    // Undoes messageKey: 264 gives channel 1 + 1 = 2 and controller 8 - 1 = 7, shown as "Ch 2 CC 7
    // (absolute)".
    return "Ch " + juce::String (((key >> 8) & 0xF) + 1) + ((key & kNoteFlag) != 0 ? " Note " : " CC ")
           + juce::String ((key & 0xFF) - 1) + ((key & kToggleFlag) != 0 ? " (toggle)" : " (absolute)");
}

bool MidiControlMap::hiddenPedal (int index) const
{
    return index >= 0 && index < targetCount && hidden[static_cast<std::size_t> (index)];
}

bool MidiControlMap::toggleTarget (int index) const
{
    if (isSlotTarget (index))
    {
        // Decided by position alone, so the answer stays the same whichever pedal is in the slot,
        // or none.
        const int control = (index - parameterCount) % kControlCount;
        return control == 0 || control == 6 || control == 7;
    }
    if (index >= 0 && index < parameterCount)
        if (auto* p = entries[static_cast<std::size_t> (index)].parameter)
            return p->isBoolean();
    return false;
}
