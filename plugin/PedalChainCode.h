#pragma once

#include <array>

namespace kelpwire
{
// The pedal chain code: four 4-bit digits, slot 1 in the least significant.
// Digit 1 to 7 names pedal index digit - 1; 0 and 8 to 15 are empty slots; a
// pedal that already appeared in an earlier slot leaves the later slot empty.
constexpr int kPedalSlots = 4;
constexpr int kPedalCount = 7;
constexpr int kMaxPedalChainCode = 65535;

// The code as it is kept in the parameter: clamped to 0 .. 65535.
constexpr int clampPedalChainCode (long code) noexcept
{
    return code < 0 ? 0 : (code > kMaxPedalChainCode ? kMaxPedalChainCode : static_cast<int> (code));
}

// The pedal index (0 .. 6) in each slot, -1 for an empty slot.
constexpr std::array<int, kPedalSlots> decodePedalChain (int code) noexcept
{
    std::array<int, kPedalSlots> slots { -1, -1, -1, -1 };
    unsigned seen = 0;
    for (int slot = 0; slot < kPedalSlots; ++slot)
    {
        const int digit = (code >> (4 * slot)) & 0xF;
        if (digit < 1 || digit > kPedalCount)
            continue;
        const unsigned bit = 1u << (digit - 1);
        if ((seen & bit) != 0)
            continue;
        seen |= bit;
        slots[static_cast<std::size_t> (slot)] = digit - 1;
    }
    return slots;
}

// Whether the pedal with this index sits in some slot of the code.
constexpr bool pedalInChain (int code, int pedal) noexcept
{
    for (int p : decodePedalChain (code))
        if (p == pedal)
            return true;
    return false;
}
} // namespace kelpwire
