#pragma once

// The board of seven drive pedals. The four user-ordered slots come from the
// chain code: the pedals in the slots run first, in slot order, then every
// other pedal in board index order. Every pedal is visited every block, so a
// pedal that has just left the chain or been switched off finishes its fade
// behind the chain; an off, faded-out pedal passes the block untouched.

#include "effects/PedalChainCodes.h"
#include "effects/PedalChaos.h"
#include "effects/PedalHyper.h"
#include "effects/PedalRz4.h"
#include "effects/PedalScream.h"
#include "effects/PedalSnarl.h"
#include "effects/PedalZoroz.h"

namespace gravik::dsp
{
class PedalBoard : public PedalChainCodes
{
public:
    PedalBoard() = default;

    // Runs the pedals over the block in place (audio thread).
    void process (juce::AudioBuffer<float>& buffer) noexcept;

    // Prepares the seven pedals in board index order (host thread; allocates).
    void prepare (double sampleRate, int maxBlockSize);
    // Resets the seven pedals in board index order.
    void reset();

    // The pedal with board index 0..6 (other indices are clamped).
    PedalBase& pedal (int index) noexcept;
    const PedalBase& pedal (int index) const noexcept;

    // The pedals, public so that the owner can set their on flags and
    // parameters before each block, in board index order.
    PedalScream dariva;     // 0, p1
    PedalSnarl rivuv;       // 1, p2
    PedalHyper durod;       // 2, p3
    PedalChaos zired;       // 3, p4
    PedalGrimmock grimmock; // 4, p5
    PedalRz4 rz4;           // 5, p6
    PedalZoroz zoroz;       // 6, p7

    // Slot order, written by the owner each block (clamped when decoded).
    int chainCode = kDefaultChainCode;
};
} // namespace gravik::dsp
