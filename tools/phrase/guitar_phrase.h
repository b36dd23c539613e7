#pragma once

#include <vector>

namespace kelpwire
{
// A dry electric-guitar phrase synthesized with plucked strings: single notes,
// an open chord and palm-muted chugs, about nine seconds long. Mono, peak near
// -6 dBFS (a hot single-coil pickup), the same samples for the same rate.
std::vector<float> makeGuitarPhrase (double sampleRate);
} // namespace kelpwire
