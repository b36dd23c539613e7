/*
 * Checks the conversions between four pedal slots and the integer codes that store them. The chain
 * code uses one hex digit per slot and can name all seven pedals; the older board code is base 7
 * and the slots code base 5, so they reach only the first six and the first four. In all three,
 * slot 1 is the lowest digit, 0 means empty and digit d names pedal d - 1. Conversions from the
 * older codes are checked through the chain code they yield, and a table of 24 orders backs the
 * legacy order index.
 */
#include "effects/PedalChainCodes.h"

#include <gtest/gtest.h>

#include <algorithm>

using gravik::dsp::PedalChainCodes;
using Slots = PedalChainCodes::Slots;

namespace
{
constexpr int E = PedalChainCodes::kEmptySlot;
}

TEST (PedalChainCodes, OrdersAreThePermutationsInLexicographicOrder)
{
    std::array<int, 4> order { 0, 1, 2, 3 };
    int row = 0;
    do
    {
        // Stops the test before the table would be read past its end.
        ASSERT_LT (row, PedalChainCodes::kNumPedalOrders);
        EXPECT_EQ (PedalChainCodes::kPedalOrders[(size_t) row], order) << "row " << row;
        ++row;
    } while (std::next_permutation (order.begin(), order.end()));
    // Starting from the sorted order, next_permutation visits all 4! = 24 arrangements before it
    // returns false.
    EXPECT_EQ (row, 24);
}

TEST (PedalChainCodes, DecodesSlotsFirstOccurrenceWinning)
{
    struct Case
    {
        int code;
        Slots slots;
    };
    // Digits are read from the low end: 0x9817 gives 7, 1, 8, 9, so pedals 6 and 0, then two empty
    // slots. A repeat empties the later slot and doesn't close the gap.
    const Case cases[] = {
        { 0, { E, E, E, E } },
        { 1, { 0, E, E, E } },
        { 0x4321, { 0, 1, 2, 3 } },
        { 0x1765, { 4, 5, 6, 0 } },
        { 0x0011, { 0, E, E, E } },
        { 0x1111, { 0, E, E, E } },
        { 0x0010, { E, 0, E, E } },
        { 0x7000, { E, E, E, 6 } },
        { 0x7777, { 6, E, E, E } },
        { 0x8888, { E, E, E, E } },
        { 0x9817, { 6, 0, E, E } },
        { 0x2F02, { 1, E, E, E } },    // 15 in slot 3, pedal 1 repeated in slot 4
        { 0xA3B2, { 1, E, 2, E } },
        { -1, { E, E, E, E } },
        { -0x4321, { E, E, E, E } },
        { 0xFFFF, { E, E, E, E } },
        { 0x10000, { E, E, E, E } },    // clamped to 0xFFFF
        { 0x7654321, { E, E, E, E } },  // clamped to 0xFFFF
    };
    for (const auto& c : cases)
        EXPECT_EQ (PedalChainCodes::slotsFromChainCode (c.code), c.slots) << std::hex << c.code;
}

TEST (PedalChainCodes, EncodesSlotsBackToTheCode)
{
    // These codes have no repeats and no digit above 7, so decoding loses nothing. A code such as
    // 0x1111 would come back as 1.
    for (const int code : { 0, 1, 0x4321, 0x1765, 0x0010, 0x7000, 0x0706, 0x3050 })
        EXPECT_EQ (PedalChainCodes::chainCodeFromSlots (PedalChainCodes::slotsFromChainCode (code)), code) << std::hex << code;
    // Values that name no pedal are empty slots.
    EXPECT_EQ (PedalChainCodes::chainCodeFromSlots ({ 7, -1, 2, -9 }), 0x0300);
}

TEST (PedalChainCodes, BoardCodeConversion)
{
    struct Case
    {
        int boardCode;
        int chainCode;
    };
    // Base 7 digits, slot 1 first: 5 + 5*7 + 6*49 + 5*343 reads 5, 5, 6, 5, and dropping both
    // repeated fives leaves 0x0605. The highest code is 7^4 - 1 = 2400.
    const Case cases[] = {
        { -1, 0 },
        { -2400, 0 },
        { 0, 0 },
        { 1, 1 },
        { 6, 6 },                               // RZ-4 alone
        { 7, 0x10 },                            // slot 1 empty, Dariva in slot 2
        { 8, 1 },                               // digits 1, 1: the repeat is dropped
        { 1 + 2 * 7 + 3 * 49 + 4 * 343, 0x4321 },
        { 6 + 5 * 7 + 0 * 49 + 1 * 343, 0x1056 }, // an empty slot between pedals
        { 5 + 5 * 7 + 6 * 49 + 5 * 343, 0x0605 },
        { 2400, 6 },                            // digits 6, 6, 6, 6
        { 3000, 6 },                            // clamped to 2400
    };
    for (const auto& c : cases)
        EXPECT_EQ (PedalChainCodes::chainCodeFromBoardCode (c.boardCode), c.chainCode) << c.boardCode;
}

