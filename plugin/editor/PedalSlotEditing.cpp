// Pedal-slot editing: menus, badges, dragging and the pedal chain code.
#include "PedalSlotEditing.h"
#include "BoardUnits.h"

#include "effects/PedalChainCodes.h"

#include <algorithm>
#include <cmath>

using gravik::dsp::PedalChainCodes;
using kelpwire::editor::kPedalTileX;

namespace
{
// A press becomes a drag after this many window pixels.
constexpr int kDragThreshold = 6;

// The badge row above the pedals and the band repainted on hover changes.
constexpr int kBadgeY = 344;
// Design units as x, y, width, height: the last number is a height, so the band ends at y 1229,
// not 913.
const juce::Rectangle<int> kPedalBand { 0, 316, 2000, 913 };

// A Ctrl press counts as a right click, as is usual on macOS.
bool isSecondaryPress (const juce::MouseEvent& e) { return e.mods.isRightButtonDown() || e.mods.isCtrlDown(); }

} // namespace

namespace kelpwire::editor
{
// Encodes one slot array four ways, so the codes in one result describe the same board. It touches
// no parameter; writePedalSlotsParam does the writing.
PedalCodes pedalCodesFor (const std::array<int, 4>& slots)
{
    const PedalChainCodes::Slots s { slots[0], slots[1], slots[2], slots[3] };
    return { PedalChainCodes::chainCodeFromSlots (s),
             PedalChainCodes::boardCodeFromSlots (s),
             PedalChainCodes::slotsCodeFromSlots (s),
             PedalChainCodes::legacyOrderIndexFor (s) };
}
} // namespace kelpwire::editor

//==============================================================================
int KELPWIREAudioProcessorEditor::pedalHitTest (juce::Point<int> p, int& slot, int& badge) const
{
    // Both outputs start at -1, so a miss reports no slot and a hit on a tile reports a slot with
    // badge still -1.
    slot = -1;
    badge = -1;

    // Badges are tested before the tiles and win where the two areas meet. The row is taken 4
    // units taller at top and bottom: y 340 to 381.
    if (p.y >= kBadgeY - 4 && p.y < kBadgeY + 34 + 4)
        for (int k = 0; k < 4; ++k)
        {
            const int pedal = slots[(size_t) k];
            if (pedal < 0 || pedal > 6)
                continue;
            // Badges hang off the pedal's own right edge, not the tile's. With right = 400, badge
            // 0 covers x 316 to 357 and badge 1 covers 362 to 403; the gap of 4 between them hits
            // neither.
            const int right = kPedalTileX[(size_t) k] + pedalXOffset[(size_t) pedal] + pedalWidth[(size_t) pedal];
            if (p.x >= right - 84 && p.x < right - 42)
            {
                slot = k;
                badge = 0;
                return slot;
            }
            if (p.x >= right - 38 && p.x < right + 4)
            {
                slot = k;
                badge = 1;
                return slot;
            }
        }

    using namespace kelpwire::editor;
    // A tile counts whether its slot is filled or empty; callers look at the slots array to tell
    // which.
    if (p.y >= kPedalTileY && p.y < kPedalTileY + kPedalTileHeight + 1)
        for (int k = 0; k < 4; ++k)
            if (p.x >= kPedalTileX[(size_t) k] && p.x < kPedalTileX[(size_t) k] + kPedalTileWidth)
            {
                slot = k;
                return slot;
            }
    return slot;
}

int KELPWIREAudioProcessorEditor::slotOfPedal (int pedal) const
{
    // Empty slots hold -1, so without this check a search for "no pedal" would find the first
    // empty slot.
    if (pedal < 0)
        return -1;
    for (int k = 0; k < 4; ++k)
        if (slots[(size_t) k] == pedal)
            return k;
    return -1;
}

// Compares left edges, so x is the left edge of a dragged tile rather than the pointer. With edges
// at 100 and 500, x = 300 gives the lower slot and 301 the upper.
int KELPWIREAudioProcessorEditor::pedalSlotFromDesignX (int x) const
{
    int best = 0;
    for (int k = 1; k < 4; ++k)
        if (std::abs (x - kPedalTileX[(size_t) k]) < std::abs (x - kPedalTileX[(size_t) best]))
            best = k; // strictly nearer: a tie keeps the lower slot
    return best;
}

void KELPWIREAudioProcessorEditor::repaintPedalBoard() { repaint (toScaled (kPedalBand)); }

