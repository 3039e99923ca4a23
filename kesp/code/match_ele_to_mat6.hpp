#pragma once
// First-order map of a Match element from the lattice functions and orbits it
// carries.

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// mat6 and vec0 of the Match element ele: its entrance Twiss, dispersion,
// coupling and orbit carried to those at its exit with the given phase
// advances. With MATCH_END on, the entrance attributes are first taken from
// prev_ele's exit state (default: the element before ele in its branch).
// orbit_in gives pz and beta for the DELTA_TIME term (with_delay). err_flag
// is set, with a zero matrix, when an entrance or exit beta is not positive.
// The element's Taylor map is released whenever it no longer fits the matrix.
void match_ele_to_mat6(ele_struct& ele, const coord_struct& orbit_in, mat6_t& mat6, std::array<double, 6>& vec0,
                       bool& err_flag, const ele_struct* prev_ele = nullptr, bool with_delay = true);

}  // namespace kesp
