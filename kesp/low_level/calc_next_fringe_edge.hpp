#pragma once
// Where the next hard edge lies ahead of a particle that a step integrator
// carries through an element.

#include "kesp/code/apply_element_edge_kick.hpp"
#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// s_fringe_edge: the next edge in track_ele's body s (which runs against the
// lattice's in a reversed element), or the far end of the element when none
// lies ahead (hard_ele null, particle_at 1); s_edge_body the edge in the body
// s of hard_ele, ds_edge the body distance to it. The edges are those of
// track_ele or, for a super or slice slave, the faces of its lords that lie
// in it.
// init_needed: first set the location entries from the particle (once, when
// it enters the element). A location the particle cannot have is reported
// (fatal, stop on error) and leaves that entry as it was.
void calc_next_fringe_edge(const ele_struct& track_ele, double& s_fringe_edge, fringe_edge_info_struct& fringe_info,
                           const coord_struct& orbit, bool init_needed = false, bool time_tracking = false);

// The field_calc that decides what the element's edges do: its own, or for a
// super or slice slave (whose own is refer_to_lords) that of its lords with
// edges when they all share one.
int edge_field_calc(const ele_struct& ele);

}  // namespace kesp