//==============================================================================
void KELPWIREAudioProcessorEditor::mouseDown (const juce::MouseEvent& e)
{
    // A press takes one of three ways: a secondary press opens a menu at once, a press on a
    // pedal's body prepares a drag, and a press on a badge or empty bay is stored here for mouseUp
    // to confirm.
    pressedSlot = -1;
    pressedBadge = -1;
    if (currentPage != 0 || pedalUnits.size() != 7)
        return;

    int slot = -1, badge = -1;
    pedalHitTest (toDesign (e.getPosition()), slot, badge);
    if (slot < 0)
        return;

    const int pedal = slots[(size_t) slot];
    if (isSecondaryPress (e))
    {
        if (pedal < 0)
            showAddPedalMenu (slot);
        else
            showPedalSlotMenu (slot);
        return;
    }

    if (pedal >= 0 && badge < 0)
    {
        // Only a candidate until mouseDrag passes the threshold. The grab offset keeps the tile
        // from jumping under the pointer: tile at 500, press at 540, offset 40; with the pointer
        // at 700 the tile sits at 660.
        dragPedal = pedal;
        dragGrabOffset = toDesign (e.getPosition()).x - kPedalTileX[(size_t) slot];
        dragX = kPedalTileX[(size_t) slot];
        dragMoved = false;
        return;
    }
    pressedSlot = slot;
    pressedBadge = badge;
}

void KELPWIREAudioProcessorEditor::mouseDrag (const juce::MouseEvent& e)
{
    // The threshold applies only until the drag has begun; moving back near the starting point
    // does not end it.
    if (dragPedal < 0 || (! dragMoved && e.getDistanceFromDragStart() < kDragThreshold))
        return;

    if (! dragMoved)
    {
        dragMoved = true;
        if ((size_t) dragPedal < pedalUnits.size())
            setBoardUnitVisible (pedalUnits[(size_t) dragPedal], false);
        hoverSlot = -1;
        hoverBadge = -1;
    }

    dragX = juce::jlimit (kPedalTileX.front(), kPedalTileX.back(), toDesign (e.getPosition()).x - dragGrabOffset);

    // Looked up afresh on each move, because an earlier move of the same drag may already have
    // shifted the pedal.
    const int from = slotOfPedal (dragPedal);
    if (from >= 0)
    {
        const int to = pedalSlotFromDesignX (dragX);
        if (to != from)
        {
            // The pedals between shift one slot towards where the dragged one was.
            if (to > from)
                for (int k = from; k < to; ++k)
                    slots[(size_t) k] = slots[(size_t) k + 1];
            else
                for (int k = from; k > to; --k)
                    slots[(size_t) k] = slots[(size_t) k - 1];
            // The shift leaves a duplicate here, which this overwrites. Dragging pedal 2 from slot
            // 0 to slot 2 turns {2, 5, 0, 3} into {5, 0, 0, 3} and then {5, 0, 2, 3}. Empty slots
            // shift along like pedals.
            slots[(size_t) to] = dragPedal;
            // Moves the units only. The parameters wait for mouseUp, so the host is not sent the
            // orders passed through on the way.
            applyPedalOrder();
        }
    }
    repaint();
}

void KELPWIREAudioProcessorEditor::mouseUp (const juce::MouseEvent& e)
{
    if (pressedSlot < 0)
    {
        if (dragPedal < 0)
            return;
        // Drag state is cleared before applyPedalOrder, which would otherwise keep the dragged
        // unit hidden. The flag is saved first because only a real drag writes the parameters; a
        // plain click on a pedal does not.
        const bool wasDrag = dragMoved;
        dragPedal = -1;
        dragMoved = false;
        applyPedalOrder();
        if (wasDrag)
            writePedalSlotsParam();
        return;
    }

    const int slot = pressedSlot, badge = pressedBadge;
    pressedSlot = -1;
    pressedBadge = -1;
    int releaseSlot = -1, releaseBadge = -1;
    pedalHitTest (toDesign (e.getPosition()), releaseSlot, releaseBadge);
    // A badge or bay acts only when released where it was pressed, so sliding off cancels it.
    if (releaseSlot != slot || releaseBadge != badge)
        return;

    if (badge == 0)
        showPedalSlotMenu (slot);
    else if (badge == 1)
        removePedalFromSlot (slot);
    else if (slots[(size_t) slot] < 0)
        showAddPedalMenu (slot);
}

