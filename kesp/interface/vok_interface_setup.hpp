#pragma once
// Bringing the Taylor tracking library into the state a lattice needs:
// particle, reference energy, Taylor order, default integrator, exact-model
// switches and the default tracking state; and silencing its print switches
// around noisy calls.

#include <optional>

#include "sim_utils/interfaces/particle_species_mod.hpp"

namespace kesp {

// The library settings a digested lattice file stores (one 16-byte record:
// two 4-byte logicals and a real).
struct vok_params_struct {
  bool exact_model = false;
  bool exact_misalign = false;
  double phase0 = 0;
};

// State of set_vok between calls (process-wide).
inline bool vok_init_needed = true;     // universes and work layout still to be made
inline bool switch_init_needed = true;  // exact-model defaults still to be set
inline bool spin_init_needed = true;    // complex packages to be (re)started
inline double old_e_tot = 0;            // eV, of the last energy set-up
inline int species_in_force = sim_utils::not_set_species;  // the particle the library was last set up for

// Safe to call many times: only what changed is set up again. e_tot in eV.
// A photon returns at once. The universes and the Taylor packages wait for
// the first call with both e_tot and species (or force_init); a species
// other than the one in force sets the particle again (set_vok_particle); the packages
// restart only when the order changes. no_cavity counts by its presence
// alone, whatever its value.
void set_vok(std::optional<double> e_tot = std::nullopt, std::optional<int> species = std::nullopt,
             std::optional<int> taylor_order = std::nullopt, std::optional<int> integ_order = std::nullopt,
             std::optional<int> steps = std::nullopt, std::optional<bool> no_cavity = std::nullopt,
             std::optional<bool> use_exact_model = std::nullopt,
             std::optional<bool> use_exact_misalign = std::nullopt, bool complex_init = false,
             bool force_init = false);

// The library's particle made `species` when the library is started for
// another: the mass, charge and moment every fibre built from now on takes
// (the fibres made before keep theirs). The tracking state is kept.
void set_vok_particle(int species);

// Whether the series packages kesp started still run at the order in force.
// When the library was stopped (or started again at another order) beneath
// kesp, the record is cleared, so that the next set-up starts them again
// rather than hand out vectors of a store that is gone.
bool series_packages_in_force();

void get_vok_params(vok_params_struct& params);

// The largest Taylor order set_vok can start the Taylor library with; the
// library refuses a larger one (and would stop the run).
int largest_taylor_order();

// set true: saved takes print switch `channel` (1..15 of lielib_print, 0 for
// c_verbose as 1/0) and the switch goes off; set false puts saved back.
// Nothing while vok_print_info_messages is on, or for a channel outside
// 0..15.
void set_vok_quiet(int channel, bool set, int& saved);

}  // namespace kesp
