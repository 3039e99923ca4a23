#pragma once
// A bend's faces as the standard method makes them, put on the Taylor
// library's fibre through its face hook: every walk of the fibre (tracking,
// the element's maps, a ring's layout and its maps, orbit and spin) then
// meets the standard's face models, written once over the number form.

#include "kesp/modules/kesp_struct.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"

namespace kesp {

// For a bend whose faces the standard method makes by models of its own
// (bend_faces_by_standard_models): switches the fibre's own faces off (no
// edge angle, fringe or spin kick) and hooks the standard's on, planned for
// `particle` (the lattice's species going forward when null). Any other
// element: a hook left from before is taken off with its switches. A face
// at cos e = 0 loses the particle, as the standard's does.
// Lets the Taylor library's flat-file readers rebuild these faces from the
// record they keep of them; done by the call below and the bridge's set-up.
void register_standard_bend_faces();

void put_standard_bend_faces(const ele_struct& ele, const lat_param_struct& param, const coord_struct* particle,
                             vok::fibre& fibre);

}  // namespace kesp