TEST (PedalChainCodes, SlotsCodeConversion)
{
    struct Case
    {
        int slotsCode;
        int chainCode;
    };
    // The same scheme in base 5, where 5^4 - 1 = 624 is the highest code.
    const Case cases[] = {
        { -3, 0 },
        { 0, 0 },
        { 1, 1 },
        { 7, 0x12 },                            // digits 2, 1
        { 586, 0x4321 },                        // 1 + 2*5 + 3*25 + 4*125
        { 4 * 125 + 0 * 25 + 0 * 5 + 3, 0x4003 },
        { 624, 4 },                             // all digits 4: Zired alone
        { 1000, 4 },                            // clamped to 624
    };
    for (const auto& c : cases)
        EXPECT_EQ (PedalChainCodes::chainCodeFromSlotsCode (c.slotsCode), c.chainCode) << c.slotsCode;
}

// Writing an older code and reading it back keeps every pedal that code can
// name and empties the slots of the others, over every arrangement of the
// seven pedals and empty slots.
TEST (PedalChainCodes, OlderCodesWrittenFromSlotsReadBack)
{
    // Takes the slots by value, so the caller's copy stays whole for the second check with the
    // other limit.
    const auto keepBelow = [] (Slots s, int limit) {
        for (auto& pedal : s)
            if (pedal >= limit)
                pedal = E;
        return s;
    };
    for (int code = 0; code <= PedalChainCodes::kMaxChainCode; ++code)
    {
        // Decoded slots hold no repeats, so the only loss on the way through an older code is a
        // pedal it can't name.
        const Slots slots = PedalChainCodes::slotsFromChainCode (code);
        EXPECT_EQ (PedalChainCodes::chainCodeFromBoardCode (PedalChainCodes::boardCodeFromSlots (slots)),
                   PedalChainCodes::chainCodeFromSlots (keepBelow (slots, 6))) << std::hex << code;
        EXPECT_EQ (PedalChainCodes::chainCodeFromSlotsCode (PedalChainCodes::slotsCodeFromSlots (slots)),
                   PedalChainCodes::chainCodeFromSlots (keepBelow (slots, 4))) << std::hex << code;
    }
    // Pedal 6 has no base 7 digit and is written as 0, while the others keep their places: 21 +
    // 343 = 364.
    EXPECT_EQ (PedalChainCodes::boardCodeFromSlots ({ 6, 2, E, 0 }), 3 * 7 + 1 * 343);
    EXPECT_EQ (PedalChainCodes::slotsCodeFromSlots ({ 6, 2, E, 0 }), 3 * 5 + 1 * 125);
    EXPECT_EQ (PedalChainCodes::boardCodeFromSlots ({ E, E, E, E }), 0);
}

TEST (PedalChainCodes, LegacyOrderIndex)
{
    struct Case
    {
        Slots slots;
        int index;
    };
    // Slots are read in order, skipping repeats and anything outside 0 to 3, then missing pedals
    // follow in ascending order. The index is the row of that order: 1, 3, 0, 2 comes after the 6
    // orders starting with 0 and the 4 starting with 1, 0 or 1, 2, so it is 10.
    const Case cases[] = {
        { { 6, 2, E, 0 }, 12 },   // order 2, 0, then the missing 1, 3
        { { E, E, E, E }, 0 },
        { { 0, 1, 2, 3 }, 0 },
        { { 3, 2, 1, 0 }, 23 },
        { { 1, 1, 1, 1 }, 6 },    // 1, then 0, 2, 3
        { { 4, 5, 6, 3 }, 18 },   // 3, then 0, 1, 2
        { { -7, 99, 2, 1 }, 14 }, // 2, 1, then 0, 3
        { { 1, 3, E, E }, 10 },   // 1, 3, 0, 2
    };
    for (const auto& c : cases)
        EXPECT_EQ (PedalChainCodes::legacyOrderIndexFor (c.slots), c.index);

    // Every table row must map back to its own number, making the index the inverse of the table.
    for (int row = 0; row < PedalChainCodes::kNumPedalOrders; ++row)
        EXPECT_EQ (PedalChainCodes::legacyOrderIndexFor (PedalChainCodes::kPedalOrders[(size_t) row]), row);
}

TEST (PedalChainCodes, DefaultsAreDarivaAloneInSlotOne)
{
    const Slots dariva { 0, E, E, E };
    // The three defaults belong to different formats, yet all must describe the same chain.
    EXPECT_EQ (PedalChainCodes::slotsFromChainCode (PedalChainCodes::kDefaultChainCode), dariva);
    EXPECT_EQ (PedalChainCodes::chainCodeFromBoardCode (PedalChainCodes::kDefaultBoardCode), PedalChainCodes::kDefaultChainCode);
    EXPECT_EQ (PedalChainCodes::chainCodeFromSlotsCode (PedalChainCodes::kDefaultSlotsCode), PedalChainCodes::kDefaultChainCode);
}
