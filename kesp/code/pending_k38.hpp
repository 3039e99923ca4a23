#pragma once
// Routines of later subsystems that the string, wake and dependent-attribute
// readers call; defined by their subsystems, stand-ins in pending_k38.cpp.

#include <array>

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Spreads the long-range frequencies when lr_freq_spread is nonzero;
// `set_done` tells whether random numbers were drawn.
void randomize_lr_wake_frequencies(ele_struct& ele, bool* set_done = nullptr);

}  // namespace kesp
