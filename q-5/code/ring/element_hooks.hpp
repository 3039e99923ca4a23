#pragma once
// The experiment's element pre- and post-processing hooks: the entrance box
// for every particle, and for the ring's electrostatic quadrupoles the
// scraping ramp of the plate voltages, the scraping loss and the inward move
// to 6 cm that the exit undoes. Hot path: no allocation, no I/O except on a
// loss message or the fatal stop.

#include "kesp/custom/kesp_hooks.hpp"
#include "kesp/modules/kesp_struct.hpp"

namespace q5 {

// Entrance box, plate ramp and scraping; finished is set only when the
// particle is not alive; err_flag always comes back false.
void track1_preprocess(kesp::coord_struct& orb, kesp::ele_struct& ele, kesp::lat_param_struct& param,
                       bool& err_flag, bool& finished, bool& radiation_included, kesp::track_struct* track);

// Puts a particle moved inward by the pre-process back at its distance.
void track1_postprocess(const kesp::coord_struct& start_orb, kesp::ele_struct& ele, kesp::lat_param_struct& param,
                        kesp::coord_struct& end_orb);

// Sinusoidal modulation in time of "FIELD_INDEX" of the short QUAD2 section
// (station 1 of rf_quad). Not installed anywhere.
void track1_preprocess_rfquad(const kesp::coord_struct& orb, kesp::ele_struct& ele, kesp::lat_param_struct& param,
                              bool& err_flag);

// Puts the two hooks above into the hook record.
// Whether scraping ramps plates of `carrier`, the element that carries a
// quadrupole's grids: at least four grids (the plates are the last four) and
// a name holding QUAD1, QUAD2, QUAD3 or QUAD4.
bool has_scraped_plates(const kesp::ele_struct& carrier);

void install_element_hooks(kesp::kesp_hooks_struct& hooks = kesp::kesp_hooks);

}  // namespace q5
