#pragma once

#include <vector>

namespace kelpwire
{
// Dry electric-guitar phrases synthesized with plucked strings. Mono, peak
// near -6 dBFS (a hot single-coil pickup), the same samples for the same rate.

// Single notes, an open chord and palm-muted chugs, about eleven and a half
// seconds long.
std::vector<float> makeGuitarPhrase (double sampleRate);

// A sustained single-note lead: runs into notes held for one to one and a
// half seconds, high on the neck, about eight and a half seconds long.
std::vector<float> makeLeadPhrase (double sampleRate);

// Strummed open chords (E, A, D, G), a bar each of down, down-up, up-down-up,
// the last one ringing, about nine and a half seconds long.
std::vector<float> makeChordPhrase (double sampleRate);
} // namespace kelpwire
