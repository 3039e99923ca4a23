#include "kesp/code/lat_compute_reference_energy.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kesp/code/attribute_bookkeeper.hpp"
#include "kesp/code/autoscale_phase_and_amp.hpp"
#include "kesp/code/control_bookkeeper.hpp"
#include "kesp/code/convert_total_energy_to.hpp"
#include "kesp/code/lat_geometry.hpp"
#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/code/taylor_tools.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/code/track1.hpp"
#include "kesp/code/valid_methods.hpp"
#include "kesp/modules/changed_attribute_bookkeeper.hpp"
#include "kesp/parsing/parser_mod.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "kesp/modules/pointer_to_branch_mod.hpp"
#include "kesp/modules/pointer_to_ele_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/interfaces/sim_utils_struct.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace kesp {

using namespace sim_utils;

namespace {

constexpr std::string_view r_lat = "lat_compute_ref_energy_and_time";
constexpr std::string_view r_ele = "ele_compute_ref_energy_and_time";

// Planck's constant times c (eV m).
constexpr double h_planck_c = 1.2398418743309972e-6;

std::string padded(std::string_view s, std::size_t width = 40) {
  std::string t(s);
  if (t.size() < width) t.resize(width, ' ');
  return t;
}

void error_stop() {
  if (global_com.stop_on_error) err_exit();
}

bool is_piece_of_lord(const ele_struct& ele) {
  return ele.slave_status == super_slave || ele.slave_status == slice_slave || ele.slave_status == multipass_slave;
}

lat_struct* lattice_of(const ele_struct& ele) {
  const branch_struct* branch = pointer_to_branch_given_ele(ele);
  return branch ? branch->lat : nullptr;
}

// What zero_errors_in_ele changed on one element, to be put back.
struct saved_errors {
  ele_struct* ele = nullptr;
  std::array<double, num_ele_attrib + 1> value{};
  bool is_on = true;
  int tracking_method = kesp_standard;
};

// The element and its lords have their errors removed, are switched on and
// may track by another method while the reference particle is tracked.
// Saved values go into `saved` (the element's own `old_value` is left alone,
// so the lords keep the reference values of their last bookkeeping).
void zero_errors_in_ele(ele_struct& ele, bool& changed, std::vector<saved_errors>& saved) {
  saved.push_back({&ele, ele.value, ele.is_on, ele.tracking_method});
  const std::array<double, num_ele_attrib + 1> before = ele.value;
  ele.is_on = true;

  bool lord_changed = false;
  if (ele.slave_status == super_slave || ele.slave_status == slice_slave) {
    for (int j = 1; j <= ele.n_lord; ++j) {
      ele_struct* lord = pointer_to_lord(ele, j);
      if (!lord) continue;
      if (lord->lord_status == overlay_lord || lord->lord_status == girder_lord || lord->lord_status == group_lord)
        continue;
      bool c = false;
      zero_errors_in_ele(*lord, c, saved);
      lord_changed = lord_changed || c;
    }
  }

  if (ele_has_offset(ele)) zero_ele_offsets(ele);
  if (ele_has_nonzero_kick(ele)) zero_ele_kicks(ele);

  if (ele.key == lcavity) {
    ele.value[phi0_err] = 0;
    ele.value[gradient_err] = 0;
  } else if (ele.key == rfcavity) {
    ele.value[phi0] = kesp_com.rf_phase_below_transition_ref ? 0.5 : 0.0;
  }

  changed = lord_changed || ele.value != before;

  // A map made with the offsets in it no longer describes the element.
  if (ele.tracking_method == taylor) {
    const bool has_map = ele.taylor[0].term.allocated;
    if (!has_map || (changed && ele.taylor_map_includes_offsets)) ele.tracking_method = symp_lie_kesp;
  }
}

// Puts back, latest first, what zero_errors_in_ele saved: every element gets
// its own values, is_on and tracking method.
void restore_errors_in_ele(std::vector<saved_errors>& saved) {
  for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
    it->ele->value = it->value;
    it->ele->is_on = it->is_on;
    it->ele->tracking_method = it->tracking_method;
  }
  saved.clear();
}

