/*
 * Forwards reset, channel-mode and bypass changes to the three effects, without processing audio
 * itself.
 */
#include "FxBoard.h"

namespace gravik::dsp
{
void FxBoard::reset()
{
    echo.reset();
    chamber.reset();
    contour.reset();
}

void FxBoard::setChannelMode (int numChannels, bool echoStereo, bool chamberStereo)
{
    if (numChannels >= 2)
    {
        echo.stereo = echoStereo;
        // Reads the stereo flag stored just above, so that assignment must come first.
        echo.setPingPongTarget (echo.stereo && echo.pingPong ? 1.0f : 0.0f);
        chamber.setWidthTarget (chamberStereo ? 1.0f : 0.0f);
    }
    else
    {
        echo.stereo = false;
        echo.setPingPongTarget (0.0f);
        chamber.setWidthTarget (0.0f);
    }
}

void FxBoard::bypassAll()
{
    echo.on = false;
    // Only clears the flag: the chamber keeps processing until its fade falls to 0.00001.
    chamber.on = false;
    contour.on = false;
}
} // namespace gravik::dsp
