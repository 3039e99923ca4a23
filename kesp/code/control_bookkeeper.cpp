#include "kesp/code/control_bookkeeper.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kesp/code/attribute_bookkeeper.hpp"
#include "kesp/code/lat_compute_reference_energy.hpp"
#include "kesp/code/lat_geometry.hpp"
#include "kesp/code/lat_make_mat6.hpp"
#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/code/make_mat6.hpp"
#include "kesp/code/makeup_control.hpp"
#include "kesp/code/pointer_to_attribute.hpp"
#include "kesp/code/s_calc.hpp"
#include "kesp/code/wall_and_photon_tools.hpp"
#include "kesp/interface/vok_bookkeeper.hpp"
#include "kesp/modules/bookkeeper_mod.hpp"
#include "kesp/modules/changed_attribute_bookkeeper.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "vok/base/precision_constants.hpp"

namespace kesp {

using sim_utils::out_io;
using sim_utils::s_abort;
using sim_utils::s_error;
using sim_utils::s_fatal;
using sim_utils::s_info;

namespace {

void mark_stale(int& flag) {
  if (flag != 0) flag = stale_status;
}

bool control_or_attributes_stale(const bookkeeping_state_struct& s) {
  return s.control == stale_status || s.attributes == stale_status;
}

// Restores kesp_com's auto_bookkeeper on every way out.
class auto_bookkeeper_guard {
 public:
  auto_bookkeeper_guard() : saved_(kesp_com.auto_bookkeeper) {}
  ~auto_bookkeeper_guard() { kesp_com.auto_bookkeeper = saved_; }
  auto_bookkeeper_guard(const auto_bookkeeper_guard&) = delete;
  auto_bookkeeper_guard& operator=(const auto_bookkeeper_guard&) = delete;
  bool saved() const { return saved_; }

