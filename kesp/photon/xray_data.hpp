#pragma once
// X-ray optical constants of materials, crystals and multilayer layers, taken from xraylib.

#include <complex>
#include <string_view>

namespace kesp {

// Amplitude absorption and phase shift per metre of a material (crystal, element symbol or NIST
// compound) at photon energy `energy` (eV). On an unknown material the results are left untouched
// and err_flag is set.
void photon_absorption_and_phase_shift(std::string_view material, double energy, double& absorption,
                                       double& phase_shift, bool& err_flag);

// Index 0..179 of a compound in xraylib's NIST table (exact, case-sensitive name), or -1.
int xraylib_nist_compound(std::string_view name);

// Forward-scattering factor and the volume it belongs to (m^3) of one multilayer layer at
// e_kev; false (after the message) when the material is unknown.
bool load_layer_params(std::string_view material, double e_kev, std::complex<double>& factor,
                       double& v_unitcell);

// crystal_type_to_crystal_params and multilayer_type_to_multilayer_params are declared in
// kesp/code/wall_and_photon_tools.hpp.

}  // namespace kesp
