#pragma once

// The pedal chain code and the older pedal codes kept in saved states.
//
// Chain code (parameter `pedalChain`, 0..65535): four 4-bit digits, slot 1 in
// the least significant one. A digit 1..7 puts pedal (digit - 1) in that slot;
// 0 and 8..15 leave it empty, and so does a pedal named again in a later slot
// (the first occurrence wins; later slots are not moved up).
//
// Older codes, converted to the chain code:
//  - board code (`pedalBoard`, 0..2400): four base-7 digits, 1..6 = pedals 0..5;
//  - slots code (`pedalSlots`, 0..624): four base-5 digits, 1..4 = pedals 0..3;
//  - order code (`pedalOrder`, 0..23): a row of kPedalOrders, the order of
//    pedals 0..3 only (which of them are on comes from their switches).
//
// Pedal indices: 0 Dariva, 1 Rivuv, 2 Durod, 3 Zired, 4 Grimmock, 5 RZ-4, 6 Zoroz.

#include <array>

namespace gravik::dsp
{
struct PedalChainCodes
{
    static constexpr int kNumPedals = 7;
    static constexpr int kNumSlots = 4;
    static constexpr int kEmptySlot = -1;
    static constexpr int kMaxChainCode = 0xFFFF;
    static constexpr int kMaxBoardCode = 2400; // 7^4 - 1
    static constexpr int kMaxSlotsCode = 624;  // 5^4 - 1

    // Each code's own form of "Dariva alone in slot 1".
    static constexpr int kDefaultChainCode = 1;
    static constexpr int kDefaultBoardCode = 1;
    static constexpr int kDefaultSlotsCode = 1;

    // The 24 orders of pedals 0..3 (slot 1 first), in lexicographic order.
    static constexpr int kNumPedalOrders = 24;
    static constexpr std::array<std::array<int, 4>, kNumPedalOrders> kPedalOrders { {
        { 0, 1, 2, 3 }, { 0, 1, 3, 2 }, { 0, 2, 1, 3 }, { 0, 2, 3, 1 }, { 0, 3, 1, 2 }, { 0, 3, 2, 1 },
        { 1, 0, 2, 3 }, { 1, 0, 3, 2 }, { 1, 2, 0, 3 }, { 1, 2, 3, 0 }, { 1, 3, 0, 2 }, { 1, 3, 2, 0 },
        { 2, 0, 1, 3 }, { 2, 0, 3, 1 }, { 2, 1, 0, 3 }, { 2, 1, 3, 0 }, { 2, 3, 0, 1 }, { 2, 3, 1, 0 },
        { 3, 0, 1, 2 }, { 3, 0, 2, 1 }, { 3, 1, 0, 2 }, { 3, 1, 2, 0 }, { 3, 2, 0, 1 }, { 3, 2, 1, 0 },
    } };

    // Pedal index per slot (slot 1 first), kEmptySlot for an empty slot.
    using Slots = std::array<int, kNumSlots>;

    // Decodes a chain code; codes outside 0..65535 are clamped first.
    static Slots slotsFromChainCode (int chainCode) noexcept;

    // Encodes slots: sum of (pedal + 1) << (4 x slot) over the slots holding
    // a pedal index 0..6; anything else is an empty slot.
    static int chainCodeFromSlots (const Slots& slots) noexcept;

    // The older codes written beside the chain code, for saved states and
    // hosts that still read them: pedals the code cannot name (Zoroz in the
    // board code, pedals 4..6 in the slots code) are written as empty slots.
    static int boardCodeFromSlots (const Slots& slots) noexcept;
    static int slotsCodeFromSlots (const Slots& slots) noexcept;

    static int chainCodeFromBoardCode (int boardCode) noexcept;
    static int chainCodeFromSlotsCode (int slotsCode) noexcept;

    // The row of kPedalOrders for the order in which pedals 0..3 appear in the
    // slots (values outside 0..3 and repeats skipped), followed by the pedals
    // 0..3 not in any slot, ascending.
    static int legacyOrderIndexFor (const Slots& slots) noexcept;
};
} // namespace gravik::dsp
