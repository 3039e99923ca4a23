#pragma once
// Exact straight drift of one particle through a field-free length.

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Carries orbit `length` m (negative undoes a positive drift) along the
// reference direction with the exact slope relation; a particle whose
// transverse momentum reaches its total momentum is marked lost in z and left
// alone. With include_ref_motion the reference moves along (s advances, z is
// measured against it); without, s stays and z drops by the path length.
// With make_matrix, mat6 (then required) becomes D mat6, D the drift's
// Jacobian.
// This form measures z against the particle's own species at the reference
// momentum: a particle of the lattice's mass.
void track_a_drift(coord_struct& orbit, double length, mat6_t* mat6 = nullptr, bool make_matrix = false,
                   bool include_ref_motion = true);

// The drift of a body of `ele`: z is measured against the element's
// reference, whatever the particle's species.
void track_a_drift(coord_struct& orbit, const ele_struct& ele, double length, mat6_t* mat6 = nullptr,
                   bool make_matrix = false);

}  // namespace kesp
