#pragma once
// A particle (`trackr`, declared with the node orbit records) or a Taylor map
// (`trackp`) through one whole magnet: aperture tests at the ends the beam
// meets, the body by the integrator of the magnet's kind.

#include <array>

#include "vok/layouts/s_def_element.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/tracking/s_def_all_kinds.hpp"
#include "vok/tracking/s_status.hpp"

namespace vok {

void trackp(elementp& el, std::array<polymorphic_taylor::real_8, 6>& x, const s_status::internal_state& k);

}  // namespace vok