 private:
  bool saved_;
};

void control_bookkeeper1(lat_struct& lat, ele_struct& ele, bool force, bool& err_flag) {
  err_flag = false;

  if (control_or_attributes_stale(ele.bookkeeping_state) || force) {
    attribute_bookkeeper(ele, force);
    bool again = false;

    if (ele.slave_status == super_slave) {
      makeup_super_slave(lat, ele, err_flag);
    } else if (ele.slave_status == multipass_slave) {
      makeup_multipass_slave(lat, ele, err_flag);
      if (ele.n_lord >= 2) {
        makeup_control_slave(lat, ele, err_flag);
        again = true;
      }
      // The makeup leaves the attributes stale; a pass that is itself a lord
      // lies outside the tracked part, where nothing else would refresh them.
      if (ele.lord_status != not_a_lord) again = true;
    } else if (ele.n_lord > 0 && ele.slave_status != slice_slave) {
      makeup_control_slave(lat, ele, err_flag);
      again = true;
    }

    if (ele.key == group) {
      makeup_group_lord(lat, ele, err_flag);
      again = true;
    }

    if (again) attribute_bookkeeper(ele, force);
    ele.bookkeeping_state.control = ok_status;
  }

  for (int i = 1; i <= ele.n_slave && !err_flag; ++i) {
    ele_struct* slave = pointer_to_slave(ele, i);
    if (slave) control_bookkeeper1(lat, *slave, force, err_flag);
  }
}

// The five flags the end-of-pass check looks at, in the order printed.
bool first_five_stale(const bookkeeping_state_struct& s) {
  return s.attributes == stale_status || s.control == stale_status || s.floor_position == stale_status ||
         s.s_position == stale_status || s.ref_energy == stale_status;
}

void reset_first_five(bookkeeping_state_struct& s) {
  for (int* f : {&s.attributes, &s.control, &s.floor_position, &s.s_position, &s.ref_energy}) {
    if (*f != 0 && *f != ok_status) *f = ok_status;
  }
}

std::vector<int> first_five(const bookkeeping_state_struct& s, std::vector<int> lead = {}) {
  for (int f : {s.attributes, s.control, s.floor_position, s.s_position, s.ref_energy}) lead.push_back(f);
  return lead;
}

std::string trimmed(const std::string& s) {
  const std::size_t n = s.find_last_not_of(' ');
  return n == std::string::npos ? std::string() : s.substr(0, n + 1);
}

bool has_vok_layout(const lat_struct& lat) {
  for (const branch_struct& branch : lat.branch) {
    if (!branch.vok.layouts.empty() || branch.vok.m_t_layout) return true;
  }
  return false;
}

void report_and_reset_stale(lat_struct& lat) {
  if (first_five_stale(lat.lord_state)) {
    out_io(s_info, "lattice_bookkeeper",
           {"Stale bookkeeping lord_status flags detected.", "Please contact VKT!", "Status: \\5i6\\ "},
           {.i_array = first_five(lat.lord_state)});
  }
  reset_first_five(lat.lord_state);

  for (std::size_t ib = 0; ib < lat.branch.size(); ++ib) {
    branch_struct& branch = lat.branch[ib];
    if (!branch.param || !branch.ele) continue;
    const int ix_branch = static_cast<int>(ib);
    bookkeeping_state_struct& bstate = branch.param->bookkeeping_state;
    if (first_five_stale(bstate)) {
      out_io(s_info, "lattice_bookkeeper",
             {"Stale bookkeeping status flags detected at branch: \\i0\\.", "Please contact VKT!",
              "Status: \\5i6\\ "},
             {.i_array = first_five(bstate, {ix_branch})});
    }
    reset_first_five(bstate);

    for (int i = 0; i <= *branch.n_ele_max; ++i) {
      ele_struct& ele = branch.ele[i];
      if (ele.key == null_ele) continue;
      if (first_five_stale(ele.bookkeeping_state)) {
        const std::string line1 =
            "Stale bookkeeping status flags detected at element: " + trimmed(ele.name) + " (\\i0\\>>\\i0\\).";
        out_io(s_info, "lattice_bookkeeper", {line1, "Please contact VKT!", "Status: \\5i6\\ "},
               {.i_array = first_five(ele.bookkeeping_state, {ix_branch, i})});
      }
      reset_first_five(ele.bookkeeping_state);
    }
  }
}

}  // namespace

void lattice_bookkeeper(lat_struct& lat, bool* err_flag) {
  vok::precision_constants::e_muon = kesp_com.electric_dipole_moment;

  const auto_bookkeeper_guard guard;
  if (guard.saved()) {
    kesp_com.auto_bookkeeper = false;
    for (branch_struct& branch : lat.branch) {
      if (!branch.ele || !branch.n_ele_max) continue;
      for (int i = 0; i <= *branch.n_ele_max; ++i) {
        ele_struct& ele = branch.ele[i];
        set_ele_status_stale(ele, all_groups, false, true);
        attributes_need_bookkeeping(ele);
      }
    }
  }

  bool err = true;
  if (err_flag) *err_flag = true;

  for (int pass = 0; pass < 3; ++pass) {
    control_bookkeeper(lat, nullptr, &err);
    if (err) return;
    lat_geometry(lat);
    s_calc(lat);
    lat_compute_ref_energy_and_time(lat, err);
    if (err) return;
  }

  // Without a layout there is nothing for the bridge to update.
  if (has_vok_layout(lat)) vok_bookkeeper(lat);

  report_and_reset_stale(lat);

  if (err_flag) *err_flag = false;
}

void control_bookkeeper(lat_struct& lat, ele_struct* ele, bool* err_flag) {
  bool err = false;

  if (ele) {
    control_bookkeeper1(lat, *ele, true, err);
    if (err_flag) *err_flag = err;
    return;
  }

  if (kesp_com.auto_bookkeeper) {
    for (ele_struct& e : lat.ele) mark_stale(e.bookkeeping_state.control);
  }

  for (int i = lat.n_ele_track + 1; i <= lat.n_ele_max; ++i) {
    ele_struct& lord = lat.ele[static_cast<std::size_t>(i)];
    if (lord.key == null_ele) {
      lord.bookkeeping_state.control = ok_status;
      lord.bookkeeping_state.attributes = ok_status;
      continue;
    }
    if (lord.n_lord > 0) continue;
    bool err1 = false;
    control_bookkeeper1(lat, lord, false, err1);
    if (err1) err = true;
  }

  for (branch_struct& branch : lat.branch) {
    if (!branch.ele || !branch.param || !branch.n_ele_track) continue;
    bookkeeping_state_struct& bstate = branch.param->bookkeeping_state;
    if (!kesp_com.auto_bookkeeper && !control_or_attributes_stale(bstate)) continue;
    for (int i = 0; i <= *branch.n_ele_track; ++i) {
      ele_struct& e = branch.ele[i];
      if (!control_or_attributes_stale(e.bookkeeping_state)) continue;
      attribute_bookkeeper(e);
      e.bookkeeping_state.control = ok_status;
    }
    bstate.attributes = ok_status;
    bstate.control = ok_status;
  }

  lat.lord_state.attributes = ok_status;
  lat.lord_state.control = ok_status;

  if (err_flag) *err_flag = err;
}

// ------------------------------------------------------------------- set_on_off

namespace {

void set_from_real(const sim_utils::all_pointer_struct& a_ptr, double v) {
  if (a_ptr.real_ptr) {
    *a_ptr.real_ptr = v;
  } else if (a_ptr.int_ptr) {
    *a_ptr.int_ptr = static_cast<int>(std::lround(v));
  } else if (a_ptr.logic_ptr) {
    *a_ptr.logic_ptr = v != 0;
  }
}

bool selected_branch(int ib, std::optional<int> ix_branch) { return !ix_branch || *ix_branch == ib; }

int count_matching(const lat_struct& lat, int key, std::optional<int> ix_branch) {
  int n = 0;
  for (std::size_t ib = 0; ib < lat.branch.size(); ++ib) {
    const branch_struct& branch = lat.branch[ib];
    if (!selected_branch(static_cast<int>(ib), ix_branch) || !branch.ele || !branch.n_ele_max) continue;
    for (int i = 1; i <= *branch.n_ele_max; ++i) {
      if (branch.ele[i].key == key) ++n;
    }
  }
  return n;
}

}  // namespace

void set_on_off(int key, lat_struct& lat, int switch_code, const std::vector<coord_struct>* orb, bool use_ref_orb,
                std::optional<int> ix_branch, sim_utils::bounded_array<double>* saved_values,
                std::optional<std::string_view> attribute) {
  const bool uses_saved_store =
      switch_code == save_switch || switch_code == restore_switch || switch_code == save_and_off_switch;
  const int n_saved_at_entry = saved_values && saved_values->allocated ? saved_values->size() : 0;
  if (uses_saved_store) {
    if (!saved_values) {
      out_io(s_fatal, "set_on_off", "SAVED_VALUES ARGUMENT NOT PRESENT.");
      if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
      return;
    }
  }

  // Values never saved must not be applied: refuse before anything changes,
  // the saved values included.
  if (switch_code == restore_switch || (switch_code == on_switch && saved_values)) {
    const int n_match = count_matching(lat, key, ix_branch);
    if (n_match > 0 && n_saved_at_entry < n_match) {
      out_io(s_fatal, "set_on_off", "SAVED_VALUES IS BEING USED BEFORE BEING SET!");
      if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
      return;
    }
  }
  if (uses_saved_store && !saved_values->allocated) sim_utils::re_allocate_real(*saved_values, 20);

  int n = 0;
  for (std::size_t ib = 0; ib < lat.branch.size(); ++ib) {
    const int ib_int = static_cast<int>(ib);
    if (!selected_branch(ib_int, ix_branch)) continue;
    branch_struct& branch = lat.branch[ib];
    if (!branch.ele || !branch.n_ele_max) continue;

    for (int i = 1; i <= *branch.n_ele_max; ++i) {
      ele_struct& ele = branch.ele[i];
      if (ele.key != key) continue;
      ++n;

      sim_utils::all_pointer_struct a_ptr;
      if (attribute) {
        bool err = false;
        pointer_to_attribute(ele, *attribute, true, a_ptr, err);
        if (err) return;
      } else {
        a_ptr.logic_ptr = &ele.is_on;
      }

      if (saved_values && n > saved_values->size()) sim_utils::re_allocate_real(*saved_values, 2 * n);

      const double old_value = sim_utils::value_of_all_ptr(a_ptr);
      switch (switch_code) {
        case off_switch:
          set_from_real(a_ptr, 0);
          break;
        case on_switch:
          set_from_real(a_ptr, saved_values ? (*saved_values)(n) : 1.0);
          break;
        case save_switch:
          (*saved_values)(n) = old_value;
          continue;
        case restore_switch:
          set_from_real(a_ptr, (*saved_values)(n));
          break;
        case save_and_off_switch:
          (*saved_values)(n) = old_value;
          set_from_real(a_ptr, 0);
          break;
        default:
          out_io(s_abort, "set_on_off", "BAD SWITCH: \\i\\ ", switch_code);
          if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
          break;
      }

      const double new_value = sim_utils::value_of_all_ptr(a_ptr);
      if (new_value == old_value && !std::isnan(new_value) && !std::isnan(old_value)) continue;
      set_flags_for_changed_all_attribute(ele, a_ptr);
      if (use_ref_orb) {
        make_mat6(ele, *branch.param, &ele.mat6_orb_in);
      } else {
        lat_make_mat6(lat, i, orb, ib_int);
      }
    }

    if (key == rfcavity && branch.param) {
      branch.param->t1_with_rf = mat6_t{};
      branch.param->t1_no_rf = mat6_t{};
    }
  }
}

// -------------------------------------------------------- aperture_bookkeeper

void aperture_bookkeeper(ele_struct& ele) {
  auto& v = ele.value;

  if (ele.key == diffraction_plate || ele.key == mask) {
    v[x1_limit] = v[x2_limit] = v[y1_limit] = v[y2_limit] = -100;
    if (!ele.wall3d || ele.wall3d->empty()) return;
    // A margin of one part in a thousand, as stored in single precision.
    const double margin = static_cast<double>(1.001f);
    const wall3d_struct& wall = ele.wall3d->front();
    for (const wall3d_section_struct& sec : wall.section.v) {
      if (sec.type == opaque) continue;
      for (int k = 1; k <= 100; ++k) {
        const double theta = k * sim_utils::twopi / 100;
        const double c = std::cos(theta);
        const double s = std::sin(theta);
        double r = 0;
        double dr_dtheta = 0;
        calc_wall_radius(sec.v, c, s, r, dr_dtheta);
        const double x = margin * r * c + sec.r0[0];
        const double y = margin * r * s + sec.r0[1];
        v[x1_limit] = std::max(v[x1_limit], -x);
        v[x2_limit] = std::max(v[x2_limit], x);
        v[y1_limit] = std::max(v[y1_limit], -y);
        v[y2_limit] = std::max(v[y2_limit], y);
      }
    }
    return;
  }

  const std::string name40 = ele.name.size() < 40 ? ele.name + std::string(40 - ele.name.size(), ' ') : ele.name;
  if (!ele.photon) {
    const std::string l2 = "THERE IS NOT A SURFACE ASSOCIATED WITH ELEMENT: " + name40;
    out_io(s_error, "aperture_bookkeeper", {"ELEMENT APERTURE TYPE SET TO \"SURFACE\" BUT", std::string_view(l2)});
    return;
  }
  const surface_grid_struct& grid = ele.photon->surface.grid;
  if (!grid.pt.allocated()) {
    const std::string l2 = "NO SURFACE GRID IS DEFINED: " + name40;
    out_io(s_error, "aperture_bookkeeper", {"ELEMENT APERTURE TYPE SET TO \"SURFACE\" BUT", std::string_view(l2)});
    return;
  }

  const double dx = grid.dr[0];
  const double dy = grid.dr[1];
  const double x0 = grid.r0[0];
  const double y0 = grid.r0[1];
  v[x1_limit] = -((grid.pt.lb[0] - 0.5) * dx + x0);
  v[x2_limit] = x0 + dx * (grid.pt.ub[0] + 0.5);
  v[y1_limit] = -((grid.pt.lb[1] - 0.5) * dy + y0);
  v[y2_limit] = y0 + dy * (grid.pt.ub[1] + 0.5);
}

}  // namespace kesp