// Holds the element error-free and auto_bookkeeper off for its lifetime:
// whatever way the reference tracking ends, both are put back.
class error_free_scope {
 public:
  explicit error_free_scope(ele_struct& ele) : auto_bookkeeper_(kesp_com.auto_bookkeeper) {
    kesp_com.auto_bookkeeper = false;
    bool changed = false;
    zero_errors_in_ele(ele, changed, saved_);
  }
  ~error_free_scope() {
    restore_errors_in_ele(saved_);
    kesp_com.auto_bookkeeper = auto_bookkeeper_;
  }
  error_free_scope(const error_free_scope&) = delete;
  error_free_scope& operator=(const error_free_scope&) = delete;

 private:
  bool auto_bookkeeper_;
  std::vector<saved_errors> saved_;
};

// State shared by the steps of one ele_compute_ref_energy_and_time call.
struct ref_context {
  ele_struct& ele;
  const lat_param_struct& param;
  double t0 = 0;
  coord_struct start;
  coord_struct end;
};

// Tracks the reference particle through the element, errors removed, and
// sets the element's reference time from its transit time.
void track_this_ele(ref_context& c, bool is_inside, bool& err_flag) {
  err_flag = true;
  {
    error_free_scope scope(c.ele);
    // A gun's particle starts at the energy in front of it (p0c_ref_init),
    // not at the branch's, which is the gun's exit energy.
    init_coord2(c.start, c.ele.ref_orb_in, &c.ele, upstream_end, std::nullopt, std::nullopt, std::nullopt,
                std::nullopt, c.ele.key == e_gun);
    if (is_inside) c.start.location = inside;
    track1(c.start, c.ele, c.param, c.end, nullptr, nullptr, true);
  }

  if (particle_is_moving_forward(c.end)) {
    c.ele.ref_time = c.t0 + (c.end.t - c.start.t);
    err_flag = false;
    return;
  }
  out_io(s_fatal, r_ele,
         {"PARTICLE LOST IN TRACKING: " + padded(c.ele.name), "CANNOT COMPUTE REFERENCE TIME & ENERGY."});
  error_stop();
}

// The exit reference orbit from the particle just tracked.
void set_exit_orbit(ref_context& c) {
  ele_struct& ele = c.ele;
  coord_struct& orb = ele.ref_orb_out;
  orb = c.end;
  if (orb.vec[5] != -1) {
    orb.vec[1] /= 1 + orb.vec[5];
    orb.vec[3] /= 1 + orb.vec[5];
  }
  orb.vec[5] = ((1 + orb.vec[5]) * c.end.p0c - ele.value[p0c]) / ele.value[p0c];
  orb.vec[4] = c.end.beta * c_light * (ele.ref_time - c.end.t);
  orb.location = downstream_end;
}

// Energies from the total energy; false when the energy is below the mass.
bool p0c_from_e_tot(ele_struct& ele, int particle) {
  bool err = false;
  convert_total_energy_to(ele.value[e_tot], particle, nullptr, nullptr, nullptr, &ele.value[p0c], nullptr, nullptr,
                          &err);
  return !err;
}

void e_tot_from_p0c(ele_struct& ele, int particle) { convert_pc_to(ele.value[p0c], particle, &ele.value[e_tot]); }

// False when an energy offset takes the patch below the rest mass.
bool compute_patch(ref_context& c, const floor_position_struct& floor0, double e0, double p0) {
  ele_struct& ele = c.ele;
  auto& v = ele.value;
  const int particle = c.param.particle;
  if (is_true(v[flexible])) ele_geometry(floor0, ele, ele.floor, 1, false, true);

  if (ele.is_on && v[e_tot_offset] != 0) {
    v[e_tot] = ele.orientation == 1 ? e0 + v[e_tot_offset] : e0 - v[e_tot_offset];
    if (!p0c_from_e_tot(ele, particle)) return false;
  } else if (v[e_tot_set] != 0) {
    v[e_tot] = v[e_tot_set];
    convert_total_energy_to(v[e_tot], particle, nullptr, nullptr, nullptr, &v[p0c]);
  } else if (v[p0c_set] != 0) {
    v[p0c] = v[p0c_set];
    e_tot_from_p0c(ele, particle);
  } else {
    v[p0c] = p0;
    v[e_tot] = e0;
  }
  // A reversed patch takes its time offset back, as its length.
  ele.ref_time = c.t0 + ele.orientation * v[t_offset] + v[l] * v[e_tot] / (v[p0c] * c_light);
  return true;
}

}  // namespace

