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

// Phrases that pile echo and reverb up the way playing does. Three notes held
// for two seconds each with a vibrato, through several repeats of an echo,
// about six and three-quarter seconds long.
std::vector<float> makeHeldNotesPhrase (double sampleRate);

// Two legato runs of sixteenths (hammer-ons and pull-offs), each landing on a
// held note: the repeats of each note land on new ones. About five and
// three-quarter seconds long.
std::vector<float> makeLegatoPhrase (double sampleRate);

// Three double-stops high on the neck, picked together and left ringing with a
// vibrato, about five and a half seconds long.
std::vector<float> makeDoubleStopPhrase (double sampleRate);

// A slow arpeggio of two open chords, every string left to ring on to the
// next chord, about five and a half seconds long.
std::vector<float> makeArpeggioPhrase (double sampleRate);
} // namespace kelpwire
