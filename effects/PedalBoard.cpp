/*
 * Sends the block through the pedals one after another, in place, so each pedal hears the output
 * of the one before. The order is worked out afresh from chainCode in each call, and pedal() turns
 * a board index into its member for process and reset alike.
 */
#include "effects/PedalBoard.h"

#include <algorithm>

namespace gravik::dsp
{
PedalBase& PedalBoard::pedal (int index) noexcept
{
    switch (std::clamp (index, 0, kNumPedals - 1))
    {
        case 0: return dariva;
        case 1: return rivuv;
        case 2: return durod;
        case 3: return zired;
        case 4: return grimmock;
        case 5: return rz4;
        default: return zoroz;
    }
}

const PedalBase& PedalBoard::pedal (int index) const noexcept
{
    return const_cast<PedalBoard*> (this)->pedal (index);
}

void PedalBoard::process (juce::AudioBuffer<float>& buffer) noexcept
{
    // Marks the pedals the slots have run, so the second loop runs only the others and each pedal
    // runs once per block. Chain code 0x21 runs 0 and 1, then 2 to 6.
    std::array<bool, kNumPedals> ran {};
    for (const int index : slotsFromChainCode (chainCode))
    {
        if (index == kEmptySlot)
            continue;
        pedal (index).process (buffer);
        ran[(size_t) index] = true;
    }
    for (int index = 0; index < kNumPedals; ++index)
        if (! ran[(size_t) index])
            pedal (index).process (buffer);
}

void PedalBoard::prepare (double sampleRate, int maxBlockSize)
{
    dariva.prepare (sampleRate, maxBlockSize);
    rivuv.prepare (sampleRate, maxBlockSize);
    durod.prepare (sampleRate, maxBlockSize);
    zired.prepare (sampleRate, maxBlockSize);
    grimmock.prepare (sampleRate, maxBlockSize);
    rz4.prepare (sampleRate, maxBlockSize);
    zoroz.prepare (sampleRate, maxBlockSize);
}

void PedalBoard::reset()
{
    for (int index = 0; index < kNumPedals; ++index)
        pedal (index).reset();
}
} // namespace gravik::dsp
