#pragma once
// Electrostatic quadrupole set-up: the run settings of the eight quadrupole
// sections turned into element data ("FIELD_INDEX", electric multipoles, plate
// grid scales), the scan scaling of the settings, the log
// "quad_parameters.dat" and the field scan "quad_field.dat".

#include <map>
#include <optional>
#include <string>

#include "kesp/modules/kesp_struct.hpp"
#include "q-5/code/record/q5_settings.hpp"

namespace q5 {

// Field index of the multipoles given in the lattice (single precision).
inline constexpr double quad_reference_field_index = 0.141f;
// From a plate's field index to its grid scale (single precision).
inline constexpr double quad_plate_scale_factor = 636.9426f;

// State kept for the whole run; reset only by tests.
struct quad_setup_state {
  bool first_set_quad_params = true;
  bool field_scan_pending = true;
  bool first_es_multipoles = true;
  // Multipoles of the first element that had them (the reference element).
  std::optional<kesp::pole_array> ref_a_pole_elec;
  std::optional<kesp::pole_array> ref_b_pole_elec;
  // The lattice's own FIELD_INDEX of each modulated element whose station 2
  // setting is not given, by element name (read before the first change).
  std::map<std::string, double> own_short_quad2;
};
inline quad_setup_state quad_setup_com;

// Back to the start-of-run state (the log unit is closed and forgotten).
void reset_quad_setup_state();

// Sets up every element of branch ix_branch whose name holds "QUAD" and
// makes the field scan once, for the first of them. The first call opens
// "<directory>/quad_parameters.dat" on `lun_quad_params`.
void set_quad_params(kesp::lat_struct& lat, int ix_branch);

// One quadrupole (a super or slice slave stands for its first lord). With
// `verbose` off nothing is printed or logged, so that the field hook may call
// it at every field evaluation.
void set_a_quad(kesp::ele_struct& ele, bool verbose);

// The RF modulation of station 2's short section at relative strength
// `factor` (1 + v): its field index, electric multipoles and plate grids
// become factor times the unmodulated ones (a short setting not given is its
// long section's, as at set-up; neither given: the lattice's own), whatever
// else the element's name holds.
void modulate_short_quad2(kesp::ele_struct& ele, double factor);

// The element's electric multipoles = the reference element's times
// field_index / 0.141, when it has both arrays; logged when `verbose`.
void set_quad_es_multipoles(double field_index, kesp::ele_struct& ele, bool verbose = true);

// Plate grid scales from `plates` (6 grids: grids 3..6; 3 grids: grid 3).
void set_quad_fieldmap_grid(const quad_plate_struct& plates, kesp::ele_struct& ele, bool verbose);

// A quadrupole setting x0 scaled by c: a setting not given (-99) stays so,
// any other, a plate voltage too, is multiplied.
inline double scaled_quad_setting(double x0, double c) { return x0 == quad_index_not_set ? x0 : c * x0; }

// Whether `q` holds a setting: a field index other than the marker -99 or a
// plate index other than 0 (not given), stations 1..4.
bool quad_params_given(const quad_params_struct& q);

// `q0` times c, plate voltages (field indices below -99) included; a field
// index of exactly -99 (not given) keeps its value. Slot 0 stays 0.
quad_params_struct scaled_quad_params(const quad_params_struct& q0, double c);

// quad_params = scaled_quad_params(quad_params_0, a + b).
void update_quad_params(double a, double b);

// Writes "<directory>/quad_field.dat": E along x from -0.044 to 0.045 m for a
// copy of element ie of branch ix_branch (and again with only its normal
// quadrupole multipole when it has electric multipoles).
void test_quad(kesp::lat_struct& lat, int ix_branch, int ie);

}  // namespace q5
