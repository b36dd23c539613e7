#pragma once

#include "FxChamber.h"
#include "FxContour.h"
#include "FxEcho.h"

namespace gravik::dsp
{
// The effects board: echo, chamber reverb and contour EQ, always run in that
// order, each in place on the same block. The processor prepares each effect,
// resets the board, writes the settings once per block and calls the three
// process() methods itself.
class FxBoard
{
public:
    FxBoard() = default;

    // Clears the echo, the chamber and the contour states (settings kept).
    void reset();

    // The per-block channel-mode rule: with two or more channels the echo's
    // stereo flag follows `echoStereo`, its ping-pong target is 1 when that
    // flag and the ping-pong switch are both on, and the chamber's width target
    // follows `chamberStereo`; with one channel the stereo flag is cleared and
    // both targets are 0. The first target after a reset is taken at once.
    void setChannelMode (int numChannels, bool echoStereo, bool chamberStereo);

    // Turns all three effects off (the effects bypass); each fades out.
    void bypassAll();

    FxEcho echo;
    FxChamber chamber;
    FxContour contour;
};
} // namespace gravik::dsp
