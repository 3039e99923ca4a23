#pragma once
// Wall hits in the Runge-Kutta integrators: the electrostatic quadrupoles'
// walls are passable. A muon crossing a plate takes the angular kick of the
// plate's aluminium, one crossing between the plates and every positron go on
// untouched; every other hit stays lost.

#include "kesp/custom/kesp_hooks.hpp"
#include "kesp/modules/kesp_struct.hpp"

namespace q5 {

// orb arrives marked lost at the wall crossing; s (position in the element)
// is not used.
void wall_hit_handler_custom(kesp::coord_struct& orb, const kesp::ele_struct& ele, double s);

// Puts the hook above into the hook record.
void install_wall_hit_hook(kesp::kesp_hooks_struct& hooks = kesp::kesp_hooks);

}  // namespace q5
