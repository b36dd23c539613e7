#pragma once

#include "PluginEditor.h"

#include <array>

// Pedal-slot editing on the pedal page: the four slots, their menus, badges
// and dragging. The pedal tables and slot geometry are declared here.
namespace kelpwire::editor
{
// Left edge of each slot's tile in design pixels; a tile is 490 x 779 with
// its top at y 390.
inline constexpr std::array<int, 4> kPedalTileX { 30, 520, 1015, 1510 };
inline constexpr int kPedalTileY = 390;
inline constexpr int kPedalTileWidth = 490;
inline constexpr int kPedalTileHeight = 779;

// By pedal index: the on switch, the name and blurb in the menus, the menu
// colour (ARGB).
inline constexpr const char* kPedalOnIds[7] = { "p1On", "p2On", "p3On", "p4On", "p5On", "p6On", "p7On" };
inline constexpr const char* kPedalNames[7] = { "SCREAM", "SNARL", "HYPER", "CHAOS",
                                                "GRIMMOCK DRIVE", "GRIMMOCK RZ-4", "ZOROZ" };
inline constexpr const char* kPedalBlurbs[7] = { "green drive", "yellow distortion", "orange fuzz",
                                                 "red metal distortion", "Zel Audio, hot overdrive",
                                                 "Zel Audio, modified overdrive", "swollen pickle fuzz" };
inline constexpr juce::uint32 kPedalMenuColours[7] = { 0xFF5CCF55, 0xFFE0B23A, 0xFFE8763A, 0xFFE2504A,
                                                       0xFF63B45E, 0xFFD9483F, 0xFFA9BB45 };

// Menu item IDs: a pedal to place is 100 + its index; removing is 200.
inline constexpr int kPlacePedalItem = 100;
inline constexpr int kRemovePedalItem = 200;

// The four codes the board writes for a slot arrangement (slot 1 first,
// -1 empty): the chain code and the older board, slots and order codes kept
// for saved states and hosts.
struct PedalCodes
{
    int chain, board, slots, order;
};
PedalCodes pedalCodesFor (const std::array<int, 4>& slots);
} // namespace kelpwire::editor
