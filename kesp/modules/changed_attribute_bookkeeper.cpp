#include "kesp/modules/changed_attribute_bookkeeper.hpp"

#include <cmath>

#include "kesp/code/convert_total_energy_to.hpp"
#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "kesp/modules/pointer_to_branch_mod.hpp"
#include "kesp/modules/pointer_to_ele_mod.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "sim_utils/misc/utilities_mod.hpp"

namespace kesp {

namespace {

using flag_ptr = int bookkeeping_state_struct::*;

bool is_controller(const ele_struct& ele) { return ele.key == group || ele.key == overlay; }

// A flag that never had a status stays without one.
void mark_stale(bookkeeping_state_struct& state, flag_ptr flag) {
  if (state.*flag != 0) state.*flag = stale_status;
}

// The record that summarises the element in its branch, or for a lord of the
// main branch the lattice's lords' record; nullptr outside a lattice.
bookkeeping_state_struct* summary_state(const ele_struct& ele) {
  branch_struct* branch = ele.branch;
  if (ele.ix_ele < 0 || !branch) return nullptr;
  if (ele.ix_branch != 0 || !branch->n_ele_track || ele.ix_ele <= *branch->n_ele_track) {
    return branch->param ? &branch->param->bookkeeping_state : nullptr;
  }
  return branch->lat ? &branch->lat->lord_state : nullptr;
}

// Everything between a flexible patch and the element moves with the patch,
// as long as only zero-length elements lie in between.
void flexible_patch_walk(ele_struct& ele) {
  if (is_controller(ele) || !ele.branch || !ele.branch->n_ele_track) return;
  if (ele.ix_ele <= 1 || ele.ix_ele > *ele.branch->n_ele_track) return;

  const ele_struct* e = &ele;
  while (true) {
    e = pointer_to_next_ele(*e, -1);
    if (!e || e->ix_ele == 0) return;
    if (e->key == patch) {
      if (e->value[flexible] != 0) {
        branch_struct& branch = *ele.branch;
        for (int i = e->ix_ele; i < ele.ix_ele; ++i) {
          mark_stale(branch.ele[i].bookkeeping_state, &bookkeeping_state_struct::floor_position);
        }
      }
      return;
    }
    if (e->value[l] != 0) return;
  }
}

// `ref_energy_group` for a change of one of the energy pairs; cavities and
// field elements pass it on to their slaves.
void mark_ref_energy_change(ele_struct& ele) {
  const bool to_slaves = ele.key == rfcavity || ele.key == lcavity || ele.key == e_gun || ele.key == em_field;
  set_ele_status_stale(ele, ref_energy_group, to_slaves);
}

void copy_beginning_energy(ele_struct& ele) {
  if (ele.key != beginning_ele) return;
  ele.value[e_tot_start] = ele.value[e_tot];
  ele.value[p0c_start] = ele.value[p0c];
}

// The integer switches a multipass lord hands on to its passes.
using int_member = int ele_struct::*;
constexpr int_member multipass_int_switches[] = {&ele_struct::aperture_at,     &ele_struct::aperture_type,
                                                 &ele_struct::mat6_calc_method, &ele_struct::tracking_method,
                                                 &ele_struct::spin_tracking_method, &ele_struct::field_calc};

// Whether `a` is the phase or scale of one of the field maps, or the value
// slot that scales one of them.
template <class MapList>
bool names_field_map_setting(const MapList& maps, const ele_struct& ele, const double* a) {
  for (const auto& m : maps.v) {
    if (a == &m.phi0_fieldmap || a == &m.field_scale) return true;
    // Only slots 1..80 live in `value`.
    if (m.master_parameter > 0 && m.master_parameter <= num_ele_attrib &&
        a == &ele.value[static_cast<std::size_t>(m.master_parameter)]) {
      return true;
    }
  }
  return false;
}

// Base-2 mantissa in [0.5, 1) and exponent, both 0 for 0; a value that is
// not finite keeps exponent 0 rather than an unspecified one.
double base2_fraction(double x, int& e) {
  e = 0;
  if (!std::isfinite(x)) return x;
  return std::frexp(x, &e);
}

}  // namespace

void set_status_flags(bookkeeping_state_struct& state, int status) {
  state.attributes = status;
  state.control = status;
  state.floor_position = status;
  state.s_position = status;
  state.ref_energy = status;
  state.mat6 = status;
  state.rad_int = status;
  state.vok = status;
}

void set_ele_status_stale(ele_struct& ele, int status_group, bool set_slaves, bool every_element) {
  using bs = bookkeeping_state_struct;
  bookkeeping_state_struct& state = ele.bookkeeping_state;
  bookkeeping_state_struct* summary = summary_state(ele);
  const bool controller = is_controller(ele);
  const bool matrix_bearing = !controller && ele.lord_status != multipass_lord;

  const auto mark = [&](flag_ptr flag) {
    mark_stale(state, flag);
    if (summary) mark_stale(*summary, flag);
  };
  const auto mark_control = [&] {
    if (ele.lord_status != not_a_lord || ele.n_lord != 0) mark(&bs::control);
  };
  const auto mark_mat6 = [&] {
    if (matrix_bearing) mark_stale(state, &bs::mat6);
  };

  switch (status_group) {
    case attributes_group:
      if (!controller) {
        mark(&bs::attributes);
        mark(&bs::vok);
      }
      mark_mat6();
      break;
    case control_group:
      mark_control();
      break;
    case floor_position_group:
      if (!controller) {
        mark(&bs::floor_position);
        mark(&bs::vok);
        if (!every_element) flexible_patch_walk(ele);
      }
      mark_mat6();
      break;
    case s_position_group:
      if (!controller) {
        mark(&bs::s_position);
        mark(&bs::vok);
      }
      mark_mat6();
      break;
    case ref_energy_group:
      if (!controller) {
        mark(&bs::ref_energy);
        mark(&bs::attributes);
        mark(&bs::vok);
      }
      mark_mat6();
      break;
    case mat6_group:
      mark_mat6();
      break;
    case aux_group:
      if (!controller) mark(&bs::rad_int);
      break;
    case all_groups:
      mark_control();
      if (!controller) {
        mark(&bs::attributes);
        mark(&bs::ref_energy);
        mark(&bs::floor_position);
        mark(&bs::s_position);
        mark(&bs::rad_int);
        mark(&bs::vok);
        if (!every_element) flexible_patch_walk(ele);
      }
      mark_mat6();
      break;
    case s_and_floor_position_group:
      if (!controller) {
        mark(&bs::s_position);
        mark(&bs::floor_position);
        mark(&bs::vok);
        if (!every_element) flexible_patch_walk(ele);
      }
      mark_mat6();
      break;
    default:
      if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
      break;
  }

  if (!set_slaves) return;
  for (int i = 1; i <= ele.n_slave; ++i) {
    if (ele_struct* slave = pointer_to_slave(ele, i)) set_ele_status_stale(*slave, status_group);
  }
}

void set_flags_for_changed_real_attribute(ele_struct& ele, double* real_attribute,
                                          std::optional<bool> set_dependent) {
  const bool set_dep = sim_utils::logic_option(true, set_dependent);
  const branch_struct* branch = pointer_to_branch_given_ele(ele);
  const bool controller = is_controller(ele);
  auto& v = ele.value;
  const double* a = real_attribute;
  const auto is = [&](int slot) { return a == &v[slot]; };

  if (ele.lord_status != not_a_lord) set_ele_status_stale(ele, control_group);
  if (!controller) {
    if (set_dep) set_ele_status_stale(ele, attributes_group);
    if (ele.lord_status != multipass_lord) set_ele_status_stale(ele, mat6_group);
  }

  if (!a) {
    set_ele_status_stale(ele, all_groups);
  } else {
    if (is(x1_limit) || is(x2_limit) || is(y1_limit) || is(y2_limit)) return;

    if (is(delta_ref_time)) set_ele_status_stale(ele, ref_energy_group);

    if (is(l)) {
      if (!controller) {
        set_ele_status_stale(ele, s_and_floor_position_group);
        set_ele_status_stale(ele, floor_position_group);
        set_ele_status_stale(ele, ref_energy_group);
      }
      if (v[p0c] != v[p0c_start]) set_ele_status_stale(ele, ref_energy_group);
      return;
    }

    // The reference particle comes from the branch: without one the energy
    // slots are left to the key rules below.
    if (branch && branch->param) {
      const int particle = branch->param->particle;
      if (is(e_tot)) {
        mark_ref_energy_change(ele);
        if (set_dep) {
          convert_total_energy_to(v[e_tot], particle, nullptr, nullptr, nullptr, &v[p0c]);
          copy_beginning_energy(ele);
        }
        return;
      }
      if (is(p0c)) {
        mark_ref_energy_change(ele);
        if (set_dep) {
          convert_pc_to(v[p0c], particle, &v[e_tot]);
          copy_beginning_energy(ele);
        }
        return;
      }
      if (is(e_tot_start)) {
        mark_ref_energy_change(ele);
        if (set_dep) convert_total_energy_to(v[e_tot_start], particle, nullptr, nullptr, nullptr, &v[p0c_start]);
        return;
      }
      if (is(p0c_start)) {
        mark_ref_energy_change(ele);
        if (set_dep) convert_pc_to(v[p0c_start], particle, &v[e_tot_start]);
        return;
      }
    }

    if (is(num_steps)) {
      if (set_dep && v[num_steps] != 0) v[ds_step] = std::abs(v[l]) / v[num_steps];
      return;
    }
  }

  switch (ele.key) {
    case patch:
      set_ele_status_stale(ele, ref_energy_group);
      set_ele_status_stale(ele, floor_position_group);
      break;
    case floor_shift:
    case fiducial:
      set_ele_status_stale(ele, floor_position_group);
      break;
    case mirror:
    case multilayer_mirror:
      if (a && is(graze_angle)) set_ele_status_stale(ele, floor_position_group);
      break;
    case crystal:
      if (a && (is(graze_angle_in) || is(graze_angle_out))) set_ele_status_stale(ele, floor_position_group);
      break;
    case lcavity:
    case e_gun:
      if (!a) break;
      if (is(gradient) || is(phi0) || is(voltage) || is(rf_frequency) || is(phi0_autoscale)) {
        set_ele_status_stale(ele, ref_energy_group);
      }
      if (set_dep && v[l] != 0) {
        if (is(voltage)) v[gradient] = v[voltage] / v[l];
        if (is(voltage_err)) v[gradient_err] = v[voltage_err] / v[l];
      }
      if (ele.key == lcavity && (is(phi0_multipass) || is(e_loss))) set_ele_status_stale(ele, ref_energy_group);
      if (names_field_map_setting(ele.cylindrical_map, ele, a) || names_field_map_setting(ele.grid_field, ele, a)) {
        set_ele_status_stale(ele, ref_energy_group);
      }
      break;
    case beginning_ele: {
      if (!a) break;
      const auto set_gamma = [](twiss_struct& t) {
        if (t.beta != 0) t.gamma = (1 + t.alpha * t.alpha) / t.beta;
      };
      if (a == &ele.a.beta || a == &ele.a.alpha) {
        if (set_dep) set_gamma(ele.a);
      } else if (a == &ele.b.beta || a == &ele.b.alpha) {
        if (set_dep) set_gamma(ele.b);
      } else if (a == &ele.floor.r[0] || a == &ele.floor.r[1] || a == &ele.floor.r[2] || a == &ele.floor.theta ||
                 a == &ele.floor.phi || a == &ele.floor.psi) {
        set_ele_status_stale(ele, floor_position_group);
      }
      break;
    }
    case rfcavity:
      if (a && set_dep && is(voltage) && v[l] != 0) v[gradient] = v[voltage] / v[l];
      break;
    case sbend:
      if (!a) break;
      if (is(angle) || is(g) || is(rho)) set_ele_status_stale(ele, floor_position_group);
      if (set_dep) {
        if (is(angle) && v[l] != 0) v[g] = v[angle] / v[l];
        if (is(rho) && v[rho] != 0) v[g] = 1 / v[rho];
      }
      break;
    default:
      break;
  }
}

void set_flags_for_changed_integer_attribute(ele_struct& ele, int& int_attribute,
                                             std::optional<bool> set_dependent) {
  double unmatched = 0;
  set_flags_for_changed_real_attribute(ele, &unmatched, set_dependent);

  if ((ele.key == rfcavity || ele.key == lcavity || ele.key == e_gun) &&
      (&int_attribute == &ele.tracking_method || &int_attribute == &ele.field_calc)) {
    set_ele_status_stale(ele, ref_energy_group);
  }

  if (ele.lord_status != multipass_lord) return;
  int_member which = nullptr;
  for (int_member m : multipass_int_switches) {
    if (&int_attribute == &(ele.*m)) which = m;
  }
  if (!which) return;
  for (int i = 1; i <= ele.n_slave; ++i) {
    if (ele_struct* slave = pointer_to_slave(ele, i)) slave->*which = int_attribute;
  }
}

void set_flags_for_changed_logical_attribute(ele_struct& ele, bool& logic_attribute,
                                             std::optional<bool> set_dependent) {
  double unmatched = 0;
  set_flags_for_changed_real_attribute(ele, &unmatched, set_dependent);

  if (ele.lord_status != multipass_lord || &logic_attribute != &ele.offset_moves_aperture) return;
  for (int i = 1; i <= ele.n_slave; ++i) {
    if (ele_struct* slave = pointer_to_slave(ele, i)) slave->offset_moves_aperture = logic_attribute;
  }
}

void set_flags_for_changed_all_attribute(ele_struct& ele, const sim_utils::all_pointer_struct& attribute,
                                         std::optional<bool> set_dependent) {
  if (attribute.real_ptr) set_flags_for_changed_real_attribute(ele, attribute.real_ptr, set_dependent);
  if (attribute.int_ptr) set_flags_for_changed_integer_attribute(ele, *attribute.int_ptr, set_dependent);
  if (attribute.logic_ptr) set_flags_for_changed_logical_attribute(ele, *attribute.logic_ptr, set_dependent);
}

void set_flags_for_changed_lat_attribute(lat_struct& lat) {
  for (branch_struct& branch : lat.branch) {
    if (branch.param) set_status_flags(branch.param->bookkeeping_state, stale_status);
    for (int i = 0; i <= branch.ele.ubound(); ++i) set_status_flags(branch.ele[i].bookkeeping_state, stale_status);
  }
}

void attributes_need_bookkeeping(ele_struct& ele, std::array<double, num_ele_attrib + 1>* dval) {
  if (ele.key == group || ele.key == overlay || ele.key == hybrid) {
    ele.bookkeeping_state.attributes = ok_status;
    return;
  }

  if (ele.key == sad_mult) {
    const ele_struct* src = &ele;
    if (ele.slave_status == super_slave || ele.slave_status == slice_slave) {
      if (const ele_struct* lord = pointer_to_lord(ele, 1)) src = lord;
    }
    double sum = 0;
    // The range is the element's own; a source without poles counts as zero
    // rather than being read past its end.
    if (ele.a_pole) {
      for (int i = 0; i <= n_pole_maxx; ++i) {
        const double an = src->a_pole ? (*src->a_pole)[static_cast<std::size_t>(i)] : 0;
        const double bn = src->b_pole ? (*src->b_pole)[static_cast<std::size_t>(i)] : 0;
        int ea = 0;
        int eb = 0;
        const double fa = base2_fraction(an, ea);
        const double fb = base2_fraction(bn, eb);
        sum = sum + (fa + fb);
        sum = sum + (ea + eb) / 10;
      }
    }
    ele.value[check_sum] = sum;
  } else {
    ele.value[check_sum] = ele.tracking_method + (ele.is_on ? 1 : 0);
  }

  // Runs for every element on every turn: branch-free loops over the counted
  // slots (scratch slots and aperture limits need no bookkeeping).
  const double* v = ele.value.data();
  const double* old = ele.old_value.data();
  int changed = 0;
  for (int i = 1; i < scratch1; ++i) changed |= std::abs(v[i] - old[i]) != 0;
  changed |= std::abs(v[check_sum] - old[check_sum]) != 0;
  if (dval) {
    for (int i = 1; i <= num_ele_attrib; ++i) {
      const bool counted = i < scratch1 || i > y2_limit;
      (*dval)[static_cast<std::size_t>(i)] = counted ? std::abs(v[i] - old[i]) : 0;
    }
  }

  ele.bookkeeping_state.attributes = (changed || ele.key == capillary) ? stale_status : ok_status;
}

}  // namespace kesp
