#pragma once
// Synchrotron radiation of a tracked particle as two lumped kicks per
// element, one for each half: damping (energy loss), quantum fluctuations
// and Sokolov-Ternov spin flips, as kesp_com switches them on.
//
// Not reentrant: the spin of the last flip test, the track record of the
// cache builder and the multipole work arrays are routine storage.

#include <vector>

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Radiation constants (eV m and eV^2 m^2), from the classical electron
// radius times its rest energy, 1.439964416e-9 eV m, and hbar c.
inline constexpr double c_damp = 9.599762773333333e-10;
inline constexpr double c_fluct = 3.759490679963862e-16;
inline constexpr double c_flip = 1.537973459985216e-16;
inline constexpr double c_pol = 0.9237604307034013;
inline constexpr double c_z = 0.2222222222222222;

// Applies the radiation of half of ele at edge (start_edge or end_edge) to
// orb (s-based form, lab frame). An element that must build its field
// cache gets it allocated through this const reference: the cache belongs
// to the element's derived data, as its transfer matrix does.
void track1_radiation(coord_struct& orb, const ele_struct& ele, const lat_param_struct& param, int edge);

// Path length of half the element (m), the curvature components g_x, g_y
// (1/m), the mean square curvature gsq (1/m^2) and the mean cube of its
// magnitude gcube (1/m^3) seen by orb. Keys that do not radiate give only
// s_len = 0. A bad edge is reported (fatal, stop on error) and gives zeros.
void calc_radiation_tracking_g_factors(const ele_struct& ele, const coord_struct& orb, const lat_param_struct& param,
                                       int edge, double& s_len, double& g_x, double& g_y, double& gsq, double& gcube);

// One entry of the radiation-integral cache table.
struct rad_int_cache_entry_struct {
  bool in_use = false;
};

// Entries from index 1; index 0 means no entry.
inline std::vector<rad_int_cache_entry_struct> rad_int_cache_common;

// Frees entry ix_cache of rad_int_cache_common and sets ix_cache to 0.
void release_rad_int_cache(int& ix_cache);

}  // namespace kesp