void ele_compute_ref_energy_and_time(const ele_struct& ele0, ele_struct& ele, const lat_param_struct& param,
                                     bool& err_flag) {
  // ele0 may be ele itself: everything of it is read before ele changes.
  const double e0 = ele0.value[e_tot];
  const double p0 = ele0.value[p0c];
  const double t0 = ele0.ref_time;
  const floor_position_struct floor0 = ele0.floor;

  err_flag = true;
  const std::array<double, num_ele_attrib + 1> entry_value = ele.value;
  auto& v = ele.value;
  const int particle = param.particle;

  v[p0c_start] = p0;
  v[e_tot_start] = e0;
  v[ref_time_start] = t0;
  ele.ref_orb_out = ele.ref_orb_in;
  ele.ref_orb_out.location = downstream_end;

  ref_context c{ele, param, t0, {}, {}};
  bool err = false;

  int rule = ele.key;
  if (rule == em_field && !is_true(v[constant_ref_energy])) rule = lcavity;

  switch (rule) {
    case custom:
    case hybrid:
      v[e_tot] = e0 + v[delta_e_ref];
      if (!p0c_from_e_tot(ele, particle)) return;
      ele.ref_time = t0 + v[delta_ref_time];
      break;

    case taylor:
      v[e_tot] = e0 + v[delta_e_ref];
      if (!p0c_from_e_tot(ele, particle)) return;
      ele.ref_time = v[l] != 0 ? t0 + v[l] * e0 / (p0 * c_light) : t0 + v[delta_ref_time];
      break;

    case patch:
      if (!compute_patch(c, floor0, e0, p0)) return;
      break;

    case lcavity: {
      if (v[e_tot] == 0) {
        v[e_tot] = v[e_tot_start];
        v[p0c] = v[p0c_start];
        ele.ref_time = v[ref_time_start];
        attribute_bookkeeper(ele, true);
      }
      // A map is made about the reference it is to find: the field is scaled
      // and the reference tracked by the integrator the map is made by, and
      // the map is made afresh about the reference found.
      const int own_method = ele.tracking_method;
      const bool by_map = own_method == taylor || own_method == symp_map;
      if (by_map) ele.tracking_method = symp_lie_vok;
      if (!is_piece_of_lord(ele)) {
        autoscale_phase_and_amp(ele, param, err, std::nullopt, std::nullopt, false);
        if (err) {
          ele.tracking_method = own_method;
          return;
        }
      }
      // A second pass settles the exit momentum that the first one changed.
      for (int pass = 1; pass <= 2; ++pass) {
        const double q = v[p0c];
        track_this_ele(c, false, err);
        if (err) {
          ele.tracking_method = own_method;
          return;
        }
        v[p0c] = (1 + c.end.vec[5]) * v[p0c];
        e_tot_from_p0c(ele, particle);
        if (ele.tracking_method == kesp_standard || std::abs(v[p0c] - q) < 1e-6 * (v[p0c] + q)) break;
      }
      ele.tracking_method = own_method;
      if (by_map) kill_ele_maps(ele);
      set_exit_orbit(c);
      break;
    }

    case e_gun:
      v[p0c] = p0;
      v[e_tot] = e0;
      track_this_ele(c, true, err);
      if (err) return;
      set_exit_orbit(c);
      break;

    case mirror:
    case crystal:
    case multilayer_mirror:
    case diffraction_plate:
    case photon_init:
    case mask:
      v[p0c] = p0;
      v[e_tot] = e0;
      v[ref_wavelength] = h_planck_c / e0;
      ele.ref_time = t0;
      break;

    default:
      if (significant_difference(v[p0c], p0, std::nullopt, 1e-14)) {
        v[p0c] = p0;
        v[e_tot] = e0;
        attribute_bookkeeper(ele, true);
      }
      if (ele.key == rfcavity && !is_piece_of_lord(ele)) {
        autoscale_phase_and_amp(ele, param, err, std::nullopt, std::nullopt, false);
        if (err) return;
      }
      if (ele_has_constant_ds_dt_ref(ele)) {
        ele.ref_time = v[l] != 0 ? t0 + v[l] * e0 / (p0 * c_light) : t0;
      } else {
        track_this_ele(c, false, err);
        if (err) return;
        set_exit_orbit(c);
      }
      break;
  }

  v[delta_ref_time] = ele.ref_time - t0;
  std::copy(entry_value.begin() + 1, entry_value.end(), ele.old_value.begin() + 1);

  if (std::abs(v[delta_ref_time] - ele.old_value[delta_ref_time]) * c_light > kesp_com.significant_length) {
    kill_ele_maps(ele);
    ele.bookkeeping_state.mat6 = stale_status;
  }

  const std::array<int, 2> slots = {p0c, delta_ref_time};
  const std::array<double, 2> tols = {kesp_com.rel_tol_adaptive_tracking * v[p0c] + 0.001,
                                      kesp_com.significant_length / c_light};
  const bool changed = ele_value_has_changed(ele, slots, tols, false);

  if (changed || ele.bookkeeping_state.control != ok_status || ele.bookkeeping_state.floor_position != ok_status) {
    lat_struct* lat = lattice_of(ele);
    if (ele.slave_status == super_slave && ele.key == sbend) {
      for (int j = 1; j <= ele.n_lord; ++j) {
        ele_struct* lord = pointer_to_lord(ele, j);
        if (!lord) continue;
        lord->value[e_tot] = v[e_tot];
        lord->value[e_tot_start] = v[e_tot_start];
        lord->value[p0c] = v[p0c];
        lord->value[p0c_start] = v[p0c_start];
        if (lat) control_bookkeeper(*lat, lord);
      }
    }
    if (lat) control_bookkeeper(*lat, &ele);
    const floor_position_struct old_floor = ele.floor;
    // An element that is its own element in front (a multipass lord taking
    // its own energy) has no upstream floor: placing it after its own exit
    // would move it on by its length at every pass.
    if (&ele0 != &ele) {
      ele_geometry(floor0, ele, ele.floor);
      ele.bookkeeping_state.floor_position = ele0.bookkeeping_state.floor_position;
    }
    if (ele.ix_ele >= 1) {
      if (!(old_floor == ele.floor)) set_lords_status_stale(ele, floor_position_group);
      set_lords_status_stale(ele, ref_energy_group);
    }
  }

  err_flag = false;
}

