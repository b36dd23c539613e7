/*
 * Converts between slot arrays and the integer codes, with no state of its own. Decoding and the
 * older encodings each share one digit walk that takes the base and highest digit as arguments. An
 * older code becomes a chain code by decoding it to slots and encoding those again.
 */
#include "effects/PedalChainCodes.h"

#include <algorithm>

namespace gravik::dsp
{
namespace
{
// Shared walk over the slot digits of every code: digit 1..maxDigit names
// pedal (digit - 1) unless an earlier slot named it already.
PedalChainCodes::Slots slotsFromDigits (int code, int maxCode, int base, int maxDigit) noexcept
{
    // Clamping also keeps the remainders below from going negative: a negative code becomes 0,
    // four empty slots.
    code = std::clamp (code, 0, maxCode);
    PedalChainCodes::Slots slots;
    std::array<bool, PedalChainCodes::kNumPedals> named {};
    for (auto& slot : slots)
    {
        const int digit = code % base;
        code /= base;
        slot = PedalChainCodes::kEmptySlot;
        // Code 0x121 has digits 1, 2, 1, 0 and gives pedals 0 and 1, then two empty slots, as
        // pedal 0 is already named.
        if (digit >= 1 && digit <= maxDigit && ! named[(size_t) (digit - 1)])
        {
            named[(size_t) (digit - 1)] = true;
            slot = digit - 1;
        }
    }
    return slots;
}

// The reverse walk for the older codes: digit (pedal + 1) per slot in the
// given base, pedals above maxDigit - 1 written as empty slots.
int digitsFromSlots (const PedalChainCodes::Slots& slots, int base, int maxDigit) noexcept
{
    int code = 0, weight = 1;
    for (const int pedal : slots)
    {
        if (pedal >= 0 && pedal < maxDigit)
            code += (pedal + 1) * weight;
        // The weight grows for empty slots too, so later pedals keep their place: pedal 2 alone in
        // the second slot gives 3 * 7 = 21 in base 7.
        weight *= base;
    }
    return code;
}
} // namespace

PedalChainCodes::Slots PedalChainCodes::slotsFromChainCode (int chainCode) noexcept
{
    return slotsFromDigits (chainCode, kMaxChainCode, 16, kNumPedals);
}

int PedalChainCodes::chainCodeFromSlots (const Slots& slots) noexcept
{
    int code = 0;
    for (int slot = 0; slot < kNumSlots; ++slot)
    {
        const int pedal = slots[(size_t) slot];
        if (pedal >= 0 && pedal < kNumPedals)
            code += (pedal + 1) << (4 * slot);
    }
    return code;
}

int PedalChainCodes::boardCodeFromSlots (const Slots& slots) noexcept
{
    return digitsFromSlots (slots, 7, 6);
}

int PedalChainCodes::slotsCodeFromSlots (const Slots& slots) noexcept
{
    return digitsFromSlots (slots, 5, 4);
}

int PedalChainCodes::chainCodeFromBoardCode (int boardCode) noexcept
{
    // Board code 15 is 1 + 2 * 7, pedals 0 and 1, and becomes 0x21.
    return chainCodeFromSlots (slotsFromDigits (boardCode, kMaxBoardCode, 7, 6));
}

int PedalChainCodes::chainCodeFromSlotsCode (int slotsCode) noexcept
{
    return chainCodeFromSlots (slotsFromDigits (slotsCode, kMaxSlotsCode, 5, 4));
}

int PedalChainCodes::legacyOrderIndexFor (const Slots& slots) noexcept
{
    std::array<int, 4> order {};
    std::array<bool, 4> taken {};
    size_t n = 0;
    for (const int pedal : slots)
    {
        if (pedal >= 0 && pedal < 4 && ! taken[(size_t) pedal])
        {
            taken[(size_t) pedal] = true;
            order[n++] = pedal;
        }
    }
    // Filling in the missing pedals makes order a full permutation, which the row search needs.
    // Slots 5, 2, empty, 0 give 2, 0, 1, 3, which is row 12.
    for (int pedal = 0; pedal < 4; ++pedal)
        if (! taken[(size_t) pedal])
            order[n++] = pedal;

    const auto row = std::find (kPedalOrders.begin(), kPedalOrders.end(), order);
    return row == kPedalOrders.end() ? 0 : (int) (row - kPedalOrders.begin());
}
} // namespace gravik::dsp