void KELPWIREAudioProcessorEditor::mouseMove (const juce::MouseEvent& e)
{
    int slot = -1, badge = -1;
    if (currentPage == 0 && pedalUnits.size() == 7 && dragPedal < 0)
    {
        pedalHitTest (toDesign (e.getPosition()), slot, badge);
        // Only empty bays and badges are hover targets, not the pedals.
        if (slot >= 0 && badge < 0 && slots[(size_t) slot] >= 0)
            slot = -1;
    }
    // Repaints only when the target changes, not on each mouse move.
    if (slot == hoverSlot && badge == hoverBadge)
        return;
    hoverSlot = slot;
    hoverBadge = badge;
    setMouseCursor (slot >= 0 ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    repaintPedalBoard();
}

void KELPWIREAudioProcessorEditor::mouseExit (const juce::MouseEvent&)
{
    if (hoverSlot < 0 && hoverBadge < 0)
        return;
    hoverSlot = -1;
    hoverBadge = -1;
    setMouseCursor (juce::MouseCursor::NormalCursor);
    repaintPedalBoard();
}

//==============================================================================
void KELPWIREAudioProcessorEditor::applyPedalOrder()
{
    // Brings the units into line with the slots array and writes no parameter, so it can run in
    // mid-drag and after a sync. Unit i must be pedal i.
    if (pedalUnits.size() != 7)
        return;
    for (int i = 0; i < 7; ++i)
    {
        auto& unit = pedalUnits[(size_t) i];
        const int k = slotOfPedal (i);
        if (k >= 0)
        {
            // Only x and width change; the unit keeps its vertical place.
            unit.bounds.setX (kPedalTileX[(size_t) k] + pedalXOffset[(size_t) i]);
            unit.bounds.setWidth (pedalWidth[(size_t) i]);
            layoutBoardUnit (unit);
        }
        setBoardUnitVisible (unit, k >= 0 && currentPage == 0 && ! (i == dragPedal && dragMoved));
    }
    // Only the pedal page paints the slots.
    if (currentPage == 0)
        repaint();
}

namespace
{
// The free pedals as menu items: name, blurb and colour.
void addFreePedals (juce::PopupMenu& menu, const std::array<int, 4>& slots)
{
    using namespace kelpwire::editor;
    // The item ID carries the pedal number, which the result handlers get back by subtracting
    // kPlacePedalItem. Pedals already on the board are left out, so the menu offers no duplicates.
    for (int i = 0; i < 7; ++i)
        if (std::find (slots.begin(), slots.end(), i) == slots.end())
            menu.addColouredItem (kPlacePedalItem + i,
                                  juce::String (kPedalNames[i]) + "   (" + kPedalBlurbs[i] + ")",
                                  juce::Colour (kPedalMenuColours[i]));
}
} // namespace

void KELPWIREAudioProcessorEditor::showBoardMenu (juce::PopupMenu& menu, std::function<void (int)> onResult)
{
    // When launchPedalMenu is set, it takes the menu and the callback in place of the normal
    // window menu.
    if (launchPedalMenu)
        launchPedalMenu (menu, std::move (onResult));
    else
        showWindowMenu (menu, juce::PopupMenu::Options(), std::move (onResult));
}

void KELPWIREAudioProcessorEditor::showAddPedalMenu (int slot)
{
    if (slot < 0 || slot > 3)
        return;
    juce::PopupMenu menu;
    menu.addSectionHeader ("ADD A PEDAL TO SLOT " + juce::String (slot + 1));
    addFreePedals (menu, slots);

    // The editor may be gone by the time the menu is answered, so the callback holds a pointer
    // that turns null with it.
    juce::Component::SafePointer<KELPWIREAudioProcessorEditor> safeThis (this);
    showBoardMenu (menu, [safeThis, slot] (int result) {
        using namespace kelpwire::editor;
        if (safeThis == nullptr || result < kPlacePedalItem || result > kPlacePedalItem + 6)
            return;
        // The choice was made for an empty slot; a preset, the host or MIDI
        // may have put a pedal there meanwhile, and that pedal stays.
        safeThis->syncPedalSlotsFromParam();
        if (safeThis->slots[(size_t) slot] >= 0)
            return;
        safeThis->placePedalInSlot (slot, result - kPlacePedalItem);
    });
}

void KELPWIREAudioProcessorEditor::showPedalSlotMenu (int slot)
{
    using namespace kelpwire::editor;
    if (slot < 0 || slot > 3 || slots[(size_t) slot] < 0 || slots[(size_t) slot] > 6)
        return;
    const int pedal = slots[(size_t) slot];
    const juce::String name (kPedalNames[pedal]);

    juce::PopupMenu menu;
    menu.addSectionHeader ("REPLACE " + name + " WITH");
    addFreePedals (menu, slots);
    menu.addSeparator();
    menu.addItem (kRemovePedalItem, "Remove " + name + " from the board");

    juce::Component::SafePointer<KELPWIREAudioProcessorEditor> safeThis (this);
    showBoardMenu (menu, [safeThis, slot, pedal] (int result) {
        // The choice was made for the pedal the menu showed; a preset or the
        // host may have changed the slot meanwhile, also since the last timer
        // tick.
        if (safeThis == nullptr)
            return;
        safeThis->syncPedalSlotsFromParam();
        if (safeThis->slots[(size_t) slot] != pedal)
            return;
        if (result >= kPlacePedalItem && result <= kPlacePedalItem + 6)
            safeThis->placePedalInSlot (slot, result - kPlacePedalItem);
        else if (result == kRemovePedalItem)
            safeThis->removePedalFromSlot (slot);
    });
}

void KELPWIREAudioProcessorEditor::placePedalInSlot (int slot, int pedal)
{
    using namespace kelpwire::editor;
    // Refusing a pedal that is already on the board keeps it in a single slot; slotOfPedal reports
    // only the first match.
    if (slot < 0 || slot > 3 || pedal < 0 || pedal > 6 || slotOfPedal (pedal) >= 0)
        return;
    const int oldPedal = slots[(size_t) slot];
    // The array must change before writePedalSlotsParam, which encodes it. Putting pedal 5 in
    // place of pedal 2 writes the codes, then sets pedal 2's parameter to 0 and pedal 5's to 1.
    slots[(size_t) slot] = pedal;
    writePedalSlotsParam();
    // Clicks: inside change gestures, so hosts record them as automation.
    if (oldPedal >= 0 && oldPedal <= 6)
        setParamNormalised (kPedalOnIds[oldPedal], 0.0f);
    setParamNormalised (kPedalOnIds[pedal], 1.0f);
    hoverSlot = -1;
    hoverBadge = -1;
    applyPedalOrder();
    refreshBoardLamps();
}

void KELPWIREAudioProcessorEditor::removePedalFromSlot (int slot)
{
    using namespace kelpwire::editor;
    if (slot < 0 || slot > 3 || slots[(size_t) slot] < 0)
        return;
    const int pedal = slots[(size_t) slot];
    // Removal leaves a gap and the other pedals stay put: {2, 5, 0, 3} without slot 1 is {2, -1,
    // 0, 3}.
    slots[(size_t) slot] = -1;
    writePedalSlotsParam();
    if (pedal <= 6)
        setParamNormalised (kPedalOnIds[pedal], 0.0f);
    hoverSlot = -1;
    hoverBadge = -1;
    // Reset by hand: with the hover state already cleared, mouseMove sees no change on leaving the
    // badge and would leave the pointing hand in place.
    setMouseCursor (juce::MouseCursor::NormalCursor);
    applyPedalOrder();
    refreshBoardLamps();
}

void KELPWIREAudioProcessorEditor::writePedalSlotsParam()
{
    const auto codes = kelpwire::editor::pedalCodesFor (slots);
    // Noted before the writes, so that syncPedalSlotsFromParam, on reading the same code back,
    // takes it as already applied.
    lastChainCode = codes.chain;
    const std::pair<const char*, int> writes[] = {
        { "pedalChain", codes.chain }, { "pedalBoard", codes.board }, { "pedalSlots", codes.slots },
        { "pedalOrder", codes.order },
    };
    for (auto [id, code] : writes)
        if (auto* param = audioProcessor.apvts.getParameter (id))
        {
            param->beginChangeGesture();
            // The host call expects a value from 0 to 1, so the code goes through the parameter's
            // own range.
            param->setValueNotifyingHost (param->convertTo0to1 ((float) code));
            param->endChangeGesture();
        }
}

void KELPWIREAudioProcessorEditor::syncPedalSlotsFromParam()
{
    // A drag in progress holds an order not yet written, which a sync would overwrite.
    // lastChainCode stays untouched, so a change arriving now can still be noticed by a later
    // call.
    if (dragPedal >= 0)
        return;
    const auto* raw = audioProcessor.apvts.getRawParameterValue ("pedalChain");
    if (raw == nullptr)
        return;
    // Rounded, not truncated: a stored 4.9999 has to read as 5.
    const int code = (int) std::lround (raw->load());
    if (code == lastChainCode)
        return;
    // Keeps the code as read, before clamping. An out-of-range 70000 is decoded once as 65535 and
    // then recognised, not decoded again on the next call.
    lastChainCode = code;

    const auto decoded = PedalChainCodes::slotsFromChainCode (juce::jlimit (0, 65535, code));
    for (size_t k = 0; k < 4; ++k)
        slots[k] = decoded[k];
    hoverSlot = -1;
    hoverBadge = -1;
    applyPedalOrder();
}