namespace {

// The first element of the branch that is not a marker-like element, when it
// is a gun (or a slave of one); i_gun is the index of the gun's last element
// in the line. A super slave of a gun is only a part of it: its field is the
// lord's, so that scaling that part alone scales nothing and the slaves after
// it, walked as guns, gain nothing. The whole gun is taken from rest and its
// slaves start the branch at its exit energy, as the whole gun does.
ele_struct* find_gun(branch_struct& branch, int& i_gun) {
  i_gun = 0;
  for (int i = 1; i <= *branch.n_ele_track; ++i) {
    ele_struct& e = branch.ele[i];
    if (e.key == marker || e.key == detector || e.key == null_ele) continue;
    i_gun = i;
    if (e.slave_status == super_slave) {
      for (int j = 1; j <= e.n_lord; ++j) {
        ele_struct* lord = pointer_to_lord(e, j);
        if (!lord || lord->key != e_gun) continue;
        for (int k = 1; k <= lord->n_slave; ++k) {
          const ele_struct* slave = pointer_to_slave(*lord, k);
          if (slave && slave->branch == &branch) i_gun = std::max(i_gun, slave->ix_ele);
        }
        return lord;
      }
    }
    if (e.key == e_gun) return &e;
    return nullptr;
  }
  return nullptr;
}

// Takes the branch's start energy through the gun at its head; false on failure.
bool compute_gun(branch_struct& branch, ele_struct& gun, int i_gun, bool& recompute) {
  const lat_param_struct& param = *branch.param;
  ele_struct& ele0 = branch.ele[0];

  for (int i = 1; i <= i_gun; ++i) {
    branch.ele[i].value[p0c_ref_init] = ele0.value[p0c_start];
    branch.ele[i].value[e_tot_ref_init] = ele0.value[e_tot_start];
  }
  gun.value[p0c_ref_init] = ele0.value[p0c_start];
  gun.value[e_tot_ref_init] = ele0.value[e_tot_start];

  const double mass = mass_of(default_tracking_species(param));
  if (mass > gun.value[e_tot_ref_init] + gun.value[voltage] &&
      (is_true(gun.value[autoscale_amplitude]) || gun.tracking_method == kesp_standard)) {
    out_io(s_fatal, r_lat,
           {"(INITIAL ENERGY) + (E_GUN VOLTAGE) MUST BE NON-NEGATIVE! " + padded(gun.name),
            "CANNOT COMPUTE REFERENCE TIME & ENERGY."});
    error_stop();
    return false;
  }

  if (gun.value[p0c] == 0) gun.value[p0c] = std::abs(gun.value[voltage]) + 1000;
  convert_pc_to(gun.value[p0c], param.particle, &gun.value[e_tot]);
  gun.value[e_tot_start] = gun.value[e_tot];
  gun.value[p0c_start] = gun.value[p0c];

  bool err = false;
  autoscale_phase_and_amp(gun, param, err, std::nullopt, std::nullopt, false);
  if (err) return false;

  coord_struct start;
  coord_struct end;
  // From the energy in front of the gun, which the gain is counted from.
  init_coord1(start, {}, &gun, upstream_end, std::nullopt, std::nullopt, std::nullopt, std::nullopt, true);
  track1(start, gun, param, end, nullptr, nullptr, true);
  if (!particle_is_moving_forward(end)) {
    out_io(s_fatal, r_lat,
           {"PARTICLE LOST IN TRACKING E_GUN: " + padded(gun.name), "CANNOT COMPUTE REFERENCE TIME & ENERGY."});
    error_stop();
    return false;
  }

  const double p_exit = (1 + end.vec[5]) * gun.value[p0c];
  if (p_exit != ele0.value[p0c]) recompute = true;
  ele0.value[p0c] = p_exit;
  e_tot_from_p0c(ele0, param.particle);
  for (int i = 1; i <= i_gun; ++i) {
    auto& v = branch.ele[i].value;
    v[p0c_start] = ele0.value[p0c];
    v[e_tot_start] = ele0.value[e_tot];
    v[p0c] = ele0.value[p0c];
    v[e_tot] = ele0.value[e_tot];
  }
  return true;
}

bool is_first_slave_of(const ele_struct& lord, const ele_struct& ele) {
  const ele_struct* first = pointer_to_slave(lord, 1);
  return first && first->ix_ele == ele.ix_ele && first->ix_branch == ele.ix_branch;
}

// The lords whose reference is set where their first slave, element k, begins;
// p is the element in front of k. False on failure.
bool compute_lords_at_first_slave(ele_struct& ele, const ele_struct& p, const lat_param_struct& param) {
  bool err = false;
  for (int j = 1; j <= ele.n_lord; ++j) {
    ele_struct* lord = pointer_to_lord(ele, j);
    if (!lord || !is_first_slave_of(*lord, ele)) continue;
    if (lord->lord_status != super_lord && lord->lord_status != multipass_lord) continue;

    ele_struct* s_lord = nullptr;
    ele_struct* m_lord = lord;
    if (lord->lord_status == super_lord && lord->slave_status == multipass_slave) {
      s_lord = lord;
      m_lord = pointer_to_lord(*lord, 1);
      if (!m_lord) continue;
    }

    if (m_lord->lord_status == multipass_lord) {
      int ix_pass = 0;
      int n_links = 0;
      multipass_chain(ele, ix_pass, n_links);
      if (ix_pass == 1) {
        auto& mv = m_lord->value;
        if (mv[n_ref_pass] == 0) {
          if (ele.key == custom || ele.key == lcavity || ele.key == em_field) {
            mv[p0c] = mv[p0c_start];
            mv[e_tot] = mv[e_tot_start];
          }
          if (mv[p0c] > 0) {
            e_tot_from_p0c(*m_lord, param.particle);
          } else if (mv[e_tot] > 0) {
            if (!p0c_from_e_tot(*m_lord, param.particle)) return false;
          } else {
            continue;
          }
          m_lord->ref_time = 0;
          ele_compute_ref_energy_and_time(*m_lord, *m_lord, param, err);
        } else {
          ele_compute_ref_energy_and_time(p, *m_lord, param, err);
        }
        if (err) return false;
      }
    } else if (m_lord->lord_status == super_lord) {
      ele_compute_ref_energy_and_time(p, *m_lord, param, err);
      if (err) return false;
    }

    if (s_lord) {
      ele_compute_ref_energy_and_time(p, *s_lord, param, err);
      if (err) return false;
    }
  }
  return true;
}

// False on failure; the branch flag is set ok at the end.
bool compute_branch(lat_struct& lat, branch_struct& branch) {
  lat_param_struct& param = *branch.param;
  ele_struct& ele0 = branch.ele[0];
  auto& v0 = ele0.value;

  const bool stale0 = ele0.bookkeeping_state.ref_energy == stale_status;
  const bool forked = branch.ix_from_branch >= 0;
  if (stale0 && forked) {
    const ele_struct* fork = pointer_to_ele1(lat, branch.ix_from_ele, branch.ix_from_branch);
    if (fork && lat.branch[static_cast<std::size_t>(branch.ix_from_branch)].param->particle == param.particle) {
      // An energy of the branch's own (its p0c or e_tot set in the lattice)
      // gives way to the fork's: said, as it changes nothing.
      const auto own = [&](int slot) {
        return v0[slot] > 0 && std::abs(v0[slot] - fork->value[slot]) > 1e-12 * std::abs(fork->value[slot]);
      };
      if (own(p0c) || own(e_tot)) {
        out_io(s_warn, r_lat,
               {"BRANCH " + branch.name + " IS FORKED FROM ELEMENT " + fork->name +
                    " AND TAKES ITS REFERENCE ENERGY:",
                "THE BRANCH'S OWN P0C OR E_TOT OF THE LATTICE IS NOT USED."});
        // As with the parser's own warnings, no digested file is written, so
        // that every run says it.
        bp_com.write_digested = false;
      }
      v0[e_tot] = fork->value[e_tot];
      v0[p0c] = fork->value[p0c];
    }
    // The reference time is the branch's own.
    v0[delta_ref_time] = 0;
    v0[ref_time_start] = ele0.ref_time;
  }

  if (v0[e_tot] == 0) {
    v0[e_tot] = v0[e_tot_start];
    v0[p0c] = v0[p0c_start];
  } else if (v0[e_tot_start] == 0) {
    v0[e_tot_start] = v0[e_tot];
    v0[p0c_start] = v0[p0c];
  }

  if (stale0 && forked) {
    init_coord1(ele0.ref_orb_in, {}, &ele0, upstream_end, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                false);
    init_coord1(ele0.ref_orb_out, {}, &ele0, downstream_end, std::nullopt, std::nullopt, std::nullopt,
                std::nullopt, false);
  }
  if (stale0) ele0.bookkeeping_state.ref_energy = ok_status;
  bool recompute = stale0;

  int i_gun = 0;
  ele_struct* gun = find_gun(branch, i_gun);
  if (gun && !compute_gun(branch, *gun, i_gun, recompute)) return false;

  if (v0[p0c] < 1e-6) {
    if (gun) {
      out_io(s_fatal, r_lat,
             {"INITIAL REFERENCE MOMENTUM LESS THAN 1E-6 eV WHICH IS TOO LOW.",
              "PROBLEM IN PART IS ZERO OR LOW VOLTAGE ON THE E-GUN."});
    } else {
      out_io(s_fatal, r_lat, "INITIAL REFERENCE MOMENTUM LESS THAN 1E-6 eV WHICH IS TOO LOW.");
    }
    error_stop();
    return false;
  }

  int ix_slave_last = 0;
  for (int k = 1; k <= *branch.n_ele_track; ++k) {
    ele_struct& ele = branch.ele[k];
    if (!recompute && ele.bookkeeping_state.ref_energy != stale_status) continue;
    recompute = true;
    const ele_struct& p = branch.ele[k - 1];

    if (ele.key == patch || ele.key == floor_shift) {
      ele.value[upstream_ele_dir] = p.orientation;
      const ele_struct* next = pointer_to_next_ele(ele);
      if (next) ele.value[downstream_ele_dir] = next->orientation;
    }

    // The reference orbit runs on through the slaves of a super lord and
    // starts afresh after them.
    if (k <= ix_slave_last) {
      ele.ref_orb_in = p.ref_orb_out;
    } else {
      init_coord1(ele.ref_orb_in, {}, &p, downstream_end, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                  false);
    }
    ele.ref_orb_in.location = upstream_end;

    if (ele.slave_status == super_slave || ele.slave_status == slice_slave) {
      for (int j = 1; j <= ele.n_lord; ++j) {
        const ele_struct* lord = pointer_to_lord(ele, j);
        if (!lord) continue;
        if (ele.slave_status == super_slave && lord->lord_status != super_lord) continue;
        const ele_struct* last = pointer_to_slave(*lord, lord->n_slave);
        if (last) ix_slave_last = std::max(ix_slave_last, last->ix_ele);
      }
    }

    if (is_piece_of_lord(ele) && !compute_lords_at_first_slave(ele, p, param)) return false;

    bool err = false;
    ele_compute_ref_energy_and_time(p, ele, param, err);
    if (err) return false;
    ele.bookkeeping_state.ref_energy = ok_status;
  }

  param.bookkeeping_state.ref_energy = ok_status;
  return true;
}

// The lords of the main branch take their exit reference from their bottom slave.
void compute_lords(lat_struct& lat) {
  const std::array<int, 2> slots = {p0c, delta_ref_time};
  for (int i = lat.n_ele_track + 1; i <= lat.n_ele_max; ++i) {
    ele_struct& lord = lat.ele[static_cast<std::size_t>(i)];
    if (lord.bookkeeping_state.ref_energy != stale_status) continue;
    lord.bookkeeping_state.ref_energy = ok_status;
    if (lord.n_slave == 0 || lord.lord_status == multipass_lord) continue;

    const ele_struct* bottom = &lord;
    while (bottom->n_slave > 0) {
      const ele_struct* next = pointer_to_slave(*bottom, bottom->n_slave);
      if (!next) break;
      bottom = next;
    }
    lord.value[p0c] = bottom->value[p0c];
    lord.value[e_tot] = bottom->value[e_tot];
    lord.ref_time = bottom->ref_time;
    if (lord.lord_status == super_lord) {
      const ele_struct* first = pointer_to_slave(lord, 1);
      if (first) {
        lord.value[e_tot_start] = first->value[e_tot_start];
        lord.value[p0c_start] = first->value[p0c_start];
      }
    }
    // The tolerances of the single-element test: a time is compared with a time.
    const std::array<double, 2> tols = {kesp_com.rel_tol_adaptive_tracking * lord.value[p0c] + 0.001,
                                        kesp_com.significant_length / c_light};
    if (ele_value_has_changed(lord, slots, tols, true)) set_ele_status_stale(lord, attributes_group);
  }
}

}  // namespace

void lat_compute_ref_energy_and_time(lat_struct& lat, bool& err_flag) {
  err_flag = true;
  for (std::size_t ib = 0; ib < lat.branch.size(); ++ib) {
    branch_struct& branch = lat.branch[ib];
    if (branch.param->bookkeeping_state.ref_energy != stale_status) continue;
    if (!compute_branch(lat, branch)) return;
  }
  compute_lords(lat);
  lat.lord_state.ref_energy = ok_status;
  err_flag = false;
}

}  // namespace kesp
