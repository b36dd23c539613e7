// MIDI-learn menus: binding controls, the per-control menu, the overview and
// the Mono/Stereo pickers.
#include "MidiLearnMenus.h"

namespace kelpwire::editor
{
namespace
{
juce::String targetLine (const MidiControlMap& map, int index)
{
    return map.targetName (index) + " - " + map.description (index);
}

// Targets the overview never lists: the output mode and the pedal-order codes.
bool listedInOverview (const MidiControlMap& map, int index)
{
    // IDs are compared exactly, case included. The index goes straight into `entries`, so callers
    // must pass one below `targetCount`, as the overview's loop does.
    static const juce::StringArray unlisted { "stereo", "pedalOrder", "pedalSlots", "pedalBoard", "pedalChain" };
    return ! map.hiddenPedal (index) && ! unlisted.contains (map.entries[(size_t) index].id);
}
} // namespace

// The item IDs double as the result codes that applyMidiMenuResult switches on, so both must
// change together.
juce::PopupMenu buildMidiMenu (const MidiControlMap& map, int index)
{
    juce::PopupMenu menu;
    menu.addSectionHeader (targetLine (map, index));
    menu.addItem (midiLearnAbsolute, "MIDI Learn: absolute / expression");
    // The toggle item is offered only here by target kind; applyMidiMenuResult does not test
    // `toggleTarget` again.
    if (map.toggleTarget (index))
        menu.addItem (midiLearnToggle, "MIDI Learn: toggle footswitch");
    menu.addItem (midiClearAssignment, "Clear assignment");
    // Greyed out while `learnTarget` is negative, which means that nothing is being learned.
    menu.addItem (midiCancelLearn, "Cancel MIDI Learn", map.learnTarget.load() >= 0);
    return menu;
}

// Checks the index itself before touching `entries`. A learn choice with an index out of range
// stores -1, which ends learning instead of starting it.
void applyMidiMenuResult (MidiControlMap& map, int index, int result)
{
    const bool valid = index >= 0 && index < map.targetCount;
    switch (result)
    {
        case midiLearnAbsolute:
        case midiLearnToggle:
            // Target and mode travel in one atomic value, so a reader can't pair a new target with
            // an old mode. Target 5 is stored as 5 for absolute and as 5 | kToggleFlag for toggle.
            // The flag must share no bit with an index and keep the value non-negative, because
            // the menus take >= 0 as learning.
            map.learnTarget.exchange (valid ? (index | (result == midiLearnToggle ? MidiControlMap::kToggleFlag : 0))
                                            : -1);
            break;
        case midiClearAssignment:
            if (valid)
            {
                // Key 0 stands for no assignment. The key is cleared before the dirty flag is
                // raised, so code that sees the flag also finds the cleared key.
                map.entries[(size_t) index].key.exchange (0);
                map.mappingsDirty.exchange (true);
            }
            // Clearing also ends a learn in progress, even one started for another target.
            map.learnTarget.exchange (-1);
            break;
        case midiCancelLearn:
            map.learnTarget.exchange (-1);
            break;
        default:
            break;
    }
}

// Fills the submenus in a single pass over the targets and returns the menu without showing it;
// showMidiOverview interprets the chosen ID.
juce::PopupMenu buildMidiOverview (const MidiControlMap& map)
{
    juce::PopupMenu top;
    top.addSectionHeader ("Right-click a knob or switch to learn MIDI");
    top.addItem (1, "Cancel MIDI Learn", map.learnTarget.load() >= 0);

    juce::PopupMenu global, fx;
    std::array<juce::PopupMenu, MidiControlMap::kSlotCount> blocks;
    for (int i = 0; i < map.targetCount; ++i)
    {
        if (! listedInOverview (map, i))
            continue;
        // Targets from `parameterCount` on are block controls, `kControlCount` in a row per block:
        // offset 0 lands in "Block 1", offset `kControlCount` in "Block 2". `targetCount` must not
        // reach past the last block, or the array is overrun. The reference matters: items added
        // to a copy would be lost.
        auto& menu = i >= map.parameterCount
                         ? blocks[(size_t) ((i - map.parameterCount) / MidiControlMap::kControlCount)]
                         : (map.entries[(size_t) i].id.startsWith ("fx") ? fx : global);
        // Target 7 becomes item 107, clear of 0 (dismissed) and 1 (cancel).
        menu.addItem (i + kOverviewFirstTargetItem, targetLine (map, i));
    }

    // addSubMenu takes a copy, so the submenus have to be filled before this point.
    top.addSubMenu ("Amp / Global", global);
    for (size_t b = 0; b < blocks.size(); ++b)
        top.addSubMenu ("Block " + juce::String ((int) b + 1), blocks[b]);
    top.addSubMenu ("FX", fx);
    return top;
}
} // namespace kelpwire::editor

using namespace kelpwire::editor;

