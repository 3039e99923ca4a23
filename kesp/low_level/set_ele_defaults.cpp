#include "kesp/low_level/set_ele_defaults.hpp"

#include <algorithm>
#include <cstddef>
#include <string>

#include "kesp/code/taylor_tools.hpp"
#include "kesp/modules/attribute_mod.hpp"
#include "kesp/modules/changed_attribute_bookkeeper.hpp"
#include "kesp/modules/equal_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "sim_utils/string/string_utils.hpp"

namespace kesp {

namespace {

constexpr int positron_species = 1;

void set_value(ele_struct& ele, int ix_slot, double v) { ele.value[static_cast<std::size_t>(ix_slot)] = v; }

// Written only when the key has the attribute: these share one slot across
// the keys that have them, and other keys use that slot for something else.
void set_if_present(ele_struct& ele, std::string_view name, int ix_slot, double v) {
  if (attribute_index1(ele, name, nullptr, false) > 0) set_value(ele, ix_slot, v);
}

// The default photon record, reusing the element's own when it has one.
void reset_photon(ele_struct& ele) {
  if (ele.photon) {
    *ele.photon = photon_element_struct{};
  } else {
    ele.photon = std::make_unique<photon_element_struct>();
  }
}

void key_defaults(ele_struct& ele, bool do_allocate) {
  switch (ele.key) {
    case sbend:
    case rbend:
      set_value(ele, fringe_type, basic_bend);
      set_value(ele, higher_order_fringe_type, none);
      set_value(ele, exact_multipoles, off);
      set_value(ele, fintx, real_garbage);
      set_value(ele, hgapx, real_garbage);
      set_value(ele, vok_fringe_geometry, x_invariant);
      set_value(ele, vok_field_geometry, sector);
      break;
    case custom:
      ele.mat6_calc_method = custom;
      ele.tracking_method = custom;
      ele.field_calc = custom;
      break;
    case taylor:
      ele.tracking_method = taylor;
      ele.mat6_calc_method = taylor;
      ele.taylor_map_includes_offsets = false;
      if (do_allocate) {
        taylor_make_unit(ele.taylor);
        for (taylor_struct& t : ele.spin_taylor) init_taylor_series(t, 0);
      }
      break;
    case rfcavity:
    case lcavity:
      set_value(ele, fringe_type, full);
      set_value(ele, autoscale_amplitude, 1);
      set_value(ele, autoscale_phase, 1);
      set_value(ele, cavity_type, standing_wave);
      set_value(ele, field_autoscale, 1);
      set_value(ele, n_cell, 1);
      set_value(ele, coupler_at, exit_end);
      break;
    case beambeam:
      set_value(ele, charge, -1);
      set_value(ele, n_slice, 1);
      break;
    case wiggler:
    case undulator:
      ele.field_calc = int_garbage;
      set_value(ele, polarity, 1);
      break;
    case multipole:
    case ab_multipole:
      if (do_allocate) multipole_init(ele, magnetic_multipoles, true);
      ele.scale_multipoles = false;
      break;
    case def_mad_beam:
      set_value(ele, particle, positron_species);
      break;
    case patch:
      set_value(ele, ref_coordinates, exit_end);
      set_value(ele, flexible, 0);
      set_value(ele, 6, 1);  // a slot without a name for this key
      set_value(ele, upstream_ele_dir, 1);
      set_value(ele, downstream_ele_dir, 1);
      break;
    case def_parameter:
      set_value(ele, 6, -1);  // the private `ix_branch` slot
      set_value(ele, default_tracking_species_k, real_garbage);
      set_value(ele, live_branch, real_garbage);
      set_value(ele, geometry, real_garbage);
      set_value(ele, particle, positron_species);
      break;
    case line_ele:
      set_value(ele, 6, -1);  // the private `ix_branch` slot
      set_value(ele, default_tracking_species_k, real_garbage);
      set_value(ele, live_branch, real_garbage);
      set_value(ele, particle, real_garbage);
      set_value(ele, geometry, real_garbage);
      set_value(ele, p0c, -1);
      set_value(ele, e_tot, -1);
      break;
    case beginning_ele:
      set_value(ele, p0c, -1);
      set_value(ele, e_tot, -1);
      break;
    case rcollimator:
    case capillary:
      ele.offset_moves_aperture = true;
      break;
    case ecollimator:
      ele.aperture_type = elliptical;
      ele.offset_moves_aperture = true;
      break;
    case girder:
    case fiducial:
      set_value(ele, origin_ele_ref_pt, center);
      break;
    case bend_sol_quad:
      ele.mat6_calc_method = symp_lie_kesp;
      ele.tracking_method = symp_lie_kesp;
      break;
    case photon_fork:
    case fork_k:
      set_value(ele, direction, 1);
      set_value(ele, 25, real_garbage);  // the PARTICLE slot of line and parameter elements
      break;
    case mirror:
      ele.aperture_at = surface;
      ele.offset_moves_aperture = true;
      if (do_allocate && !ele.photon) ele.photon = std::make_unique<photon_element_struct>();
      break;
    case crystal:
      set_value(ele, ref_orbit_follows, bragg_diffracted);
      ele.aperture_at = surface;
      ele.offset_moves_aperture = true;
      if (do_allocate) reset_photon(ele);
      break;
    case multilayer_mirror:
      ele.aperture_at = surface;
      ele.offset_moves_aperture = true;
      if (do_allocate) reset_photon(ele);
      break;
    case e_gun:
      ele.tracking_method = time_runge_kutta;
      ele.mat6_calc_method = tracking;
      set_value(ele, fringe_type, full);
      set_value(ele, fringe_at, exit_end);
      set_value(ele, autoscale_amplitude, 1);
      set_value(ele, autoscale_phase, 1);
      set_value(ele, field_autoscale, 1);
      break;
    case em_field:
      ele.tracking_method = runge_kutta;
      ele.mat6_calc_method = tracking;
      set_value(ele, fringe_type, full);
      set_value(ele, constant_ref_energy, 1);
      set_value(ele, field_autoscale, 1);
      break;
    case floor_shift:
      set_value(ele, origin_ele_ref_pt, exit_end);
      set_value(ele, upstream_ele_dir, 1);
      set_value(ele, downstream_ele_dir, 1);
      break;
    case diffraction_plate:
      ele.aperture_at = surface;
      ele.aperture_type = auto_aperture;
      ele.offset_moves_aperture = true;
      set_value(ele, mode, transmission);
      if (do_allocate) reset_photon(ele);
      break;
    case photon_init:
      set_value(ele, e_center_relative_to_ref, 1);
      set_value(ele, spatial_distribution, gaussian);
      set_value(ele, velocity_distribution, gaussian);
      set_value(ele, energy_distribution, gaussian);
      set_value(ele, transverse_sigma_cut, 3);
      set_value(ele, ds_slice, static_cast<double>(0.01f));
      if (do_allocate) reset_photon(ele);
      break;
    case sample:
      ele.aperture_at = surface;
      set_value(ele, mode, reflection);
      if (do_allocate) reset_photon(ele);
      break;
    case detector:
      ele.aperture_type = auto_aperture;
      if (do_allocate) reset_photon(ele);
      break;
    case sad_mult:
      set_value(ele, eps_step_scale, 1);
      ele.scale_multipoles = false;
      if (do_allocate) multipole_init(ele, magnetic_multipoles, true);
      break;
    case mask:
      ele.aperture_at = surface;
      ele.aperture_type = auto_aperture;
      ele.offset_moves_aperture = true;
      set_value(ele, mode, transmission);
      if (do_allocate) reset_photon(ele);
      break;
    case ac_kicker:
      // Attached whatever do_allocate says.
      ele.ac_kick = std::make_unique<ac_kicker_struct>();
      ele.mat6_calc_method = tracking;
      set_value(ele, interpolation, spline);
      break;
    default:
      break;
  }
}

void init_pole_pair(std::optional<pole_array>& a, std::optional<pole_array>& b, bool zero) {
  if (a && b) {
    if (zero) {
      a->fill(0);
      b->fill(0);
    }
    return;
  }
  a.emplace();
  a->fill(0);
  b.emplace();
  b->fill(0);
}

// Term list of exactly n terms: kept when it has n, otherwise made anew.
void size_terms(cartesian_map_term_struct& rec, int n) {
  if (rec.term.allocated && rec.term.size() == n) return;
  rec.term = {};
  rec.term.allocated = true;
  rec.term.v.assign(static_cast<std::size_t>(n), cartesian_map_term1_struct{});
}

template <class Entry>
int match_in_list(const sim_utils::bounded_array<Entry>& list, std::string_view file) {
  if (!list.allocated) return -1;
  for (int k = 1; k <= list.size(); ++k) {
    const Entry& entry = list(k);
    if (entry.ptr && sim_utils::trim_trailing(entry.ptr->file) == file) return k;
  }
  return -1;
}

int matching_field(const ele_struct& e, int fm_type, std::string_view file) {
  switch (fm_type) {
    case cartesian_map:
      return match_in_list(e.cartesian_map, file);
    case cylindrical_map:
      return match_in_list(e.cylindrical_map, file);
    case grid_field:
      return match_in_list(e.grid_field, file);
    case taylor_field:
      return match_in_list(e.taylor_field, file);
    default:
      return -1;
  }
}

}  // namespace

void set_ele_defaults(ele_struct& ele, std::optional<bool> do_allocate) {
  const bool allocate = do_allocate.value_or(true);

  ele.aux_name.clear();

  set_if_present(ele, "FRINGE_AT", fringe_at, both_ends);
  set_if_present(ele, "FRINGE_TYPE", fringe_type, none);
  set_if_present(ele, "SPIN_FRINGE_ON", spin_fringe_on, 1);
  set_if_present(ele, "VOK_CANONICAL_COORDS", vok_canonical_coords, 1);

  ele.taylor_map_includes_offsets = true;

  key_defaults(ele, allocate);

  bookkeeping_state_struct& state = ele.bookkeeping_state;
  set_status_flags(state, stale_status);

  switch (ele.key) {
    case group:
      state.attributes = ok_status;
      state.floor_position = ok_status;
      state.s_position = ok_status;
      state.ref_energy = ok_status;
      state.mat6 = ok_status;
      state.rad_int = ok_status;
      state.vok = ok_status;
      ele.field_calc = no_field;
      set_value(ele, gang, 1);
      break;
    case overlay:
      state.attributes = ok_status;
      state.mat6 = ok_status;
      state.rad_int = ok_status;
      state.vok = ok_status;
      ele.field_calc = no_field;
      set_value(ele, gang, 1);
      break;
    case girder:
      state.attributes = ok_status;
      state.ref_energy = ok_status;
      state.mat6 = ok_status;
      state.rad_int = ok_status;
      state.vok = ok_status;
      ele.field_calc = no_field;
      break;
    case beginning_ele:
      state.control = ok_status;
      state.rad_int = ok_status;
      ele.field_calc = no_field;
      break;
    default:
      state.control = ok_status;
      break;
  }
}

void multipole_init(ele_struct& ele, int who, bool zero) {
  if (who == magnetic_multipoles || who == all_multipoles) init_pole_pair(ele.a_pole, ele.b_pole, zero);
  if (who == electric_multipoles || who == all_multipoles) init_pole_pair(ele.a_pole_elec, ele.b_pole_elec, zero);
}

void create_wiggler_cartesian_map(const ele_struct& ele, cartesian_map_struct& cart_map) {
  constexpr const char* r_name = "create_wiggler_cartesian_map";
  using sim_utils::pi;

  if (!cart_map.ptr) cart_map.ptr.reset(new cartesian_map_term_struct{});
  cart_map.master_parameter = polarity;
  cart_map.field_type = magnetic;

  const double length = ele.value[l];
  const double n = ele.value[n_pole];
  const double b = ele.value[b_max];
  double kz = 0;
  if (length != 0) {
    if (n == 0) {
      sim_utils::out_io(sim_utils::s_error, r_name,
                        "NUMBER OF POLES NOT SET FOR WIGGLER/UNDULATOR: " +
                            std::string(sim_utils::trim_trailing(ele.name)));
      kz = 2 * pi / length;
    } else {
      kz = pi * n / length;
    }
  }

  cartesian_map_term_struct& rec = *cart_map.ptr;
  const cartesian_map_term1_struct planar{b, 0, kz, kz, 0, 0, -length * kz / 2, family_y, hyper_y};
  switch (ele.field_calc) {
    case planar_model:
      size_terms(rec, 1);
      rec.term(1) = planar;
      break;
    case helical_model:
      size_terms(rec, 2);
      rec.term(1) = planar;
      rec.term(2) = {b, kz, 0, kz, 0, 0, pi / 2 - length * kz / 2, family_x, hyper_x};
      break;
    default:
      sim_utils::out_io(sim_utils::s_error, r_name, "BOOKKEEPING PROBLEM. PLEASE GET HELP!");
      if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
      break;
  }
}

void find_matching_fieldmap(std::string_view file_name, const ele_struct& ele, int fm_type, ele_struct*& match_ele,
                            int& ix_field) {
  match_ele = nullptr;
  ix_field = -1;
  if (!ele.branch || !ele.branch->lat) return;

  // Names are 200 characters, blank-padded.
  const std::string_view file = sim_utils::trim_trailing(file_name.substr(0, 200));
  lat_struct& lat = *ele.branch->lat;
  const int ib_ele = ele.branch->ix_branch;

  for (int ib = 0; ib <= ib_ele && ib < static_cast<int>(lat.branch.size()); ++ib) {
    branch_struct& branch = lat.branch[static_cast<std::size_t>(ib)];
    if (!branch.ele) continue;
    const int n_max = branch.n_ele_max ? std::min(*branch.n_ele_max, branch.ele.ubound()) : branch.ele.ubound();
    for (int ie = 1; ie <= n_max; ++ie) {
      ele_struct& e = branch.ele[ie];
      // Only elements before ele in the walk count.
      if (ib == ib_ele && (&e == &ele || ie == ele.ix_ele)) return;
      const int k = matching_field(e, fm_type, file);
      if (k > 0) {
        match_ele = &e;
        ix_field = k;
        return;
      }
    }
  }
}

double master_parameter_value(int master_parameter, const ele_struct& ele) {
  if (master_parameter <= 0) return 1;

  const attrib_name_t name = attribute_name2(ele, master_parameter);
  const auto v = [&ele](int ix_slot) { return ele.value[static_cast<std::size_t>(ix_slot)]; };
  if (name == "VOLTAGE") return v(voltage) + v(voltage_err);
  if (name == "GRADIENT" || name == "G") return v(gradient) + v(gradient_err);
  if (name == "PHI0") return v(phi0) + v(phi0_err);
  if (name == "B_FIELD") return v(b_field) + v(b_field_err);
  // Slots beyond the value array hold nothing here.
  if (master_parameter > num_ele_attrib) return 0;
  return v(master_parameter);
}

}  // namespace kesp
