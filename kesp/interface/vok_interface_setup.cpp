// Set-up of the Taylor tracking library for a lattice.

#include "kesp/interface/vok_standard_faces.hpp"
#include "kesp/interface/vok_interface_setup.hpp"

#include <string>

#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/c_da_arrays.hpp"
#include "vok/da/da_arrays.hpp"
#include "vok/integrators/s_def_kind.hpp"
#include "vok/layouts/mad_like.hpp"
#include "vok/layouts/madx_vok_module.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/tracking/s_status.hpp"

namespace kesp {

namespace vpc = vok::precision_constants;
namespace vss = vok::s_status;

namespace {

void set_particle(int species) {
  switch (species) {
    case sim_utils::electron:
    case sim_utils::positron:
    case sim_utils::antiproton:
    case sim_utils::proton:
      vss::make_states_0(species == sim_utils::electron || species == sim_utils::positron);
      // make_states_0 keeps the mass ratio and charge of an earlier species;
      // its electron moment (1e-8 below kesp's) would turn the spin short.
      vss::muon = 1;
      vss::initial_charge = 1;
      vpc::a_particle = sim_utils::anomalous_moment_of(species);
      break;
    case sim_utils::muon:
    case sim_utils::antimuon:
      // kesp's own muon, mass and anomalous moment: vok's built-in one is
      // 2.9e-8 heavier, which puts the time of flight of every map off by
      // 6e-8 of its dispersive part, and its moment 8e-8 larger.
      vss::make_states_m(sim_utils::mass_of(species) / sim_utils::mass_of(sim_utils::electron));
      vpc::a_particle = sim_utils::anomalous_moment_of(species);
      break;
    default:
      vss::make_states_m(sim_utils::mass_of(species) / sim_utils::mass_of(sim_utils::electron),
                        sim_utils::anomalous_moment_of(species), sim_utils::charge_of(species));
      sim_utils::out_io(sim_utils::s_warn, "set_vok",
                        "Note: Radiation calculation in VOK not correct for particles of type: " +
                            sim_utils::species_name(species));
  }
}

}  // namespace

void set_vok_particle(int species) {
  if (vok_init_needed || species == species_in_force || species == sim_utils::photon) return;
  // The particle's set-up clears the tracking state: what was asked of it
  // holds for every species.
  const vss::internal_state state = vss::default_k;
  set_particle(species);
  vss::default_k = state + vss::time0;
  species_in_force = species;
}

bool series_packages_in_force() {
  const auto& real = vok::da_arrays::store;
  if (vok_com.order_in_force != 0 && (!real.arrays_allocated || real.nomax != vok_com.order_in_force)) {
    vok_com.order_in_force = 0;
    spin_init_needed = true;
  }
  if (!vok::c_da_arrays::store.arrays_allocated) spin_init_needed = true;
  return vok_com.order_in_force != 0;
}

void set_vok(std::optional<double> e_tot, std::optional<int> species, std::optional<int> taylor_order,
             std::optional<int> integ_order, std::optional<int> steps, std::optional<bool> no_cavity,
             std::optional<bool> use_exact_model, std::optional<bool> use_exact_misalign, bool complex_init,
             bool force_init) {
  if (force_init) vok_init_needed = true;
  if (species && *species == sim_utils::photon) return;
  series_packages_in_force();
  register_standard_bend_faces();
  const int recomputed = vss::curved_sets_recomputed;

  vok::s_fitting_new::check_longitudinal = false;
  vpc::use_quaternion = true;
  vpc::e_muon = kesp_com.electric_dipole_moment;

  if (switch_init_needed) {
    switch_init_needed = false;
    vss::exact_model = false;
    vok::s_def_element::always_exactmis = true;
  }

  vpc::highest_fringe = kesp_com.vok_max_fringe_order;

  const bool energy_given = e_tot && species;
  const bool new_species = energy_given && *species != species_in_force;
  if (vok_init_needed && energy_given) {
    set_particle(*species);
    vss::default_k = vss::default_k + vss::time0;
    vok::s_def_kind::phase0 = 0;
    species_in_force = *species;
  } else if (energy_given) {
    set_vok_particle(*species);
  }

  if (use_exact_model) vss::exact_model = *use_exact_model;
  if (use_exact_misalign) vok::s_def_element::always_exactmis = *use_exact_misalign;
  if (no_cavity) vss::default_k = vss::default_k + vss::nocavity0;
  if (kesp_com.spin_tracking_on) vss::default_k = vss::default_k + vss::spin0;

  if (integ_order) kesp_com.default_integ_order = *integ_order;
  const int method = kesp_com.default_integ_order;
  const int n_steps = steps.value_or(10);

  if (taylor_order && *taylor_order != 0) vok_com.taylor_order_wanted = *taylor_order;

  const bool repeat =
      energy_given && !vok_init_needed && !new_species && *e_tot == old_e_tot && !integ_order && !steps;
  if (energy_given && !repeat) {
    const double e_gev = *e_tot * 1e-9;
    if (e_gev == 0) {
      // Going on would give a reference of no momentum and NaN derived
      // values: the energy step is skipped and the library stays unstarted.
      sim_utils::out_io(sim_utils::s_fatal, "set_vok", "E_TOT IS 0.");
      if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
    } else {
      vok::mad_like::set_madx(e_gev, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, method,
                              n_steps);
      old_e_tot = *e_tot;
      if (vok_init_needed) {
        vok::madx_vok_module::vok_ini_no_append();
        vok_init_needed = false;
      }
    }
  }

  // A recomputation of the curved sets restarted the engines under the
  // packages: they are set up again below.
  if (vss::curved_sets_recomputed != recomputed) vok_com.order_in_force = 0;

  vok_com.spin_maps_on = vok_com.spin_maps_on || complex_init || kesp_com.spin_tracking_on;

  if (!vok_init_needed || force_init) {
    int order = vok_com.taylor_order_wanted;
    if (taylor_order && *taylor_order != 0) {
      order = *taylor_order;
    } else if (kesp_com.taylor_order != 0) {
      order = kesp_com.taylor_order;
    }
    if (order != vok_com.order_in_force) {
      vss::s_init(vss::default_k, order, 0);
      vok_com.order_in_force = order;
      spin_init_needed = true;
    }
    if (vok_com.spin_maps_on && spin_init_needed) {
      vss::init_all(vss::default_k, order, 0);
      spin_init_needed = false;
    }
  }

  vok::s_fibre_bundle::superkill = false;
  vok::s_fibre_bundle::use_info = true;
  vok::s_fibre_bundle::use_info_m = true;
}

int largest_taylor_order() { return vss::largest_taylor_order(vss::default_k); }

void get_vok_params(vok_params_struct& params) {
  params.exact_model = vss::exact_model;
  params.exact_misalign = vok::s_def_element::always_exactmis;
  params.phase0 = vok::s_def_kind::phase0;
}

void set_vok_quiet(int channel, bool set, int& saved) {
  if (kesp_com.vok_print_info_messages) return;
  // lielib_print holds channels 1..15 only.
  if (channel < 0 || channel > 15) return;
  const std::size_t c = static_cast<std::size_t>(channel);
  if (set) {
    if (channel == 0) {
      saved = vok::c_tpsa::c_verbose ? 1 : 0;
      vok::c_tpsa::c_verbose = false;
    } else {
      saved = vpc::lielib_print[c];
      vpc::lielib_print[c] = 0;
    }
  } else {
    if (channel == 0) {
      vok::c_tpsa::c_verbose = saved == 1;
    } else {
      vpc::lielib_print[c] = saved;
    }
  }
}

}  // namespace kesp