// Needs the knobs to exist already: one that is still null is skipped and gets no menu.
void KELPWIREAudioProcessorEditor::initialiseMidiControls()
{
    const std::pair<MidiLearnControl<juce::Slider>*, const char*> knobs[] = {
        { inputKnob.get(), "input" },     { gateKnob.get(), "gate" },       { outputKnob.get(), "output" },
        { preKnob.get(), "pre" },         { ampProfileKnob.get(), "ampProfile" }, { eqLowKnob.get(), "eq_low" },
        { eqMidKnob.get(), "eq_mid" },    { eqHighKnob.get(), "eq_high" },  { tightKnob.get(), "tight" },
        { tameKnob.get(), "tame" },       { presenceKnob.get(), "presence" }, { depthKnob.get(), "depth" },
        { transposeKnob.get(), "transpose" },
    };
    for (const auto& [knob, id] : knobs)
        if (knob != nullptr)
            bindMidiControl (*knob, id);

    bindMidiControl (ampBankSwitch, "ampBank");
    bindMidiControl (gateSwitch, "gatebypass");
    bindMidiControl (transposeSwitch, "transposeon");

    struct PickerPair
    {
        HalvexReadoutButton& mono;
        HalvexReadoutButton& stereo;
        const char* parameterId;
        const char* monoTip;
        const char* stereoTip;
    };
    const PickerPair pairs[] = {
        { echoMonoButton, echoStereoButton, "fxEchoStereo", "Mono ECHO, the original single-channel delay.",
          "Stereo ping-pong ECHO. Needs two output channels." },
        { chamberMonoButton, chamberStereoButton, "fxChamberStereo", "Mono CHAMBER, the original reverb.",
          "Wide stereo CHAMBER. Needs two output channels." },
    };
    for (const auto& pair : pairs)
    {
        pair.mono.setButtonText ("Mono");
        pair.stereo.setButtonText ("Stereo");
        pair.mono.setTooltip (pair.monoTip);
        pair.stereo.setTooltip (pair.stereoTip);
        // The click handlers outlive this local table, so they capture their own copy of the ID
        // and not `pair`.
        const juce::String id (pair.parameterId);
        // The parameter is set first, then both buttons are redrawn from it, so clicking the
        // selected button again leaves it selected.
        pair.mono.onClick = [this, id] {
            setParamNormalised (id.toRawUTF8(), 0.0f);
            syncFxModeButtons();
        };
        pair.stereo.onClick = [this, id] {
            setParamNormalised (id.toRawUTF8(), 1.0f);
            syncFxModeButtons();
        };
        for (auto* button : { &pair.mono, &pair.stereo })
        {
            addAndMakeVisible (*button);
            button->setMouseCursor (juce::MouseCursor::PointingHandCursor);
        }
    }
    syncFxModeButtons();
}

// Stores the ID, not an index: showMidiMenu looks it up at press time, so the menu follows
// whatever target the ID resolves to then.
void KELPWIREAudioProcessorEditor::bindMidiControl (MidiLearnControl<juce::Slider>& control, const juce::String& id)
{
    control.secondaryAction = [this, id] { showMidiMenu (id); };
}

void KELPWIREAudioProcessorEditor::bindMidiControl (MidiLearnControl<juce::ImageButton>& control, const juce::String& id)
{
    control.secondaryAction = [this, id] { showMidiMenu (id); };
}

void KELPWIREAudioProcessorEditor::showMidiMenu (const juce::String& id)
{
    auto& map = audioProcessor.midiControlMap;
    const int index = map.targetIndex (id);
    // A pedal in no slot resolves to its own hidden parameter: no menu.
    if (index < 0 || map.hiddenPedal (index))
        return;

    // The menu answers later, when the editor may be gone; the callback tests this pointer first.
    juce::Component::SafePointer<KELPWIREAudioProcessorEditor> safeThis (this);
    // At the mouse position. Attached to the window, so that the menu closes
    // when the host closes the window under it.
    const auto mouse = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt();
    // withTargetComponent also sets the target area to the component's bounds, so the mouse
    // position has to come after it.
    const auto options = juce::PopupMenu::Options()
                             .withTargetComponent (this)
                             .withTargetScreenArea ({ mouse.x, mouse.y, 1, 1 })
                             .withDeletionCheck (*this);
    // The index is fixed when the menu opens, so the choice applies to the target named in its
    // header.
    showWindowMenu (buildMidiMenu (map, index), options, [safeThis, index] (int result) {
        if (safeThis != nullptr)
            applyMidiMenuResult (safeThis->audioProcessor.midiControlMap, index, result);
    });
}

void KELPWIREAudioProcessorEditor::showMidiOverview (juce::Component* anchor)
{
    juce::Component::SafePointer<KELPWIREAudioProcessorEditor> safeThis (this);
    const auto options = juce::PopupMenu::Options()
                             .withTargetComponent (anchor != nullptr ? anchor : this)
                             .withDeletionCheck (*this);
    showWindowMenu (buildMidiOverview (audioProcessor.midiControlMap), options, [safeThis] (int result) {
        if (safeThis == nullptr)
            return;
        // Item 107 opens the menu of target 7, a second step before learning starts. Dismissal (0)
        // and IDs outside the listed range do nothing.
        auto& map = safeThis->audioProcessor.midiControlMap;
        if (result == 1)
            map.learnTarget.exchange (-1);
        else if (result >= kOverviewFirstTargetItem && result - kOverviewFirstTargetItem < map.targetCount)
            safeThis->showMidiMenu (map.entries[(size_t) (result - kOverviewFirstTargetItem)].id);
    });
}

void KELPWIREAudioProcessorEditor::syncFxModeButtons()
{
    const std::tuple<HalvexReadoutButton*, HalvexReadoutButton*, const char*> pairs[] = {
        { &echoMonoButton, &echoStereoButton, "fxEchoStereo" },
        { &chamberMonoButton, &chamberStereoButton, "fxChamberStereo" },
    };
    for (const auto& [mono, stereo, id] : pairs)
    {
        const auto* raw = audioProcessor.apvts.getRawParameterValue (id);
        // A missing parameter shows as Mono, as does a value of exactly 0.5.
        const bool isStereo = raw != nullptr && raw->load() > 0.5f;
        // Without notification, so that showing the state does not run the click handlers, which
        // would set the parameter and come back here.
        mono->setToggleState (! isStereo, juce::dontSendNotification);
        stereo->setToggleState (isStereo, juce::dontSendNotification);
    }
}
