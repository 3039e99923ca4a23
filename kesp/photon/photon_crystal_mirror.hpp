#pragma once
// Crystal diffraction and mirror reflection of one photon, in the element's surface frame
// (called between the transforms into and out of the element).

#include "kesp/code/wall_and_photon_tools.hpp"  // crystal_attribute_bookkeeper, *_type_to_*_params
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/photon/xray_data.hpp"              // photon_absorption_and_phase_shift

namespace kesp {

// Dynamical two-beam diffraction (Bragg or Laue) of the photon by a Crystal element.
void track1_crystal(const ele_struct& ele, const lat_param_struct& param, coord_struct& orbit);

// Grazing reflection by a Mirror: field kept, vz reversed in the local surface frame.
void track1_mirror(const ele_struct& ele, const lat_param_struct& param, coord_struct& orbit);

// Reflection by a Multilayer_Mirror with the stack's complex coefficient per field component.
void track1_multilayer_mirror(const ele_struct& ele, const lat_param_struct& param, coord_struct& orbit);

// Moves the photon onto the element's surface (turned to the local normal when curved) and applies
// a surface aperture; false when the photon was lost on the way.
bool photon_to_reflecting_surface(const ele_struct& ele, const lat_param_struct& param, coord_struct& orbit);

}  // namespace kesp
