#pragma once

#include "PluginEditor.h"

// Pedal-slot editing on the pedal page: the four slots, their menus, badges
// and dragging. The pedal tables and slot geometry are declared here.
